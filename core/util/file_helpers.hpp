#pragma once
// Small file and text helpers shared by the log upload, the install state and the add-on
// housekeeping. None of them reports an error: what cannot be read is passed over.
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// entered), descending `depth` levels into sub-folders. Unsorted.
void collect_files(const std::filesystem::path& folder, std::uint32_t depth,
                   std::vector<CollectedFile>& out);

// Copies every regular file below the folder open at `source` to the same place below the
// folder open at `destination` (both stay open: what is copied is what `source` holds, whatever
// its path leads to meanwhile), creating parent folders and replacing existing files. Symbolic
// links in the source are skipped, every subfolder is opened from its parent's descriptor with
// no link followed, and the destination is walked without following any link, so a copy never
// reads from or lands outside its roots. A file whose relative path ("/" between names)
// `passed_over` answers true for is not copied. Of the destination only the temporaries that an
// earlier copy of the same files left when it was killed are deleted; failures are passed over.
void copy_tree_at(int source, int destination, const std::function<bool(std::string_view)>& passed_over = {});

// A copy writes under a temporary made from this prefix (create_unique_temp_at) beside the
// file and takes its name once whole; a copy killed part-way leaves it.
std::string copy_temp_prefix(std::string_view name);
// The name of the file whose copy left the temporary `entry`; none for any other name.
std::optional<std::string_view> copy_temporary_of(std::string_view entry);

// An open listing of a folder; movable, closes itself.
class DirListing {
 public:
  static std::optional<DirListing> open(const std::filesystem::path& folder);
  // Takes over an open folder descriptor (closed also on failure).
  static std::optional<DirListing> adopt(int fd);
  DirListing(DirListing&& other) noexcept;
  DirListing& operator=(DirListing&& other) noexcept;
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  ~DirListing();

  // The raw name of the next entry ("." and ".." skipped), none at the end.
  std::optional<std::string> next_raw();
  // The descriptor of the listed folder, for *at() calls relative to it.
  int fd() const;

 private:
  explicit DirListing(DIR* dir) : dir_(dir) {}
  DIR* dir_ = nullptr;
};

// The raw names directly inside the folder open at `fd`, in listing order; `fd` stays open and
// its own reading position does not matter.
std::vector<std::string> names_in(int fd);

// Next add-on library file of the listing as "name (size)", none at the end.
std::optional<std::string> list_dlls(DirListing& listing);

// Next entry name of the listing, none at the end.
std::optional<std::string> first_entry_name(DirListing& listing);

}  // namespace obryn
