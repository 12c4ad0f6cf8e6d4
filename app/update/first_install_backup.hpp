#pragma once
// Before an add-on's run, the files of others it is about to overwrite are kept in its backup
// folder, so that taking it out later brings them back (take_out_addon), and those it wrote
// over that its new version no longer lists come back now.
#include <filesystem>
#include <string_view>

#include "core/manifest/manifest.hpp"
#include "core/update/state.hpp"

namespace obryn {

// First gives back what the add-on's record lists and `manifest` no longer does
// (give_back_unlisted). Then copies each manifest file that the game folder holds as a regular
// file, that the add-on's record (`recorded`) does not list and that no other install records
// (recorded_elsewhere) to the same path under the add-on's backup folder, replacing a copy
// there: a copy for a path the record does not list is stale (housekeeping.hpp). On a first
// install that is every such file; on an update, a file at a path the new version adds; after a
// cut run, whose record lists every file it may have placed, none of those (a file the cut run
// placed is the add-on's, not the player's). A stale copy for such a path with nothing to copy
// there, or with another install's file there, goes. Paths holding ".." are passed over; every
// failure is ignored. No link in the game folder is followed on the way to a file or to a
// backup folder.
void back_up_before_install(const std::filesystem::path& game, std::string_view id, const Manifest& manifest,
                            const State& recorded);

}  // namespace obryn
