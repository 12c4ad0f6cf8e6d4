/*
 * Answers a file's status by opening the folders on its path one level at a time, and keeps the
 * chain opened for the last path so the next path reuses their common start. file_status splits
 * off the name. folder answers a repeated folder from its one-entry memo; otherwise open_way drops
 * the held levels that are off the new path and opens only the rest.
 */
#include "core/fs/held_folders.hpp"

#include <fcntl.h>

namespace obryn {
namespace {

// Whether the folder `level` is `rel` or one of the folders on its way.
bool on_the_way(std::string_view level, std::string_view rel) {
  // The prefix must end at a piece boundary: "a/b" is on the way to "a/b/c" but not to "a/bc".
  return rel.starts_with(level) && (rel.size() == level.size() || rel[level.size()] == '/');
}

}  // namespace

int HeldFolders::open_way(std::string_view rel) {
  while (!way_.empty() && !on_the_way(way_.back().path, rel)) way_.pop_back();
  deep_.reset();
  int dir = way_.empty() ? game_.fd() : way_.back().fd.get();
  // Skips the held part and its slash: with "a/b" held, "a/b/c" starts at 4.
  std::size_t start = way_.empty() ? 0 : way_.back().path.size() + 1;
  while (start <= rel.size()) {
    const std::size_t slash = rel.find('/', start);
    const std::size_t end = slash == rel.npos ? rel.size() : slash;
    auto opened = open_subfolder(dir, rel.substr(start, end - start));
    if (!opened) return -1;
    if (way_.size() < kHeldLevels) {
      way_.push_back(Level{std::string(rel.substr(0, end)), std::move(*opened)});
      dir = way_.back().fd.get();
    } else {
      deep_ = std::move(*opened);
      dir = deep_.get();
    }
    start = end + 1;
  }
  return dir;
}

int HeldFolders::folder(std::string_view rel) {
  if (rel.empty()) return game_.fd();
  if (last_fd_ >= 0 && rel == last_) return last_fd_;
  last_fd_ = open_way(rel);
  last_.assign(last_fd_ >= 0 ? rel : std::string_view{});
  return last_fd_;
}

std::optional<struct stat> HeldFolders::file_status(std::string_view rel) {
  const auto cut = split_folder_name(rel);
  if (!cut) return std::nullopt;
  const int dir = folder(cut->folder);
  struct stat st {};
  name_.assign(cut->name);
  if (dir < 0 || ::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return st;
}

}  // namespace obryn
