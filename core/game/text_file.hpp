#pragma once
// Reading Steam's small text files: regular files only, size-capped, UTF-8 checked.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace obryn {

// Steam's library and manifest files are kilobytes; config.vdf can reach a few hundred.
inline constexpr std::size_t kSteamTextMaxBytes = 16u << 20;

// The whole file as text; none when it is not a regular file, cannot be read, is larger
// than `max_bytes` or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::size_t max_bytes = kSteamTextMaxBytes);

}  // namespace obryn
