#pragma once
// The clean-up of stray left-overs in the game folder.
#include <memory>

#include "app/runtime/command.hpp"
#include "app/runtime/reply.hpp"

namespace obryn {

// {}: moves stray libraries and old package left-overs into a dated backup folder and drops
// libraries that no longer exist from the injected list (clean_game_folder, on the task pool,
// marked busy as a job is, so that no update, removal or Play begins meanwhile). Answers
// {backup, moved, moved_count, uninjected}, names escaped (shown_text), `moved` the first
// kNamesListed of them and `moved_count` how many moved. Anything that stays fails it: the first
// few items named with the cause, how many more, and where the moved files went.
void cmd_clean_junk(const std::shared_ptr<App>& app, const Args& args, std::shared_ptr<Reply> reply);

}  // namespace obryn
