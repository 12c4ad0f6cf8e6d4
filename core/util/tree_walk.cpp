#include "core/util/tree_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/fs/unique_fd.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/last_error.hpp"

namespace obryn {
namespace {

// Folders held open on the way down; those further up are closed and opened again from below
// on the way back, so a tree of any depth holds this many descriptors at most.
constexpr std::size_t kOpenLevels = 32;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Level {
  UniqueFd fd;  // closed while the level is far above the deepest
  dev_t device = 0;
  ino_t inode = 0;  // to know the folder again when it is opened from below
  std::string name;  // in the level above (or the walk's first folder)
  std::size_t rel_size = 0;  // of the walk's path while at this level
  std::vector<std::string> names;
  std::size_t next = 0;
  bool emptied = true;
};

std::error_code code(int error) { return {error, std::system_category()}; }

class Walk {
 public:
  Walk(const TreeSteps& steps, FileSystem on) : steps_(steps), on_(on) {}

  TreeWalked run(int dir, const std::string& name, const std::string& rel) {
    path_ = rel;
    if (auto first = look(dir, name)) {
      out_.gone = *first;
      return std::move(out_);
    }
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next < top.names.size()) {
        const std::string child = top.names[top.next++];
        // One path for the whole walk, each name added and taken off again: a deep tree costs
        // no copy of its path per level.
        const std::size_t at = path_.size();
        if (!path_.empty()) path_ += '/';
        path_ += child;
        auto gone = look(top.fd.get(), child);
        if (!gone) continue;  // a folder to walk now (`top` may have moved)
        path_.resize(at);
        if (!*gone) levels_.back().emptied = false;
        continue;
      }
      if (!leave(dir)) break;
      path_.resize(levels_.empty() ? 0 : levels_.back().rel_size);
    }
    return std::move(out_);
  }

 private:
  void stay(const std::string& rel, std::error_code error, TreeStay what = TreeStay::unread) {
    out_.stayed.push_back(TreeFailure{rel, error, what});
  }

  // Looks at `name` in the folder `parent` (at `path_`): whether it is gone; none for a folder
  // taken on to be walked.
  std::optional<bool> look(int parent, const std::string& name) {
    const std::string& rel = path_;
    if (steps_.passed_over && steps_.passed_over(rel)) return false;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;
      stay(rel, last_error());
      return false;
    }
    if (!S_ISDIR(st.st_mode)) return steps_.entry && steps_.entry(parent, name, rel, out_.stayed);
    UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
    if (!fd) {
      // Replaced by a link or a file since the look: that is what the entry is now.
      if (errno == ELOOP || errno == ENOTDIR) return steps_.entry && steps_.entry(parent, name, rel, out_.stayed);
      if (errno == ENOENT) return true;
      stay(rel, last_error());
      return false;
    }
    // A mount here shows what lies elsewhere: nothing of it is the launcher's.
    auto here = file_system_of(fd.get());
    if (!here) {
      stay(rel, here.error());
      return false;
    }
    if (*here != on_) {
      stay(rel, code(EXDEV), TreeStay::elsewhere);
      return false;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
      stay(rel, last_error());
      return false;
    }
    auto names = steps_.list ? steps_.list(fd.get()) : list_names(fd.get());
    if (!names) {
      stay(rel, names.error());
      return false;
    }
    levels_.push_back(Level{std::move(fd), opened.st_dev, opened.st_ino, name, path_.size(), std::move(*names), 0, true});
    if (levels_.size() > kOpenLevels) levels_[levels_.size() - 1 - kOpenLevels].fd = UniqueFd();
    return std::nullopt;
  }

  // The deepest folder is seen to: it goes when emptied. False when the walk cannot go on up.
  bool leave(int dir) {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    int parent = dir;
    if (!levels_.empty()) {
      Level& up = levels_.back();
      if (!up.fd && !reopen(up, done.fd.get(), path_.substr(0, up.rel_size))) {
        // The folder above was moved meanwhile: where the walk would go on is not known.
        done.emptied = false;
        for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) it->emptied = false;
        levels_.clear();
        return false;
      }
      parent = up.fd.get();
    }
    done.fd = UniqueFd();
    bool went = false;
    if (done.emptied && steps_.remove_folders) {
      if (::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) went = true;
      else stay(path_, last_error(), TreeStay::undeleted);
    }
    if (levels_.empty()) out_.gone = went;
    else if (!went) levels_.back().emptied = false;
    return true;
  }

  // Opens `up` again as the folder above the one open at `below`, only when it is still the
  // folder it was.
  bool reopen(Level& up, int below, const std::string& rel) {
    UniqueFd fd(::openat(below, "..", kFolderFlags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      stay(rel, last_error());
      return false;
    }
    if (st.st_dev != up.device || st.st_ino != up.inode) {
      stay(rel, code(ESTALE));
      return false;
    }
    up.fd = std::move(fd);
    return true;
  }

  const TreeSteps& steps_;
  const FileSystem on_;
  std::string path_;  // of the entry looked at, or of the deepest level
  std::vector<Level> levels_;
  TreeWalked out_;
};

}  // namespace

std::expected<FileSystem, std::error_code> file_system_of(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0) {
    // A sandbox that refuses statx still tells the device: mounts of another file system stay
    // told apart.
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    return FileSystem{st.st_dev, 0};
  }
  FileSystem out;
  out.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  if (stx.stx_mask & STATX_MNT_ID) out.mount = stx.stx_mnt_id;
  return out;
}

TreeWalked walk_tree(int dir, const std::string& name, const std::string& rel, const TreeSteps& steps) {
  auto on = file_system_of(dir);
  if (!on) return TreeWalked{false, {TreeFailure{rel, on.error()}}};
  return Walk(steps, *on).run(dir, name, rel);
}

TreeSteps deleting_steps(const ListFn& list) {
  TreeSteps steps;
  steps.list = list;
  steps.entry = [](int at, const std::string& entry, const std::string& rel, std::vector<TreeFailure>& failed) {
    if (::unlinkat(at, entry.c_str(), 0) == 0 || errno == ENOENT) return true;
    failed.push_back(TreeFailure{rel, last_error(), TreeStay::undeleted});
    return false;
  };
  return steps;
}

std::optional<TreeFailure> delete_tree_at(int dir, const std::string& name, const ListFn& list,
                                          std::vector<TreeFailure>* stayed) {
  TreeWalked walked = walk_tree(dir, name, name, deleting_steps(list));
  std::vector<TreeFailure>& failed = walked.stayed;
  if (walked.gone && failed.empty()) return std::nullopt;
  if (failed.empty()) failed.push_back(TreeFailure{name, code(ENOTEMPTY), TreeStay::undeleted});
  std::optional<TreeFailure> first = failed.front();
  if (stayed) stayed->insert(stayed->end(), failed.begin(), failed.end());
  return first;
}

}  // namespace obryn
