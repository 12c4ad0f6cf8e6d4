/*
 * Each pass turns the clock into a UTC day number, and inside app.settings.with decides whether to
 * send and fetches or makes the secret. It then sends one ping carrying the day's hash, the
 * launcher version, the OS name and a trimmed mod version, and records the day in ping_day only
 * after an answer.
 */
#include "app/usage/stats_ping.hpp"

#include <array>

#include "app/community/live_lists.hpp"
#include "app/community/sign_in.hpp"
#include "app/feedback/feedback.hpp"
#include "app/process_state.hpp"
#include "app/settings/settings.hpp"
#include "core/hash/sha256.hpp"

namespace obryn {

std::uint64_t day_number(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Times before the epoch give day 0, which stats_ping_pass treats as a day never to send on.
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) / 86400;
}

std::string day_hash(std::string_view secret, std::uint64_t day) {
  std::string bytes(secret);
  // The day is appended least significant byte first, so day 1 adds 01 followed by seven zero
  // bytes.
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((day >> (8 * i)) & 0xFF);
  return to_hex(sha256(bytes)).substr(0, 32);
}

std::string count_version(std::string_view version) {
  if (version.empty()) version = "none";
  std::string out;
  for (char c : version) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    // Dropped characters do not count toward the 16: "1.2 beta+3" gives "1.2beta3".
    if (kept && out.size() < 16) out += c;
  }
  return out;
}

bool stats_ping_pass(App& app, const ApiSender& send) {
  const std::uint64_t day = day_number(app.services.clock->now());
  std::optional<std::string> secret = app.settings.with([day](Settings& s) -> std::optional<std::string> {
    // ping_day is written only after a base answers, so a failed send leaves today open for the
    // next pass.
    if (s.usage_stats == false || day == 0 || day == s.ping_day) return std::nullopt;
    if (s.ping_secret.size() != 64) {
      auto made = random_hex(32);
      if (!made) return std::nullopt;
      s.ping_secret = std::move(*made);
      save_settings(s);
    }
    return s.ping_secret;
  });
  if (!secret) return false;

  ApiCall call;
  call.path = "/stats/api/ping?h=" + day_hash(*secret, day) + "&v=" + kLauncherVersion + "&os=" + kOsName +
              "&obryn=" + count_version(installed_mod_version(app));
  call.timeout = std::chrono::seconds(15);
  call.report_lost = false;
  auto answer = api_request(call, send, *app.services.process->api_env);
  if (!answer) return false;
  app.settings.with([day](Settings& s) {
    s.ping_day = day;
    save_settings(s);
  });
  return true;
}

void stats_ping_loop(const std::shared_ptr<App>& app) {
  const auto& clock = app->services.clock;
  // The short wait comes before every pass, so passes start 14,430 s apart.
  for (;;) {
    clock->sleep_for(std::chrono::seconds(30));
    stats_ping_pass(*app, app_api_sender(*app));
    clock->sleep_for(std::chrono::seconds(14400));
  }
}

}  // namespace obryn
