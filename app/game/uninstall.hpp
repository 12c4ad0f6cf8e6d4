#pragma once
// Taking the mod out of the game folder.
#include <memory>

#include "app/runtime/command.hpp"
#include "app/runtime/reply.hpp"

namespace obryn {

// {}: removes the mod and its add-ons (remove_mod, on the task pool), forgets the version channel
// and asks Steam to verify the game's files. Answers {files, removed} once done; an add-on that
// could not be taken out fails it, and nothing else changes.
void cmd_uninstall_obryn(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
