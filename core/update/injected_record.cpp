/*
 * Settles what an interrupted launch-configuration rewrite left behind, and makes such rewrites in
 * a way that keeps the game files' record exact. settle_launch_configs deletes rewrite temporaries
 * in the game folder and record temporaries in the state folder. It then gives each marked record
 * entry whose regular file is present that file's current size and time. set_injected_recorded
 * settles first, computes the edit of each regular launch configuration, and writes the record
 * with the affected entries marked. It then replaces each file and records the new sizes and
 * times, so a sequence cut after the mark is finished by the next call.
 */
#include "core/update/injected_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <set>

#include "core/fs/read_file.hpp"
#include "core/fs/replace.hpp"
#include "core/update/injected.hpp"
#include "core/update/state.hpp"
#include "core/util/ascii.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

// A rewrite's temporary is named from the configuration's name plus this suffix;
// is_rewrite_temporary strips the suffix to recognise leftovers.
constexpr std::string_view kTempSuffix = ".obryntmp";

bool is_launch_config_name(std::string_view name) { return ascii_lowered(name).ends_with(".launchconfig"); }

// Does not follow links, so a link is reported as a link; on failure errno is left for last_error
// to read.
std::optional<struct stat> own_status(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// Only the launcher gives these names: a rewrite's temporary of a launch configuration.
bool is_rewrite_temporary(std::string_view name) {
  const auto prefix = unique_temp_prefix(name);
  return prefix && prefix->ends_with(kTempSuffix) && is_launch_config_name(prefix->substr(0, prefix->size() - kTempSuffix.size()));
}

// Deletes each entry of the folder open at `dir` that `ours` names; a folder there is not ours.
std::expected<void, UpdateError> drop_temporaries(int dir, std::string_view folder, bool (*ours)(std::string_view),
                                                  Disk& disk) {
  auto names = disk.list_at(dir);
  if (!names) return std::unexpected(UpdateError::disk(std::string(folder) + ": cannot be read: " + names.error().message()));
  for (const auto& name : *names) {
    if (!ours(name)) continue;
    const auto st = own_status(dir, name);
    // Entries that vanished or are folders are skipped; an unlink that finds the file already gone
    // counts as done.
    if (!st || S_ISDIR(st->st_mode)) continue;
    if (auto ec = disk.unlink_file_at(dir, name); ec && !is_absent(ec))
      return std::unexpected(UpdateError::disk(utf8_lossy(name) + ": cannot be deleted: " + ec.message()));
  }
  return {};
}

// Record temporaries are the unique temporary names built from the prefix state_temp_prefix gives
// "state.json".
bool is_record_temporary(std::string_view name) { return is_unique_temp_name(name, state_temp_prefix("state.json")); }

// The mark set before a rewrite: size and time both 0, the digest kept. For example,
// "Obryn.launchconfig" with size 0, time 0 and a digest is marked; "sub/a.launchconfig" is not,
// because of the slash.
bool is_marked(const StateFile& f) {
  return f.size == 0 && f.mtime == 0 && !f.sha.empty() && f.path.find('/') == std::string::npos &&
         is_launch_config_name(f.path);
}

// The record's entries of `names` take their files' size and time now; written when any did.
std::expected<void, UpdateError> record_now(const GameDir& game, const InstallTarget& target, State record,
                                            const std::set<std::string>& names, Disk& disk) {
  bool changed = false;
  for (auto& f : record.files) {
    if (!names.contains(f.path)) continue;
    const auto st = own_status(game.fd(), f.path);
    // Taken before any other call can overwrite errno; a file that exists but is not regular
    // reports invalid_argument.
    const std::error_code why = !st ? last_error() : std::make_error_code(std::errc::invalid_argument);
    const auto now = st && S_ISREG(st->st_mode) ? size_mtime_of(*st) : std::nullopt;
    if (!now) return std::unexpected(UpdateError::disk(f.path + ": cannot be read: " + why.message()));
    f.size = now->size;
    f.mtime = now->mtime;
    changed = true;
  }
  // No listed entry matched, so the record is not rewritten.
  if (!changed) return {};
  return write_state(game, target, record, disk);
}

struct Rewrite {
  std::string name;
  std::string text;
  // Replaced by the file's own permission bits when a rewrite is queued.
  unsigned mode = 0644;
};

}  // namespace

std::expected<void, UpdateError> settle_launch_configs(const GameDir& game, Disk& disk) {
  if (auto dropped = drop_temporaries(game.fd(), game.path().string(), is_rewrite_temporary, disk); !dropped)
    return dropped;
  // A missing state folder has no temporaries; any other failure to open it is the answer.
  if (auto folder = game.open_folder(kStateFolder, false)) {
    if (auto dropped = drop_temporaries(folder->get(), kStateFolder, is_record_temporary, disk); !dropped) return dropped;
  } else if (!is_absent(folder.error())) {
    return std::unexpected(UpdateError::disk(std::string(kStateFolder) + ": cannot be read: " + folder.error().message()));
  }
  const InstallTarget target = game_target(game.path());
  auto record = read_state_checked(game, target, disk);
  if (!record) return std::unexpected(unreadable_state(target, record.error()));
  std::set<std::string> marked;
  for (const auto& f : record->files)
    if (is_marked(f)) {
      const auto st = own_status(game.fd(), f.path);
      // A marked entry whose file is gone or not regular stays marked, since record_now would fail
      // reading it.
      if (st && S_ISREG(st->st_mode)) marked.insert(f.path);
    }
  return record_now(game, target, std::move(*record), marked, disk);
}

std::expected<std::vector<std::string>, UpdateError> set_injected_recorded(const GameDir& game, std::string_view name,
                                                                           bool on, Disk& disk) {
  if (auto settled = settle_launch_configs(game, disk); !settled) return std::unexpected(settled.error());
  auto names = disk.list_at(game.fd());
  if (!names)
    return std::unexpected(UpdateError::disk(game.path().string() + ": cannot be read: " + names.error().message()));
  std::vector<Rewrite> rewrites;
  for (const auto& entry : *names) {
    if (!is_launch_config_name(entry)) continue;
    // A link or anything else under such a name is not a file the launcher edits.
    const auto st = own_status(game.fd(), entry);
    if (!st || !S_ISREG(st->st_mode)) continue;
    const auto unreadable = [&](const std::error_code& ec) {
      return std::unexpected(UpdateError::disk(utf8_lossy(entry) + ": cannot be read: " + ec.message()));
    };
    auto opened = disk.open_read_at(game.fd(), entry);
    if (!opened) return unreadable(opened.error());
    auto text = read_opened(std::move(*opened), kLaunchConfigMaxBytes);
    if (!text) return unreadable(text.error());
    // Text that lossy UTF-8 conversion would change is not valid UTF-8 and is refused rather than
    // edited.
    if (utf8_lossy(*text) != *text) return unreadable(std::make_error_code(std::errc::illegal_byte_sequence));
    if (auto edited = edit_launch_config(*text, name, on))
      rewrites.push_back(Rewrite{entry, std::move(*edited), static_cast<unsigned>(st->st_mode & 07777)});
  }
  // Nothing to change: an empty list, with the record untouched.
  if (rewrites.empty()) return std::vector<std::string>{};

  // The record is marked before a file changes: a step cut after the rewrite leaves the mark,
  // and the next call records the file as it then stands.
  const InstallTarget target = game_target(game.path());
  auto record = read_state_checked(game, target, disk);
  if (!record) return std::unexpected(unreadable_state(target, record.error()));
  std::set<std::string> recorded;
  for (auto& f : record->files)
    for (const auto& r : rewrites)
      if (f.path == r.name) {
        // Zeroing size and time is the mark is_marked recognises; the digest stays, so the entry
        // still names the file.
        f.size = 0;
        f.mtime = 0;
        recorded.insert(f.path);
      }
  // Configurations the record does not list are replaced without a mark and are not recorded
  // afterwards.
  if (!recorded.empty())
    if (auto marked = write_state(game, target, *record, disk); !marked) return std::unexpected(marked.error());

  std::vector<std::string> out;
  for (const auto& r : rewrites) {
    // The first failed replace stops the loop; files already replaced keep their marks, and the
    // next settle records them.
    if (auto ec = replace_file_at(game.fd(), r.name, r.name + std::string(kTempSuffix), r.text, r.mode, disk))
      return std::unexpected(UpdateError::disk(utf8_lossy(r.name) + ": cannot be written: " + ec.message()));
    out.push_back(utf8_lossy(r.name));
  }
  // Only the entries marked above take their files' new size and time.
  if (auto kept = record_now(game, target, std::move(*record), recorded, disk); !kept) return std::unexpected(kept.error());
  return out;
}

}  // namespace obryn
