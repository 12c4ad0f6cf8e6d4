/*
 * Runs the game-network check and the publisher check as page commands, reading the add-ons'
 * Relay.ini and HostLobby.ini from the game folder and filling in whatever hooks the caller's
 * environment leaves empty. Both checks are skipped while the game runs. The network check is
 * guarded by the process-wide busy flag in ProcessState: it is taken by an exchange and cleared by
 * BusyRelease on every way out, so a second call meanwhile answers skipped busy. Exceptions become
 * answers instead of leaving the command.
 */
#include "app/netgame/netgame_commands.hpp"

#include <atomic>
#include <chrono>
#include <exception>

#include "app/community/api_request.hpp"
#include "app/community/live_lists.hpp"
#include "app/game/game_dir.hpp"
#include "app/netgame/net_targets.hpp"
#include "app/process_state.hpp"
#include "core/proc/game_process.hpp"
#include "core/sign/verify.hpp"
#include "core/util/community_log.hpp"
#include "core/fs/game_dir.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

// Clears the busy flag when the check's scope ends, by return or by throw; it is made only after
// the exchange took the flag, so a skipped call never clears another call's flag.
struct BusyRelease {
  std::atomic<bool>& busy;
  ~BusyRelease() { busy.store(false); }
};

// The add-ons' settings files are a few lines each.
constexpr std::size_t kDllSettingMaxBytes = 1u << 20;

std::string read_dll_setting(App& app, const char* file) {
  const auto dir = resolve_game_dir(app);
  if (!dir) return {};
  auto text = read_game_file(*dir, std::string("Obryn_DLLs/") + file, kDllSettingMaxBytes);
  if (!text || !utf8::valid(*text)) return {};
  return std::move(*text);
}

void log_line(std::string_view line) { community_log(line); }

}  // namespace

std::string read_relay_ini(App& app) { return read_dll_setting(app, "Relay.ini"); }
std::string read_hostlobby_ini(App& app) { return read_dll_setting(app, "HostLobby.ini"); }

std::optional<std::vector<netgame::RelayEntry>> fetch_relay_list(const App& app) {
  ApiCall call;
  call.path = "/ladder/api/relays";
  call.timeout = std::chrono::seconds(8);
  auto answer = app_api_request(app, call);
  if (!answer) return std::nullopt;
  return netgame::relay_entries_of(answer->response.body, &verify_with_builtin_key);
}

bool game_is_running(const App& app) {
  if (app.game_running.load()) return true;
  // When `services.launch.queries` is set, it replaces the default process-list lookup.
  return app.services.launch.queries ? is_game_running(*app.services.launch.queries) : is_game_running();
}

Answer run_game_net_check(App& app, netgame::NetCheckEnv env) {
  if (game_is_running(app)) return netgame::kSkippedGame;
  // One check at a time, across the whole process.
  std::atomic<bool>& busy = app.services.process->game_net_busy;
  // exchange returns the old value: true means another check holds the flag, and this call returns
  // without touching it.
  if (busy.exchange(true)) return nlohmann::json{{"skipped", "busy"}};
  BusyRelease release{busy};
  try {
    const std::string relay = read_relay_ini(app);
    const std::string lobby = read_hostlobby_ini(app);
    // Only unset hooks are filled, so a caller may inject its own; these lambdas hold the app by
    // reference.
    if (!env.fetch_relay_list) env.fetch_relay_list = [&app] { return fetch_relay_list(app); };
    if (!env.game_running) env.game_running = [&app] { return game_is_running(app); };
    if (!env.log) env.log = log_line;
    return netgame::game_net_check_run(relay, lobby, env);
  } catch (const std::exception& e) {
    // A failed network check becomes an error answer, while the publisher check below answers
    // problem false with a why text instead.
    return std::unexpected(std::string("the network check failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("the network check failed"));
  }
}

Answer run_relic_probe(App& app, const netgame::PublisherTargets& targets) {
  // A skipped or failed publisher check always answers problem false, so it never reports a
  // problem it did not find.
  if (game_is_running(app)) return nlohmann::json{{"problem", false}, {"skipped", "game"}};
  try {
    const bool bridge = netgame::relay_ini_bridge_mode(read_relay_ini(app));
    return netgame::publisher_check(bridge, targets, log_line);
  } catch (const std::exception& e) {
    return nlohmann::json{{"problem", false}, {"why", std::string("the check failed: ") + e.what()}};
  } catch (...) {
    return nlohmann::json{{"problem", false}, {"why", "the check failed"}};
  }
}

Answer cmd_game_net_check(const std::shared_ptr<App>& app, const Args&) {
  // The default targets come from `net_test_ports()`, which only loopback builds fill in.
  return run_game_net_check(*app, check_targets());
}

Answer cmd_relic_probe(const std::shared_ptr<App>& app, const Args&) {
  return run_relic_probe(*app, publisher_targets());
}

}  // namespace obryn
