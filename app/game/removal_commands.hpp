#pragma once
// Taking the mod out of the game folder, and the clean-up of stray left-overs there.
#include <memory>

#include "app/commands/command.hpp"

namespace obryn {

// {}: removes the mod and its add-ons, forgets the version channel and asks Steam to verify the
// game's files. Answers {files, removed}.
Answer cmd_uninstall_obryn(const std::shared_ptr<App>& app, const Args& args);

// {}: moves stray libraries and old package left-overs into a dated backup folder and drops
// libraries that no longer exist from the injected list. Answers {backup, moved, uninjected}.
Answer cmd_clean_junk(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
