#pragma once
// Choosing the game folder by hand and opening it in the file manager.
#include <memory>

#include "app/runtime/command.hpp"

namespace obryn {

// Shows the folder dialog on a worker; answers the status record.
Answer cmd_pick_game_dir(const std::shared_ptr<App>& app, const Args& args);
Answer cmd_open_game_dir(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
