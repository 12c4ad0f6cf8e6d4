#pragma once
// The play command: guards, the pre-start check, then the game through Proton or through the
// catalogue's start command.
#include <memory>

#include "app/runtime/command.hpp"

namespace obryn {

// Runs on the loop. The key rebuild waits, on the task pool, for the key writes pressed before;
// when Steam has to be waited for before Proton, that wait runs there too. The start comes back
// to the loop, which then answers `reply`.
void cmd_play(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
