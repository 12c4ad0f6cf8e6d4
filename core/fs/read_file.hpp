#pragma once
// The program's one whole-file read. Files come from places others can write (the game
// folder, the Documents folder, the configuration folder), so a name may hold a FIFO that
// would block an open() for good, a device, a folder or a link to a huge file. Only regular
// files are read, the open never blocks, and every caller names the most it will take.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/fs/unique_fd.hpp"

namespace obryn {

enum class Links { follow, refuse };

// A regular file open for reading, with its status as the open found it.
struct OpenedFile {
  UniqueFd fd;
  struct stat st {};
};

// Opens `name` in the folder `dir` for reading without ever blocking (a FIFO would wait for a
// writer for good) and keeps it only when it is a regular file. Failures: the system's error
// of the open (a link refused gives ELOOP), EISDIR for a folder, EINVAL for anything else.
std::expected<OpenedFile, std::error_code> open_regular_at(int dir, const std::string& name, Links links);
std::expected<OpenedFile, std::error_code> open_regular(const std::filesystem::path& path, Links links);

// The whole of `name` in the folder `dir`. Failures: the system's error of the open (a link
// refused gives ELOOP), EISDIR for a folder, EINVAL for anything else that is no regular file,
// EFBIG when the file holds more than `max_bytes` (also when it grows past that while read).
std::expected<std::string, std::error_code> read_file_at(int dir, const std::string& name, Links links,
                                                         std::size_t max_bytes);

// The whole of the file open at `fd`, kept only when it is a regular file, as read_file_at reads it.
std::expected<std::string, std::error_code> read_opened(UniqueFd fd, std::size_t max_bytes);

// The same for a path; with Links::refuse only its last component may not be a link.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, Links links,
                                                              std::size_t max_bytes);

}  // namespace obryn
