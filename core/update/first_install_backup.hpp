#pragma once
// Before an add-on's run, the files of others it is about to overwrite are kept in its backup
// folder, so that taking it out later brings them back (take_out_addon), and those it wrote
// over that its new version no longer lists come back now.
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/fs/disk.hpp"
#include "core/manifest/manifest.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/progress.hpp"
#include "core/update/state.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// An add-on record that is there but cannot be read is the answer ("{state folder}/{state
// file}: cannot be read: {reason}"), nothing touched: without it nothing tells the add-on's
// files from the player's. Otherwise gives back what the add-on's record lists and `manifest`
// no longer does (give_back_unlisted), and drops the temporaries of backup copies a cut run left.
// Then copies each manifest file that the game folder holds as a regular file, that the
// add-on's record does not list and that no other install records (recorded_elsewhere) to the
// same path under the add-on's backup folder, replacing a copy there: a copy for a path the
// record does not list is stale (housekeeping.hpp). On a first install that is every such file;
// on an update, a file at a path the new version adds. A path the record lists (a cut run lists
// every file it may have placed) is copied (again) when the file there now holds none of: the
// digest the record gives it, the manifest's, a cached manifest's (launcher_wrote), the copy's
// (the player put it there since); a copy it replaces is kept aside (keep_copy_aside), never
// deleted. A
// stale copy for a path with nothing to copy there, or with another install's file there, goes,
// and one that cannot be deleted is the answer. Paths holding ".." are passed over. Each
// copy is written, flushed and renamed into place through `disk`, the folders it makes flushed.
// The first failure ends it and is the answer ("{path}: cannot be copied into the backup of
// {id}: {reason}"): the run must not write over a file whose copy is not safe. No link in the
// game folder is followed on the way to a file or to a backup folder.
//
// Everything is decided from `reading`, taken at the step's start (and kept up to date with
// what the give-back changes), and from the player's files at the paths to be
// copied, each opened through the reading's disk before anything is touched: a regular file
// there that cannot be opened (no permission, an I/O error) is never taken for no file; it is
// the answer, naming the file, and nothing is given back or copied.
// The player's files the give-back left where they are, with where their copies went, are added
// to `kept` when given.
std::expected<void, UpdateError> back_up_before_install(AddonReading& reading, std::string_view id,
                                                        const Manifest& manifest, std::vector<KeptAside>* kept = nullptr);
// The same from a reading of its own through `disk`.
std::expected<void, UpdateError> back_up_before_install(const std::filesystem::path& game, std::string_view id,
                                                        const Manifest& manifest, Disk& disk = real_disk(),
                                                        std::vector<KeptAside>* kept = nullptr);

}  // namespace obryn
