#pragma once
// Taking the mod out of the game folder.
#include <memory>

#include "app/runtime/command.hpp"

namespace obryn {

// {}: removes the mod and its add-ons, forgets the version channel and asks Steam to verify the
// game's files. Answers {files, removed}.
Answer cmd_uninstall_obryn(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
