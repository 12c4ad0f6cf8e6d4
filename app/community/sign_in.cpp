/*
 * Signs the player in to the community service in two ways, and supplies the device id and random
 * hex those requests use. A local sign-in posts this computer's Steam account and a device id to
 * /ladder/api/c/local. A browser sign-in opens the service's login page with a random nonce, then
 * polls /ladder/api/c/claim with that nonce across the API bases until a session token comes back.
 * Both paths hand a token-bearing answer to chat_session_store. The browser wait watches
 * signin_generation and session_generation, so a cancel, a newer click or any session change ends
 * it.
 */
#include "app/community/sign_in.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "app/community/community_session.hpp"
#include "app/community/live_lists.hpp"
#include "app/community/session.hpp"
#include "app/process_state.hpp"
#include "core/game/steam_account.hpp"
#include "core/hash/sha256.hpp"
#include "core/json/reader.hpp"
#include "core/util/community_log.hpp"
#include "core/util/file_io.hpp"
#include "core/util/utf8.hpp"
#include "obryn/build_config.hpp"

namespace obryn {
namespace {

// 150 passes of a 2-second pause bound the browser wait at 300 s, the five minutes named in the
// final timeout log.
constexpr int kClaimPasses = 150;
constexpr auto kClaimPause = std::chrono::seconds(2);
// The pause is slept in 250 ms steps so a cancel is noticed within one step rather than after the
// whole pause.
constexpr auto kPauseStep = std::chrono::milliseconds(250);
constexpr auto kClaimTimeout = std::chrono::seconds(10);
constexpr auto kLocalTimeout = std::chrono::seconds(20);
constexpr char kNoToken[] = "the server answered without a session token";

// Two lower-case digits per byte, high nibble first: the byte 0xA5 gives "a5", so n bytes give 2n
// characters.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// A machine id is one line of 32 hex digits.
std::optional<std::string> read_text(const char* path) {
  // Reads at most 4096 bytes; a file that is missing, unreadable or not UTF-8 counts as absent so
  // the caller can try the next path.
  auto bytes = read_whole_file(path, 4096);
  if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// A service answer as JSON; anything that is not JSON counts as null.
nlohmann::json json_or_null(const std::string& body) {
  auto value = json::parse_service_json(body);
  return value ? std::move(*value) : nlohmann::json();
}

std::string text_of(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return (it != v.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// True only for an object whose "ok" is the boolean true; a string "true" or the number 1 does not
// count.
bool ok_true(const nlohmann::json& v) {
  if (!v.is_object()) return false;
  auto it = v.find("ok");
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// A claim or sign-in that says `ok` but brings no token is no session.
bool signed_in_answer(const nlohmann::json& v) { return ok_true(v) && !text_of(v, "token").empty(); }

}  // namespace

std::string device_id_for(std::string_view machine_id) {
  // An empty machine id gives an empty device id rather than a hash of the fixed prefix alone.
  if (machine_id.empty()) return {};
  std::string input = "qarvo-tindmesh:";
  input += machine_id;
  auto digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  // Only the first 16 of the 32 digest bytes are kept, giving 32 hex digits.
  return hex(digest.data(), 16);
}

std::string read_machine_id() {
  auto text = read_text("/etc/machine-id");
  if (!text) text = read_text("/var/lib/dbus/machine-id");
  if (!text) return {};
  return std::string(utf8::trim(*text));
}

std::expected<std::string, std::string> random_hex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from the current offset
  // until all `count` bytes are in.
  while (got < count) {
    ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    // A call interrupted by a signal is retried; any other failure, or a call that returns no
    // bytes, ends with the errno text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string("random source: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  return hex(bytes.data(), count);
}

std::expected<nlohmann::json, std::string> chat_local_login(const App& app, const std::string& token) {
  auto account = steam_account(app.services.steam);
  if (!account) {
    community_log("local: no Steam account found on this computer (loginusers.vdf / ActiveUser)");
    // The missing account is answered as a JSON refusal, not an error, so cmd_c_login_local hands
    // it to the page with its no_steam flag.
    return nlohmann::json{{"error", "no Steam account found on this computer"}, {"no_steam", true}, {"ok", false}};
  }
  std::string device = device_id_for(read_machine_id());
  community_log("local: steam " + account->steam_id + " name " + account->name + " device " +
                (device.empty() ? std::string("-") : device.substr(0, 8)));
  nlohmann::json body{{"device", device},
                      {"launcher", std::string(build::launcher_version)},
                      {"name", account->name},
                      {"os", std::string(build::system_name)},
                      {"steam", account->steam_id},
                      {"token", token}};
  ApiCall call;
  call.method = "POST";
  call.path = "/ladder/api/c/local";
  // The replace handler turns invalid UTF-8, in the account name for example, into replacement
  // characters instead of throwing while serializing.
  call.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  call.timeout = kLocalTimeout;
  call.not_configured = kNoServer;
  call.carries_token = true;
  call.on_failure = [](const std::string& base, const std::string& failure) {
    community_log("local: " + base + " failed: " + failure);
  };
  auto answer = app_api_request(app, call);
  if (!answer) return std::unexpected(answer.error());
  nlohmann::json value = json_or_null(answer->response.body);
  // The contains check comes first, so that indexing with operator[] never adds an "ok" key to the
  // answer.
  nlohmann::json ok = value.is_object() && value.contains("ok") ? value["ok"] : nlohmann::json();
  community_log("local: " + answer->base + " -> ok=" + ok.dump() + " " + text_of(value, "error"));
  return value;
}

Answer cmd_c_login_local(const std::shared_ptr<App>& app, const Args&) {
  // Called with an empty token, unlike the call after a browser claim, which passes the session
  // token just received.
  auto answer = chat_local_login(*app, "");
  if (!answer) return std::unexpected(answer.error());
  // Three outcomes: ok with a token stores the session, ok without one is refused with kNoToken,
  // and anything else (a service error or the no-Steam refusal) goes back to the page unchanged.
  if (signed_in_answer(*answer)) return chat_session_store(*app, *answer);
  if (ok_true(*answer)) return std::unexpected(kNoToken);
  return std::move(*answer);
}

Answer cmd_c_login_cancel(const std::shared_ptr<App>& app, const Args&) {
  // Raising the counter makes the superseded check of a running cmd_c_login true, so its wait ends
  // within one 250 ms step.
  community_session(*app).signin_generation.fetch_add(1);
  return nlohmann::json();
}

Answer cmd_c_login(const std::shared_ptr<App>& app, const Args&) {
  const ApiEnv& env = *app->services.process->api_env;
  auto first = env.bases ? env.bases() : std::vector<std::string>{};
  if (first.empty()) return std::unexpected(kNoServer);
  CommunitySession& community = community_session(*app);
  // fetch_add returns the old value, so +1 is this click's own number; a later click or cancel
  // raises the counter past it.
  const std::uint64_t generation = community.signin_generation.fetch_add(1) + 1;
  // 24 random bytes give a 48-digit nonce that ties the browser page to the claims below.
  auto nonce = random_hex(24);
  if (!nonce) return std::unexpected(nonce.error());
  const std::string& base = first.front();
  community_log("browser: opening " + base + "/ladder/api/c/login (nonce " + nonce->substr(0, 8) + ")");
  if (!app->services.opener) return std::unexpected("no browser opener");
  const std::string page = base + "/ladder/api/c/login?nonce=" + *nonce;
  if (auto opened = app->services.opener->open(page); !opened) {
    // An opener may name the address it failed on; the nonce stays out of the text.
    std::string text = without_query(opened.error(), page);
    community_log("browser: could not open: " + text);
    return std::unexpected(text);
  }

  const ApiSender send = app_api_sender(*app);
  ApiCall claim;
  claim.path = "/ladder/api/c/claim?nonce=" + *nonce;
  claim.timeout = kClaimTimeout;
  // Whoever holds the nonce can claim the session: it stays on the base's own origin too.
  claim.carries_token = true;
  // The session generation is read after the page opened; any store or clear after this point ends
  // the wait.
  const std::uint64_t session = community.session_generation.load();
  // Another click, a cancel or a session change (a local sign-in, a sign-out) ends the wait at
  // once rather than after the pause.
  auto superseded = [&] {
    return community.signin_generation.load() != generation || community.session_generation.load() != session;
  };
  // Each pass pauses first, then asks the bases in order; the first base that answers decides the
  // pass.
  for (int pass = 0; pass < kClaimPasses; ++pass) {
    for (auto slept = std::chrono::milliseconds(0); slept < kClaimPause && !superseded(); slept += kPauseStep)
      app->services.clock->sleep_for(kPauseStep);
    if (superseded()) {
      community_log("browser: cancelled (Cancel or a new click)");
      return std::unexpected("cancelled");
    }
    for (const auto& candidate : env.bases()) {
      auto attempt = api_attempt(candidate, claim, send);
      if (!attempt) {
        // The failure text holds the claim address; its query (the nonce) stays out of the log.
        std::string text = attempt.error().text;
        text = without_query(std::move(text), candidate + claim.path);
        community_log("browser: claim at " + candidate + " failed: " + text);
        // Only a failure that reports the base as down marks it lost; other failures just move on
        // to the next base.
        if (attempt.error().base_down && env.mark_lost) env.mark_lost(candidate);
        continue;
      }
      nlohmann::json value = json_or_null(attempt->response.body);
      if (signed_in_answer(value)) {
        community_log("browser: signed in as " + text_of(value, "steam"));
        nlohmann::json status = chat_session_store(*app, value);
        (void)chat_local_login(*app, text_of(value, "token"));
        return status;
      }
      if (ok_true(value)) {
        community_log("browser: claim without a session token");
        return std::unexpected(kNoToken);
      }
      if (value.is_object() && value.contains("error") && value["error"].is_string()) {
        std::string error = value["error"].get<std::string>();
        community_log("browser: claim error " + error);
        return std::unexpected(error);
      }
      // An object with neither ok nor an error text, or a body that is not JSON, means the sign-in
      // page has not finished yet.
      break;  // not signed in yet: the next pass asks again
    }
  }
  community_log(
      "browser: no answer from Steam in 5 minutes (the Steam page did not come back - blocked, closed or not "
      "signed in)");
  return std::unexpected("timeout");
}

}  // namespace obryn
