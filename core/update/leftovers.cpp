#include "core/update/leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/update/swap.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace {

// Whatever entry holds our name goes as a file would: a link (never what it points to), a
// FIFO, a socket or a device node is only a name here, and left in place it would keep the
// next write from creating its temporary. A folder is not ours.
void remove_leftover(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    ::unlinkat(dir, name.c_str(), 0);
  }
}

// folder ("" for the game folder itself) -> names of files in it.
using ByFolder = std::map<std::string, std::vector<std::string>, std::less<>>;

void add_path(ByFolder& out, std::string_view path) {
  if (const auto cut = split_folder_name(path)) out[std::string(cut->folder)].emplace_back(cut->name);
}

void remove_rebuild_temporaries(const GameDir& game, const Manifest& manifest, const State& old, Disk& disk) {
  ByFolder folders;
  for (const auto& f : manifest.files) add_path(folders, f.path);
  for (const auto& f : old.files) add_path(folders, f.path);
  for (const auto& [folder, names] : folders) {
    UniqueFd held;
    int dir = game.fd();
    if (!folder.empty()) {
      auto opened = game.open_folder(folder, false);
      if (!opened) continue;  // missing, or reached only through a link
      held = std::move(*opened);
      dir = held.get();
    }
    for (const auto& name : names) {
      remove_leftover(dir, temp_name_for(name));
      remove_leftover(dir, aside_name_for(name));
    }
    // A copy's temporaries carry a random suffix (the take-out's copy back): only a
    // listing finds them. Only our own temporaries are at stake: a listing that fails leaves them
    // to the next run.
    const std::set<std::string_view> files(names.begin(), names.end());
    for (const auto& entry : disk.list_at(dir).value_or(std::vector<std::string>{})) {
      const auto base = copy_temporary_of(entry);
      if (base && files.contains(*base)) remove_leftover(dir, entry);
    }
  }
}

void remove_state_temporaries(const GameDir& game, const InstallTarget& target, Disk& disk) {
  auto folder = game.open_folder(kStateFolder, false);
  if (!folder) return;
  const std::string prefix = state_temp_prefix(target.state_name);
  // As above: only our own temporaries, left to the next run when the listing fails.
  for (const auto& name : disk.list_at(folder->get()).value_or(std::vector<std::string>{})) {
    if (is_unique_temp_name(name, prefix)) remove_leftover(folder->get(), name);
  }
}

}  // namespace

bool is_leftover_of(std::string_view entry, std::string_view file) {
  return entry == temp_name_for(file) || entry == aside_name_for(file) || copy_temporary_of(entry) == file;
}

void remove_leftover_temporaries(const GameDir& game, const InstallTarget& target, const Manifest& manifest,
                                 const State& old, Disk& disk) {
  remove_state_temporaries(game, target, disk);
  remove_rebuild_temporaries(game, manifest, old, disk);
}

}  // namespace obryn
