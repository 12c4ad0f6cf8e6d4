#pragma once
// Small file and text helpers shared by the log upload, the install state and the add-on
// housekeeping. The checked listing (list_names, DirListing's error) answers every failure;
// the other helpers pass over what cannot be read, for lists where no file is at stake. The
// walks that delete or move are tree_walk's.
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace obryn {

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The text, or "none" when it is absent; an empty text stays empty.
std::string or_none(const std::optional<std::string>& text);

// Keeps ASCII letters, digits, "_" and "-" in order and drops everything else.
// The result may be empty.
std::string sanitize_id(std::string_view id);

// Bytes as UTF-8 text; each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

struct CollectedFile {
  std::filesystem::path path;
  std::optional<FileTime> mtime;
};

// Appends every non-folder entry of `folder` (symbolic links as entries of their own, never
// entered), descending `depth` levels into sub-folders. Unsorted. A folder that cannot be listed
// adds nothing: only for what a log listing shows.
void collect_files(const std::filesystem::path& folder, std::uint32_t depth,
                   std::vector<CollectedFile>& out);

// A copy writes under a temporary made from this prefix (create_unique_temp_at) beside the
// file and takes its name once whole; a copy killed part-way leaves it.
std::string copy_temp_prefix(std::string_view name);
// The name of the file whose copy left the temporary `entry`; none for any other name.
std::optional<std::string_view> copy_temporary_of(std::string_view entry);

// An open listing of a folder; movable, closes itself.
class DirListing {
 public:
  // Takes over an open folder descriptor (closed also on failure), answering why not: the
  // descriptor's own error (a failed open or dup handed in as -1 with errno set) or fdopendir's.
  static std::expected<DirListing, std::error_code> adopt_checked(int fd);
  DirListing(DirListing&& other) noexcept;
  DirListing& operator=(DirListing&& other) noexcept;
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  ~DirListing();

  // The raw name of the next entry ("." and ".." skipped), none at the end or when the folder
  // could not be read further: error() tells the two apart.
  std::optional<std::string> next_raw();
  // Why the last next_raw() answered none when it was no real end (readdir failed with errno
  // set); empty at the real end.
  std::error_code error() const { return error_; }
  // The descriptor of the listed folder, for *at() calls relative to it.
  int fd() const;

 private:
  explicit DirListing(DIR* dir) : dir_(dir) {}
  DIR* dir_ = nullptr;
  std::error_code error_;
};

// The raw names directly inside the folder open at `fd`, in listing order; `fd` stays open and
// its own reading position does not matter. Every failure is the answer (a failed dup or
// fdopendir, a readdir that sets errno), never a shorter list: what deletes or overwrites on the
// strength of a listing lists with this.
std::expected<std::vector<std::string>, std::error_code> list_names(int fd);

// Next add-on library file of the listing as "name (size)", none at the end.
std::optional<std::string> list_dlls(DirListing& listing);

// Next entry name of the listing, none at the end.
std::optional<std::string> first_entry_name(DirListing& listing);

}  // namespace obryn
