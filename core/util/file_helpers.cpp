/*
 * Small helpers for cleaning ids and text, gathering files for log listings, naming copy
 * temporaries, and DirListing, a movable owner of an opendir stream. DirListing keeps a readdir
 * failure in error_ so that list_names can answer it, while collect_files, list_dlls and
 * first_entry_name take a failure as the end. Entries are examined by name relative to the
 * listing's descriptor with fstatat.
 */
#include "core/util/file_helpers.hpp"

#include "core/fs/replace.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/util/ascii.hpp"
#include "core/util/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

namespace obryn {
namespace {

// Always gives a value: whole seconds plus nanoseconds, so tv_sec 10 and tv_nsec 5 become
// 10000000005 ns.
std::optional<FileTime> to_file_time(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since));
}


// Expects an already lowered name; the ".dll." test also takes names such as "a.dll.bak".
bool ends_with_dll_name(std::string_view lower) {
  return lower.ends_with(".dll") || lower.ends_with(".off") || lower.ends_with(".asi") ||
         lower.find(".dll.") != std::string_view::npos;
}

constexpr std::string_view kCopyTemp = ".obryncopy";

}  // namespace

std::string or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

// For example "my mod!v2" becomes "mymodv2", and an id of only dropped characters becomes "".
std::string sanitize_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      out.push_back(c);
  }
  return out;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Each step advances by its own length, valid or not, and each invalid sequence becomes the
    // three UTF-8 bytes of U+FFFD.
    const utf8::Step st = utf8::step(s, i);
    if (st.valid)
      out.append(s.substr(i, st.len));
    else
      out += "\xEF\xBF\xBD";
    i += st.len;
  }
  return out;
}

void collect_files(const std::filesystem::path& folder, std::uint32_t depth,
                   std::vector<CollectedFile>& out) {
  auto listing = DirListing::adopt_checked(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;  // a log listing: a folder that cannot be listed shows nothing
  while (auto name = listing->next_raw()) {
    auto path = folder / *name;
    struct stat st {};
    // Not following links keeps a link to a folder from being entered; an entry gone since the
    // listing is skipped.
    if (::fstatat(listing->fd(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // At depth 0 sub-folders are neither entered nor listed; depth 1 takes the files one level
      // down.
      if (depth > 0) collect_files(path, depth - 1, out);
      continue;
    }
    out.push_back({std::move(path), to_file_time(st)});
  }
}

std::string copy_temp_prefix(std::string_view name) { return std::string(name) + std::string(kCopyTemp); }

std::optional<std::string_view> copy_temporary_of(std::string_view entry) {
  const auto prefix = unique_temp_prefix(entry);
  // When unique_temp_prefix yields "a.txt.obryncopy" the answer is "a.txt"; a prefix of
  // ".obryncopy" alone names no file and gives none.
  if (!prefix || prefix->size() <= kCopyTemp.size() || !prefix->ends_with(kCopyTemp)) return std::nullopt;
  return prefix->substr(0, prefix->size() - kCopyTemp.size());
}

std::expected<DirListing, std::error_code> DirListing::adopt_checked(int fd) {
  // A -1 handed in without errno set still fails, with EBADF.
  if (fd < 0) return std::unexpected(std::error_code(errno ? errno : EBADF, std::system_category()));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int why = errno;
    ::close(fd);
    return std::unexpected(std::error_code(why, std::system_category()));
  }
  return DirListing(dir);
}

// The source is left with a null stream, so its destructor and a later move onto it close nothing.
DirListing::DirListing(DirListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), error_(other.error_) {}

DirListing& DirListing::operator=(DirListing&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
    error_ = other.error_;
  }
  return *this;
}

DirListing::~DirListing() {
  if (dir_ != nullptr) ::closedir(dir_);
}

int DirListing::fd() const { return ::dirfd(dir_); }

std::optional<std::string> DirListing::next_raw() {
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir_);
    if (ent == nullptr) {
      // readdir answers none both at the end and on a failure; only errno tells them apart.
      if (errno != 0) error_ = std::error_code(errno, std::system_category());
      return std::nullopt;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    return std::string(name);
  }
}

std::expected<std::vector<std::string>, std::error_code> list_names(int fd) {
  errno = 0;
  // Clearing errno first lets a failed dup report its own errno; listing a duplicate leaves `fd`
  // open after the listing closes.
  auto listing = DirListing::adopt_checked(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listing) return std::unexpected(listing.error());
  // The copy shares its reading position with `fd`: start from the top whatever came before.
  if (::lseek(listing->fd(), 0, SEEK_SET) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<std::string> out;
  while (auto name = listing->next_raw()) out.push_back(std::move(*name));
  if (listing->error()) return std::unexpected(listing->error());
  return out;
}

std::optional<std::string> list_dlls(DirListing& listing) {
  while (auto name = listing.next_raw()) {
    struct stat st {};
    // This stat follows links, so a link to a regular file counts; the size below is from the
    // entry itself, a link's own size, and 0 when that stat fails.
    if (::fstatat(listing.fd(), name->c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!ends_with_dll_name(ascii_lowered(*name))) continue;
    struct stat own {};
    std::uint64_t size = 0;
    if (::fstatat(listing.fd(), name->c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0)
      size = static_cast<std::uint64_t>(own.st_size);
    return utf8_lossy(*name) + " (" + std::to_string(size) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> first_entry_name(DirListing& listing) {
  // The next entry in listing order, of any kind, unsorted.
  if (auto name = listing.next_raw()) return utf8_lossy(*name);
  return std::nullopt;
}

}  // namespace obryn
