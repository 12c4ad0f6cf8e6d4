#pragma once
// Writing files in a folder held open: fresh files of our own (never through a link planted
// under their name) and whole-file replacement that readers see either before or after.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/fs/disk.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {

// Creates `name` in `dir` for writing as a new file of our own: whatever sits under that name
// (a stale file, or a symbolic link) is removed first, and the file is created with
// O_EXCL|O_NOFOLLOW, so nothing outside the folder is ever truncated or written.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_fresh_at(int dir, const std::string& name,
                                                         unsigned mode = 0666);

// Creates a temporary "{prefix}.{random}" in `dir` that no other writer shares and answers
// it with its name.
struct UniqueTemp {
  UniqueFd fd;
  std::string name;
};
[[nodiscard]] std::expected<UniqueTemp, std::error_code> create_unique_temp_at(int dir, const std::string& prefix,
                                                                 unsigned mode = 0644);

// The prefix `name` was made from when it is a name create_unique_temp_at gives; none otherwise.
std::optional<std::string_view> unique_temp_prefix(std::string_view name);
// Whether `name` is one that create_unique_temp_at gives for `prefix`.
bool is_unique_temp_name(std::string_view name, std::string_view prefix);

// Writes `bytes` to a temporary of its own beside `name` (its name starts with `temp_name`),
// syncs it and renames it over `name`, then syncs the folder (a failure of that flush is the
// answer). `mode` applies to the new file.
// The temporary is removed on failure. Concurrent replacements of one file each publish a
// whole file; the last rename wins.
// The flushes and the rename go through `disk`.
[[nodiscard]] std::error_code replace_file_at(int dir, const std::string& name, const std::string& temp_name,
                                std::string_view bytes, unsigned mode = 0644, Disk& disk = real_disk());

// The same for the contents of the open file `source` (read from its current position to the
// end), copied in pieces instead of held in memory; the writes, flushes and the rename go
// through `disk`, and a folder flush that fails is the answer (the file is in place, maybe not
// for good).
[[nodiscard]] std::error_code copy_file_at(int source, int dir, const std::string& name, const std::string& temp_name,
                             unsigned mode, Disk& disk = real_disk());

// Flushes a written file to the disk; a rename that follows must never publish a name whose
// contents a power cut could still take away.
[[nodiscard]] std::error_code sync_fd(int fd);

}  // namespace obryn
