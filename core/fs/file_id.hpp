#pragma once
// Which file a name or a descriptor holds: its device and inode. A name in a folder others can
// write may come to hold another file between the moment we opened, wrote or read it and the
// moment we act on the name again (link, rename, truncate, delete); comparing identities just
// before and after such a step is what keeps that step on our own file. Compare with a file
// still held open: once a file is gone, its inode number may be given to the next file made.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace obryn {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

FileId file_id_of(const struct stat& st);

// One state of a file: which file, its size and its modification time. What was made from the
// file (read from it, chunked) holds only while this stays the same.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const struct stat& st);

// What the open descriptor `fd` holds, with its status; none when fstat fails.
std::optional<struct stat> fd_status(int fd);

// The status of the entry `name` in the folder `dir` itself (a link is not followed); none
// when there is no such entry.
std::optional<struct stat> entry_status(int dir, const std::string& name);

// Whether the entry `name` in `dir` is, right now, the file `id` (a link at the name is not
// the file it points to).
bool name_holds(int dir, const std::string& name, const FileId& id);

// Whether the entry `name` in `dir` is, right now, the regular file the open descriptor `fd`
// holds, and that file has `names` names in all: by default, no other name. A second name made
// while the file was written or read would let it change, or be reached, from elsewhere; keep
// `fd` open throughout, so that its inode number cannot pass to a file made since.
bool holds_opened(int dir, const std::string& name, int fd, nlink_t names = 1);

}  // namespace obryn
