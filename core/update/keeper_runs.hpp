#pragma once
// Runs of one install outside the order of a whole job: an add-on brought to a version, and the
// installs that keep a path another install left behind run again at their own version.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/records.hpp"
#include "core/fs/disk.hpp"
#include "core/net/mirror_list.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/keepers.hpp"
#include "core/update/progress.hpp"
#include "core/update/run.hpp"
#include "core/util/update_error.hpp"

namespace obryn {

// What a run needs besides the install and its version.
struct InstallRun {
  std::filesystem::path game;
  net::MirrorList& mirrors;
  std::uint64_t cache_limit = kDefaultCacheLimit;
  ProgressFn progress;  // may be empty
  LanSource lan;        // may be empty
  Disk* disk = &real_disk();
  UpdateSummary* tally = nullptr;  // when given, every run's counters are added to it
};

// The add-on's run to `version`: the files of others it is about to write over kept first
// (back_up_before_install), LobbyTally's settings file rewritten after.
std::expected<void, UpdateError> run_addon(const InstallRun& run, std::string_view id, std::string_view version);

struct PutBackFailure {
  std::string path;  // the first path of the install whose run failed
  UpdateError error;
};

// What a put-back knows of the job or start around it.
struct PutBackScope {
  // The add-ons about to be taken out, as their state files name them: never run again.
  std::set<std::string> going;
  // The catalogue's version of each add-on, by the id its state file takes.
  std::map<std::string, std::string> catalogue_versions;
};
// The catalogue's add-ons' versions as PutBackScope holds them.
std::map<std::string, std::string> catalogue_versions(const std::vector<Component>& components);

// Each install of `runs` runs again at the version its own record names (never another: this
// puts its files back, it updates nothing), so that every path it keeps holds its file; an
// add-on whose record names no version (its first install was cut short) is finished at the
// catalogue's version instead. Runs first from the blob cache, where the file an install wrote
// over went, then the mirrors. Stops at the first run that fails; a record that cannot be read
// fails its run.
//
// The game files' run is a whole run of the mod: it also writes the mod's bytes over every file
// a staying add-on wrote over. So after it, each add-on not `going` that records a path the game
// files record runs again at its own version, and those files are the add-on's again.
std::expected<void, PutBackFailure> put_back_keepers(const InstallRun& run, const KeeperRuns& runs,
                                                     const PutBackScope& scope);

// The add-ons a sync takes out, as their state files name them: those with a record in
// `reading` the catalogue dropped and those of `addons` not wanted under `choices`
// (component_wanted).
std::set<std::string> addons_a_sync_takes_out(const AddonReading& reading, const std::vector<AddonFacts>& addons,
                                              const std::map<std::string, bool>& choices);

}  // namespace obryn
