#pragma once
// The play command: guards, the pre-start check, then the game through Proton or through the
// catalogue's start command.
#include <memory>

#include "app/runtime/command.hpp"

namespace obryn {

// Runs on the loop. When Steam has to be waited for before Proton, the wait runs on the task
// pool and the start comes back to the loop, which then answers `reply`.
void cmd_play(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
