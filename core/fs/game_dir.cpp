/*
 * Resolves relative paths below an open game-folder descriptor. Each path is split on "/" and
 * every folder is opened with openat and O_NOFOLLOW, starting from a duplicate of the root, so no
 * step goes through a path string. locate returns the last folder's descriptor plus the final name
 * for callers' *at calls. locate_to_delete also refuses any folder on another file system.
 * still_holds repeats the walk to test whether a held folder is still the one the path reaches.
 */
#include "core/fs/game_dir.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/util/last_error.hpp"
#include "core/util/tree_walk.hpp"

namespace obryn {
namespace {

// Empty pieces, as from "a//b" or a trailing slash, are refused like "." and "..", so a walk can
// neither stay in place nor climb.
bool refused_piece(std::string_view piece) {
  return piece.empty() || piece == "." || piece == ".." || piece.find('\0') != piece.npos;
}

// Appends the pieces of rel to out and returns false, possibly leaving out partly filled, for an
// empty or absolute path or any refused piece; "a/b/c" adds a, b and c.
bool split_pieces(std::string_view rel, std::vector<std::string>& out) {
  if (rel.empty() || rel.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rel.find('/', start);
    std::string_view piece = rel.substr(start, slash == rel.npos ? rel.npos : slash - start);
    if (refused_piece(piece)) return false;
    out.emplace_back(piece);
    if (slash == rel.npos) return true;
    start = slash + 1;
  }
}

// Returns -1 with errno set on failure. When create is set and mkdirat reports EEXIST, another
// caller made the folder first, so the second openat decides, and it still refuses a link put
// there.
int open_piece(int dir, const char* name, bool create) {
  int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (next < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return -1;
    next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return next;
}

std::expected<UniqueFd, std::error_code> walk(int root, const std::vector<std::string>& pieces,
                                              std::size_t count, bool create) {
  // The root is duplicated, so replacing cur in the loop never closes the GameDir's own
  // descriptor.
  UniqueFd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!cur) return std::unexpected(last_error());
  for (std::size_t i = 0; i < count; ++i) {
    const int next = open_piece(cur.get(), pieces[i].c_str(), create);
    if (next < 0) return std::unexpected(last_error());
    cur = UniqueFd(next);
  }
  return cur;
}

}  // namespace

std::expected<GameDir, std::error_code> GameDir::open(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return GameDir(UniqueFd(fd), folder);
}

std::expected<Located, std::error_code> GameDir::locate(std::string_view rel,
                                                        bool create_parents) const {
  const auto cut = split_folder_name(rel);
  std::vector<std::string> pieces;
  // A rel without a slash has an empty folder part and resolves to the game folder itself.
  if (!cut || (!cut->folder.empty() && !split_pieces(cut->folder, pieces)))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto dir = walk(fd(), pieces, pieces.size(), create_parents);
  if (!dir) return std::unexpected(dir.error());
  return Located{std::move(*dir), std::string(cut->name)};
}

std::expected<Located, std::error_code> GameDir::locate_to_delete(std::string_view rel) const {
  const auto cut = split_folder_name(rel);
  std::vector<std::string> pieces;
  if (!cut || (!cut->folder.empty() && !split_pieces(cut->folder, pieces)))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The root's file system is read once, and each folder opened on the way is compared with it.
  const auto home = file_system_of(fd());
  if (!home) return std::unexpected(home.error());
  UniqueFd cur(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
  if (!cur) return std::unexpected(last_error());
  for (const auto& piece : pieces) {
    const int next = open_piece(cur.get(), piece.c_str(), false);
    if (next < 0) return std::unexpected(last_error());
    cur = UniqueFd(next);
    const auto on = file_system_of(cur.get());
    if (!on) return std::unexpected(on.error());
    if (*on != *home) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
  }
  return Located{std::move(cur), std::string(cut->name)};
}

std::expected<UniqueFd, std::error_code> GameDir::open_folder(std::string_view rel, bool create) const {
  std::vector<std::string> pieces;
  if (!split_pieces(rel, pieces)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return walk(fd(), pieces, pieces.size(), create);
}

std::expected<OpenedFile, std::error_code> GameDir::open_file(std::string_view rel) const {
  auto at = locate(rel, false);
  if (!at) return std::unexpected(at.error());
  return open_regular_at(at->dir.get(), at->name, Links::refuse);
}

std::optional<struct stat> GameDir::file_status(std::string_view rel) const {
  auto at = locate(rel, false);
  struct stat st {};
  // A failed walk, a missing entry, or anything but a regular file gives none; the last piece is
  // not followed.
  if (!at || ::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return st;
}

std::optional<std::string> GameDir::linked_folder(std::string_view rel) const {
  std::vector<std::string> pieces;
  if (!split_pieces(rel, pieces)) return std::nullopt;
  std::string so_far;
  UniqueFd cur(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
  // Only pieces before the last are checked. If an openat fails, cur becomes invalid and the loop
  // ends with none. For "a/b/c" where b is a link, the answer is "a/b".
  for (std::size_t i = 0; cur && i + 1 < pieces.size(); ++i) {
    if (!so_far.empty()) so_far += '/';
    so_far += pieces[i];
    struct stat st {};
    if (::fstatat(cur.get(), pieces[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return so_far;
    cur = UniqueFd(::openat(cur.get(), pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return std::nullopt;
}

bool GameDir::still_holds(std::string_view rel, int dir) const {
  auto again = locate(rel, false);
  struct stat now {}, held {};
  // A failed walk or fstat counts as no longer holding; otherwise the device and inode of both
  // folders must match.
  return again && ::fstat(again->dir.get(), &now) == 0 && ::fstat(dir, &held) == 0 && now.st_dev == held.st_dev &&
         now.st_ino == held.st_ino;
}

std::optional<FolderAndName> split_folder_name(std::string_view rel) {
  // "a/b/c" gives folder "a/b" and name "c", and "c" gives folder "" and name "c". "a/" fails
  // because its last piece is empty.
  if (rel.starts_with('/')) return std::nullopt;
  const std::size_t slash = rel.rfind('/');
  const std::string_view name = slash == rel.npos ? rel : rel.substr(slash + 1);
  if (refused_piece(name)) return std::nullopt;
  return FolderAndName{slash == rel.npos ? std::string_view{} : rel.substr(0, slash), name};
}

std::expected<UniqueFd, std::error_code> open_subfolder(int dir, std::string_view piece) {
  if (refused_piece(piece)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const int opened = open_piece(dir, std::string(piece).c_str(), false);
  if (opened < 0) return std::unexpected(last_error());
  return UniqueFd(opened);
}

std::expected<std::string, std::error_code> read_game_file(const std::filesystem::path& game,
                                                           std::string_view rel, std::size_t max_bytes) {
  // The game folder is opened afresh on each call, and nothing stays open once the read is done.
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(dir.error());
  auto at = dir->locate(rel, false);
  if (!at) return std::unexpected(at.error());
  return read_file_at(at->dir.get(), at->name, Links::refuse, max_bytes);
}

bool is_regular_file_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::error_code unlink_at(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) != 0) return last_error();
  return {};
}

}  // namespace obryn
