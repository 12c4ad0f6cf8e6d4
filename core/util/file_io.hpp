#pragma once
// Whole-file reads and crash-safe replacement of the program's own files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace obryn {

// The whole file as bytes, or the system's failure text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Replaces folder/name with `bytes` so that a crash or power cut leaves either the old or the
// new file: a temporary file in the same folder (mode 0600: our files may hold secrets), fsync,
// rename, then fsync of the folder. A failure leaves no temporary file behind.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& folder,
                                                   const std::string& name, std::string_view bytes);

}  // namespace obryn
