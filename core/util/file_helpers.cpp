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

std::optional<FileTime> to_file_time(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since));
}


bool ends_with_dll_name(std::string_view lower) {
  return lower.ends_with(".dll") || lower.ends_with(".off") || lower.ends_with(".asi") ||
         lower.find(".dll.") != std::string_view::npos;
}

// Opens (creating when missing) each folder of `pieces` below `root`, never through a link.
UniqueFd open_dirs_nofollow(int root, const std::vector<std::string>& pieces) {
  UniqueFd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const auto& piece : pieces) {
    if (!cur) return cur;
    int next = ::openat(cur.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      ::mkdirat(cur.get(), piece.c_str(), 0777);
      next = ::openat(cur.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    cur = UniqueFd(next);
  }
  return cur;
}

constexpr std::string_view kCopyTemp = ".obryncopy";

// Writes `src` to `name` in `dir` through a temporary beside it, so that an existing link at
// `name` is replaced instead of written through.
void copy_file_into(int src_fd, int dir, const std::string& name) {
  struct stat st {};
  const unsigned mode = ::fstat(src_fd, &st) == 0 ? (st.st_mode & 07777) : 0644;
  // A tree copy passes failures over (copy_tree_at); its caller checks what arrived.
  (void)copy_file_at(src_fd, dir, name, copy_temp_prefix(name), mode);
}

// A copy killed part-way leaves its temporary beside the file; the next copy of that file
// drops it, so a copy that is run again until it completes leaves nothing of its own.
void drop_copy_temporaries(int dir, const std::set<std::string, std::less<>>& copied) {
  // Only our own temporaries are at stake: a listing that fails leaves them to the next copy.
  for (const auto& entry : list_names(dir).value_or(std::vector<std::string>{})) {
    const auto base = copy_temporary_of(entry);
    if (!base || !copied.contains(*base)) continue;
    struct stat st {};
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      ::unlinkat(dir, entry.c_str(), 0);
  }
}

std::string joined(const std::vector<std::string>& pieces, std::string_view last) {
  std::string out;
  for (const auto& p : pieces) out.append(p).push_back('/');
  return out.append(last);
}

// Copies the folder open at `source` (its descriptor stays open) to `rel_dirs` below
// `dest_root`. Every subfolder is opened from the descriptor of its parent with no link
// followed, and every file from the descriptor of its folder: a folder swapped for a link
// while the copy runs is refused, never read.
void copy_folder_at(int source, int dest_root, std::vector<std::string>& rel_dirs,
                    const std::function<bool(std::string_view)>& passed_over) {
  // A listing of its own: the caller's descriptor keeps its reading position.
  // A source folder that cannot be listed is copied as far as it could be (failures pass over).
  auto listing = DirListing::adopt_checked(::fcntl(source, F_DUPFD_CLOEXEC, 0));
  if (!listing) return;
  ::lseek(listing->fd(), 0, SEEK_SET);
  UniqueFd dir;  // the destination of this folder's files, made for the first of them
  std::set<std::string, std::less<>> copied;
  while (auto name = listing->next_raw()) {
    struct stat st {};
    // A link in the source could lead anywhere, including back into the tree: skip it.
    if (::fstatat(source, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(source, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) continue;
      rel_dirs.push_back(*name);
      copy_folder_at(sub.get(), dest_root, rel_dirs, passed_over);
      rel_dirs.pop_back();
      continue;
    }
    if (!S_ISREG(st.st_mode) || (passed_over && passed_over(joined(rel_dirs, *name)))) continue;
    UniqueFd src(::openat(source, name->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!src || ::fstat(src.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (!dir) dir = open_dirs_nofollow(dest_root, rel_dirs);
    if (!dir) continue;
    copy_file_into(src.get(), dir.get(), *name);
    copied.insert(std::move(*name));
  }
  if (dir) drop_copy_temporaries(dir.get(), copied);
}

}  // namespace

std::string or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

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
    if (::fstatat(listing->fd(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) collect_files(path, depth - 1, out);
      continue;
    }
    out.push_back({std::move(path), to_file_time(st)});
  }
}

std::string copy_temp_prefix(std::string_view name) { return std::string(name) + std::string(kCopyTemp); }

std::optional<std::string_view> copy_temporary_of(std::string_view entry) {
  const auto prefix = unique_temp_prefix(entry);
  if (!prefix || prefix->size() <= kCopyTemp.size() || !prefix->ends_with(kCopyTemp)) return std::nullopt;
  return prefix->substr(0, prefix->size() - kCopyTemp.size());
}

void copy_tree_at(int source, int destination, const std::function<bool(std::string_view)>& passed_over) {
  std::vector<std::string> rel_dirs;
  copy_folder_at(source, destination, rel_dirs, passed_over);
}

std::expected<DirListing, std::error_code> DirListing::adopt_checked(int fd) {
  if (fd < 0) return std::unexpected(std::error_code(errno ? errno : EBADF, std::system_category()));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int why = errno;
    ::close(fd);
    return std::unexpected(std::error_code(why, std::system_category()));
  }
  return DirListing(dir);
}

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
  auto listing = DirListing::adopt_checked(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listing) return std::unexpected(listing.error());
  // The copy shares its reading position with `fd`: start from the top whatever came before.
  if (::lseek(listing->fd(), 0, SEEK_SET) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<std::string> out;
  while (auto name = listing->next_raw()) out.push_back(std::move(*name));
  if (listing->error()) return std::unexpected(listing->error());
  return out;
}

namespace {

// delete_tree_at below `prefix` (the way from the first caller's folder, "/" after each name).
std::optional<TreeFailure> delete_tree_below(int dir, const std::string& name, const std::string& prefix,
                                             const ListFn& list) {
  auto failed = [&](const std::string& path) {
    return std::optional<TreeFailure>(TreeFailure{path, std::error_code(errno, std::system_category())});
  };
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::nullopt : failed(prefix + name);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
    return failed(prefix + name);
  }
  UniqueFd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // Replaced by a link since the look: the link is what goes.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
    }
    return errno == ENOENT ? std::nullopt : failed(prefix + name);
  }
  auto names = list ? list(folder.get()) : list_names(folder.get());
  // A folder that could not be listed may hold anything: it stays, and so does its parent.
  if (!names) return TreeFailure{prefix + name, names.error()};
  std::optional<TreeFailure> first;
  for (const auto& child : *names) {
    auto child_failed = delete_tree_below(folder.get(), child, prefix + name + "/", list);
    if (child_failed && !first) first = std::move(child_failed);
  }
  folder = UniqueFd();
  if (first) return first;
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return std::nullopt;
  return failed(prefix + name);
}

}  // namespace

std::optional<TreeFailure> delete_tree_at(int dir, const std::string& name, const ListFn& list) {
  return delete_tree_below(dir, name, "", list);
}

std::optional<std::string> list_dlls(DirListing& listing) {
  while (auto name = listing.next_raw()) {
    struct stat st {};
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
  if (auto name = listing.next_raw()) return utf8_lossy(*name);
  return std::nullopt;
}

}  // namespace obryn
