#pragma once
// Whole-file reads and crash-safe replacement of the program's own files.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/update_error.hpp"

namespace obryn {

// The whole regular file as bytes (a link to one is followed), or a `Disk` "path: reason" when
// it is missing, unreadable, no regular file or larger than `max_bytes` (core/fs/read_file.hpp).
std::expected<std::string, UpdateError> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes);

// Replaces folder/name with `bytes` so that a crash or power cut leaves either the old or the
// new file: a temporary file in the same folder (mode 0600: our files may hold secrets), fsync,
// rename, then fsync of the folder. A failure (`Disk`) leaves no temporary file behind.
std::expected<void, UpdateError> write_file_atomic(const std::filesystem::path& folder,
                                                   const std::string& name, std::string_view bytes);

}  // namespace obryn
