#pragma once
// Paths two installs record. When one of them goes (a take-out, a version that drops the path),
// the path stays to the other (take_out_addon), but the bytes standing there may still be the
// ones of the install that went: the last to run wrote them. Before the game starts, the install
// that keeps such a path runs again, so that its own file stands there.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/addon_takeout.hpp"

namespace obryn {

// Each path more than one install records, spelled exactly, with every install that records
// it: the game files first, then the add-ons in listing order. An add-on's record that cannot be
// read counts as recording every path its backup holds a copy of, with no digest.
using SharedPaths = std::map<std::string, std::vector<Keeper>>;
SharedPaths shared_paths(const AddonReading& reading);

// Per install that has to run again ("" for the game files, else an add-on's id), the paths it
// keeps that hold none of its recorders' files. Only paths of `before` count, and only those one
// of the recorders of `before` no longer records while another still does: what a take-out or a
// new version left behind since `before` was taken. A path holding any current recorder's file
// (by digest) is in order; of several recorders the one that runs is the one take_out_addon
// hands the path to (recorded_elsewhere): the game files, else the first add-on listed.
//
// Decided from `reading` and the files at the shared paths, each opened through the reading's
// disk: a file there that cannot be read (no permission, an I/O error) is the answer, naming it,
// never taken for one that holds no recorder's file.
using KeeperRuns = std::map<std::string, std::vector<std::string>>;
using KeeperCheck = std::expected<KeeperRuns, UpdateError>;
KeeperCheck keepers_to_run(const AddonReading& reading, const SharedPaths& before);

// The same ahead of the take-outs of `going` (add-on ids as their state files name them): the
// paths one of them records and an install that stays records too, holding none of the files of
// those that stay. Run before the take-outs, a failed run leaves every record in place, so the
// next take-out finds the same paths again. When an add-on of `going` has a record, an add-on
// that stays whose record cannot be read runs too: it cannot tell which paths it keeps, so it is
// finished before anything goes (listed with the paths its backup holds, or with its record's
// path when it holds none).
KeeperCheck keepers_before_going(const AddonReading& reading, const std::set<std::string>& going);

}  // namespace obryn
