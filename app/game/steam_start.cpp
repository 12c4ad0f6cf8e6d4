/*
 * Detects the Steam client with pgrep and, when none runs, starts it detached in its own session,
 * then polls until it appears. The same check runs before starting and on each poll.
 */
#include "app/game/steam_start.hpp"

#include "core/util/community_log.hpp"

namespace obryn {

namespace {

bool pgrep_finds(ProcessRunner& queries, const char* flag, const char* pattern) {
  ProcessSpec spec;
  spec.argv = {"pgrep", flag, pattern};
  spec.max_output = 64u << 10;
  auto result = queries.run(spec);
  // pgrep succeeds only when some process matched, so a failed run and no match both read as not
  // running.
  return result && result->success();
}

}  // namespace

bool steam_running(ProcessRunner& queries) {
  return pgrep_finds(queries, "-x", "steam") || pgrep_finds(queries, "-f", "steamwebhelper");
}

void start_steam(LaunchServices& launch, const Clock& clock, const SteamWait& wait) {
  if (steam_running(*launch.queries)) return;
  community_log("launch: Steam is not running - starting it");
  ChildSpec spec;
  spec.argv = {"steam", "-silent"};
  spec.env = launch.environment;
  spec.new_session = true;
  if (auto child = start_child(spec, launch.search_path)) child->detach();
  for (int i = 0; i < wait.checks; ++i) {
    clock.sleep_for(wait.interval);
    if (steam_running(*launch.queries)) {
      clock.sleep_for(wait.settle);
      return;
    }
  }
}

}  // namespace obryn
