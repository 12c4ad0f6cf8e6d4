#pragma once
// Small file and text helpers shared by the log upload, the install state and the add-on
// housekeeping. The checked listing (list_names, DirListing's error, delete_tree_at) answers
// every failure; the other helpers pass over what cannot be read, for lists where no file is at
// stake.
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <expected>
#include <filesystem>
#include <functional>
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

// Deletes the entry `name` directly inside the folder `dir` with everything below it, each
// folder listed with `list` (list_names unless a caller hands its own) and opened from its parent
// with no link followed; a link is deleted itself. Gone already is success; otherwise the first
// failure is the answer, naming the entry that stayed relative to `dir` ("a/b: why"), and the
// rest is still tried.
using ListFn = std::function<std::expected<std::vector<std::string>, std::error_code>(int fd)>;
struct TreeFailure {
  std::string path;
  std::error_code error;
};
std::optional<TreeFailure> delete_tree_at(int dir, const std::string& name, const ListFn& list = {});

// Next add-on library file of the listing as "name (size)", none at the end.
std::optional<std::string> list_dlls(DirListing& listing);

// Next entry name of the listing, none at the end.
std::optional<std::string> first_entry_name(DirListing& listing);

}  // namespace obryn
