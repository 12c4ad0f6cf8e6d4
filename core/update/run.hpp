#pragma once
// The update run: brings one install (the mod's game files or one add-on) in the game folder
// in line with one verified manifest and records the result in that install's state file.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/fs/disk.hpp"
#include "core/manifest/manifest.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/update_error.hpp"
#include "core/update/blob_cache.hpp"
#include "core/update/progress.hpp"
#include "core/update/state.hpp"
#include "core/update/swap.hpp"

namespace obryn {

struct UpdateOptions {
  std::string name;                             // recorded as the state's channel
  std::uint64_t cache_limit = kDefaultCacheLimit;  // the blob cache is pruned to this
  bool repair = false;                          // read every file; no adoption
};

// Files at least this large are asked of LAN peers before the mirrors.
inline constexpr std::uint64_t kLanMinSize = 262144;

// A LAN peer as a source: writes the file's contents to `temp` (created or replaced) and
// answers true, or answers false and leaves no `temp` behind. It should give up at once when
// LAN sharing is off, look at `cancel` while it transfers and tell `received` how much of the
// file it has written as it goes. The run verifies what it wrote.
using LanSource = std::function<bool(const PendingFile& pending, const std::filesystem::path& temp,
                                     const std::atomic<bool>* cancel, const CopyProgress& received)>;

// Runs on the calling thread once a queued file's folder is open and before any source
// writes into it (tests change the folders there, as another process might).
using BeforeSources = std::function<void(const PendingFile& pending)>;

// Phases reported: "checking" (one report per manifest file, more during long hashes),
// "downloading" (one report as each file starts and once it is in place, and more while its
// bytes arrive: each piece of a range's body, of a LAN peer's body and each MiB copied from
// the blob cache, so the callback must be cheap and throttle for itself), then "done" once on
// success. The cancel flag is the mirror list's `cancel`; it is read, never written.
// Whatever the outcome, the blob cache ends pruned to `options.cache_limit`.
//
// The run uses a few threads of its own for hashing and rebuilding. `progress` and the mirror
// list's logger may be called from them, but never two calls at once; `lan` is called from
// the calling thread only, one file after another in queue order.
//
// The files the run rebuilds are written, flushed and swapped in through `disk`. The game
// folder is opened once; every step of the run reaches its files through that folder.
std::expected<UpdateSummary, UpdateError> run_update(const InstallTarget& target, net::MirrorList& mirrors,
                                                     const Manifest& manifest, const UpdateOptions& options,
                                                     const ProgressFn& progress, const LanSource& lan = {},
                                                     Disk& disk = real_disk(),
                                                     const BeforeSources& before_sources = {});

// Records an install that is on disk but was never recorded: files of the manifest's size are
// taken (those over 8,388,607 bytes by size alone, smaller ones when their SHA-256 matches).
// True when it wrote a new state.
bool adopt_install(const InstallTarget& target, const Manifest& manifest, std::string_view name);
// The same through the game folder already open.
bool adopt_install(const GameDir& game, const InstallTarget& target, const Manifest& manifest, std::string_view name);

}  // namespace obryn
