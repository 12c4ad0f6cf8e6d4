#include "core/lan/blob_lookup.hpp"

#include "core/util/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "core/fs/game_dir.hpp"
#include "core/lan/protocol.hpp"
#include "core/update/state.hpp"

namespace obryn {
namespace {


std::uint64_t mtime_ns(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// A regular file named `name` in `dir`, opened without following a link.
std::optional<std::pair<UniqueFd, struct stat>> open_regular(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::pair{std::move(fd), st};
}

}  // namespace

std::optional<LanBlob> find_lan_blob(const std::filesystem::path& game, std::string_view hash) {
  if (lan_requested_hash("GET /blob/" + std::string(hash)) != hash) return std::nullopt;
  auto folder = GameDir::open(game);
  if (!folder) return std::nullopt;

  if (auto cache = folder->open_folder(kBlobCacheFolder, false)) {
    if (auto file = open_regular(cache->get(), std::string(hash))) {
      return LanBlob{std::move(file->first), static_cast<std::uint64_t>(file->second.st_size)};
    }
  }

  // Only what is offered to a peer: a record that cannot be read offers nothing from it.
  State state = read_state_checked(game_target(game)).value_or(State{});
  for (const auto& record : state.files) {
    if (!ascii_iequals(record.sha, hash)) continue;
    // Only the first record with the digest counts.
    auto at = folder->locate(record.path, false);
    if (!at) return std::nullopt;
    auto file = open_regular(at->dir.get(), at->name);
    if (!file) return std::nullopt;
    // Size and modification time as recorded: the same test the update run trusts to skip
    // reading a file, so a file changed since it was installed is not offered as that hash.
    if (static_cast<std::uint64_t>(file->second.st_size) != record.size ||
        mtime_ns(file->second) != record.mtime) {
      return std::nullopt;
    }
    return LanBlob{std::move(file->first), record.size};
  }
  return std::nullopt;
}

}  // namespace obryn
