#pragma once
// Making sure the Steam client runs before Proton starts the game.
#include <chrono>

#include "app/game/launch_services.hpp"
#include "core/util/clock.hpp"

namespace obryn {

// A process named exactly "steam", else any whose command line holds "steamwebhelper".
bool steam_running(ProcessRunner& queries);

struct SteamWait {
  int checks = 40;
  std::chrono::milliseconds interval{500};
  std::chrono::milliseconds settle{5000};  // after Steam appeared, for it to finish starting
};

// Starts "steam -silent" in a session of its own when Steam does not run and waits for it,
// at most `checks` intervals plus the settle time. Never fails; the child is reaped in the
// background, so it never lingers as a zombie.
void start_steam(LaunchServices& launch, const Clock& clock, const SteamWait& wait = {});

}  // namespace obryn
