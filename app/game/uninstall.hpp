#pragma once
// Taking the mod out of the game folder.
#include <memory>

#include "app/runtime/command.hpp"
#include "app/runtime/reply.hpp"

namespace obryn {

// {}: removes the mod and its add-ons (remove_mod, on the task pool), forgets the version channel
// and asks Steam to verify the game's files. Answers {files, removed} once done, with `moved`
// and `backup` (the folder they went to) when files of the player's were moved aside; an add-on that
// could not be taken out, or a record or listing that could not be read, fails it naming why, and
// nothing else changes.
void cmd_uninstall_obryn(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
