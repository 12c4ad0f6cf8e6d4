#pragma once
// Taking the mod out of the game folder.
#include <memory>

#include "app/runtime/command.hpp"
#include "app/runtime/reply.hpp"

namespace obryn {

// {}: removes the mod and its add-ons (remove_mod, on the task pool), forgets the version channel
// and asks Steam to verify the game's files. Answers {files, removed} once done, with `moved`
// (the first kNamesListed), `moved_count` and `backup` (the folder they went to) when files of
// the player's were moved aside, and `kept`
// ([{path, where}]) for the player's files changed since an add-on wrote them, which stay while
// the copies they had replaced went to `where`. Anything that failed or stayed fails it: the first
// few parts named with the cause, how many more, and where the player's files went; the channel
// stays and Steam is not asked. Names in the answer are escaped (shown_text).
void cmd_uninstall_obryn(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
