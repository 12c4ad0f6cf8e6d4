#pragma once
// The clean-up of stray left-overs in the game folder.
#include <memory>

#include "app/runtime/command.hpp"

namespace obryn {

// {}: moves stray libraries and old package left-overs into a dated backup folder and drops
// libraries that no longer exist from the injected list. Answers {backup, moved, uninjected}.
Answer cmd_clean_junk(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
