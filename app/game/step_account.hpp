#pragma once
// What a step did with the player's files, as the page receives it: the same shapes for the
// removal, the clean-up, the sync and Play, in an answer and in a failure's facts alike, so the
// page words each from its facts and never from a sentence.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/update/aside_account.hpp"
#include "core/update/removal.hpp"

namespace obryn {

// [{path, where, moved_to?}]: each newer file of the player's, the folder (below `game`, shown
// whole) that holds the copy it had replaced, and where the newer file itself went when the same
// step moved it after all.
nlohmann::json kept_json(const std::filesystem::path& game, const std::vector<KeptAside>& kept);

// [{path, errno, reason}]: each file a move aside left where it was.
nlohmann::json not_moved_json(const std::vector<NotMoved>& not_moved);

// The removal's account: {files, removed, moved, moved_count, backup, kept}, the last three only
// when there are any.
nlohmann::json removal_account(const std::filesystem::path& game, const RemovalResult& done);

// What stayed of a removal that did not complete: [{id} for an add-on that could not be taken
// out, {path, what, errno, reason} for a part of the mod], in the order met.
nlohmann::json stayed_json(const std::vector<TakeOutFailure>& failures);

}  // namespace obryn
