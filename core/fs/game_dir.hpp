#pragma once
// The game folder as a directory descriptor. Paths below it are reached one folder at a time
// without following symbolic links, so that a link planted in the (user-writable) game folder
// cannot send a deletion, a move or a write to a place outside it.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/fs/read_file.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {

// The last piece of a relative path and the real folder that holds it.
struct Located {
  UniqueFd dir;
  std::string name;
};

// A relative path cut at its last "/".
struct FolderAndName {
  std::string_view folder;  // "" for the game folder itself
  std::string_view name;
};

// `rel` ("/"-separated) cut into the folder that holds its last piece and that piece; none when
// `rel` starts with "/" or its last piece is one GameDir refuses (empty, ".", ".." or holding
// NUL). The folder's own pieces are checked where it is opened.
std::optional<FolderAndName> split_folder_name(std::string_view rel);

class GameDir {
 public:
  // Opens the folder itself (a link to it is followed: the user chose it).
  static std::expected<GameDir, std::error_code> open(const std::filesystem::path& folder);

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Opens the folders of `rel` ("/"-separated) below the game folder, refusing links, and
  // returns the holder of its last piece. With `create_parents`, missing folders are made
  // (mode 0777 less the umask). A piece that is empty, ".", ".." or holds NUL is refused.
  std::expected<Located, std::error_code> locate(std::string_view rel, bool create_parents) const;

  // The same for a deletion by a recorded path, never making a folder: a folder on the way that
  // lies on another file system or mount than the game folder is refused (EXDEV), so that what
  // is mounted into the game folder is never deleted through it.
  std::expected<Located, std::error_code> locate_to_delete(std::string_view rel) const;

  // The folder `rel` itself, opened the same way.
  std::expected<UniqueFd, std::error_code> open_folder(std::string_view rel, bool create) const;

  // The regular file at `rel` opened for reading (open_regular_at), with no link followed at
  // any piece: a FIFO, socket, device, folder or link there is refused, and nothing blocks.
  std::expected<OpenedFile, std::error_code> open_file(std::string_view rel) const;

  // The status of the regular file at `rel`, reached the same way; none for anything else.
  std::optional<struct stat> file_status(std::string_view rel) const;

  // The first folder on the way to `rel`'s last piece that is a symbolic link ("Obryn/sub"),
  // as a path below the game folder; none when no such piece is a link.
  std::optional<std::string> linked_folder(std::string_view rel) const;

  // Whether `rel`'s last piece is still held by the folder `dir` (one that locate gave),
  // reached the same way: false once that folder, or one above it, was moved or replaced.
  bool still_holds(std::string_view rel, int dir) const;

 private:
  GameDir(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

// The whole regular file at `rel` below the game folder `game`, no link followed at any piece
// of `rel` (read_file_at's failures, or the walk's).
std::expected<std::string, std::error_code> read_game_file(const std::filesystem::path& game,
                                                           std::string_view rel, std::size_t max_bytes);

// The folder `piece` (one piece of a path, refused as GameDir refuses it) in the real folder
// `dir`, not followed when it is a link.
std::expected<UniqueFd, std::error_code> open_subfolder(int dir, std::string_view piece);

// fstatat with the last link followed (the link itself is what a deletion removes).
bool is_regular_file_at(int dir, const std::string& name);
// Deletes the entry itself (never what a link points to).
[[nodiscard]] std::error_code unlink_at(int dir, const std::string& name);

}  // namespace obryn
