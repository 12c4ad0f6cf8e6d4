#include "core/update/load_manifest.hpp"

#include <string>

#include "core/sign/verify.hpp"
#include "core/update/state.hpp"
#include "core/fs/game_dir.hpp"
#include "core/fs/replace.hpp"
#include "core/fs/read_file.hpp"
#include "core/util/file_helpers.hpp"
#include "core/util/last_error.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

constexpr std::string_view kCacheRel = ".obryn_cache/manifests";
// Far above any real manifest and signature; a larger file is fetched again instead.
constexpr std::size_t kManifestMaxBytes = 256u << 20;
constexpr std::size_t kSignatureMaxBytes = 64u << 10;

// A cached pair counts only when both files read, the signature is UTF-8, it verifies, the
// manifest parses and names the version asked for. Anything else just means "fetch it again".
std::optional<Manifest> from_cache(const std::filesystem::path& game, std::string_view version,
                                   const std::string& manifest_name, const std::string& sig_name) {
  auto dir = GameDir::open(game);
  if (!dir) return std::nullopt;
  auto folder = dir->open_folder(kCacheRel, false);
  if (!folder) return std::nullopt;
  auto bytes = read_file_at(folder->get(), manifest_name, Links::refuse, kManifestMaxBytes);
  if (!bytes) return std::nullopt;
  auto sig = read_file_at(folder->get(), sig_name, Links::refuse, kSignatureMaxBytes);
  if (!sig || !utf8::valid(*sig)) return std::nullopt;
  if (!verify_with_builtin_key(*bytes, *sig)) return std::nullopt;
  auto parsed = parse_manifest(*bytes);
  if (!parsed) return std::nullopt;
  if (parsed->version != version) {
    // A genuine older pair saved under this version's names would otherwise be installed and
    // recorded as this version, and come back on every run.
    (void)unlink_at(folder->get(), manifest_name);
    (void)unlink_at(folder->get(), sig_name);
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

std::expected<Manifest, UpdateError> load_manifest(const std::filesystem::path& game,
                                                   net::MirrorList& mirrors, std::string_view version,
                                                   ManifestCache cache) {
  // The id becomes a file name here and a URL path on the mirrors: "/" or anything else that
  // could walk out of the manifests folder is refused with the same text as "..".
  if (version.empty() || version.find("..") != std::string_view::npos || !is_safe_version_text(version))
    return std::unexpected(UpdateError::other("bad version id"));

  const std::string manifest_name = std::string(version) + ".manifest";
  const std::string sig_name = manifest_name + ".sig";

  if (auto cached = from_cache(game, version, manifest_name, sig_name)) return std::move(*cached);

  auto bytes = net::fetch_from_mirrors(mirrors, manifest_name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto sig_bytes = net::fetch_from_mirrors(mirrors, sig_name);
  if (!sig_bytes) return std::unexpected(std::move(sig_bytes.error()));
  const std::string sig = utf8_lossy(*sig_bytes);

  if (!verify_with_builtin_key(*bytes, sig))
    return std::unexpected(UpdateError::other("manifest " + std::string(version) + ": signature is invalid"));
  auto parsed = parse_manifest(*bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->version != version) return std::unexpected(UpdateError::other("manifest version mismatch"));
  if (cache == ManifestCache::leave) return std::move(*parsed);

  // A failure names the file it could not write, so a full disk is no riddle.
  auto not_written = [&](const std::string& name, const std::error_code& ec) {
    return std::unexpected(UpdateError::disk(std::string(kCacheRel) + "/" + name + ": cannot be written: " + ec.message()));
  };
  auto dir = GameDir::open(game);
  if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
  auto folder = dir->open_folder(kCacheRel, true);
  if (!folder) return not_written(manifest_name, folder.error());
  // Each file is replaced whole (temporary, sync, rename), so a crash never leaves a torn
  // manifest; a manifest without its new signature is found invalid and fetched again.
  if (auto ec = replace_file_at(folder->get(), manifest_name, manifest_name + ".tmp", *bytes); ec)
    return not_written(manifest_name, ec);
  if (auto ec = replace_file_at(folder->get(), sig_name, sig_name + ".tmp", sig); ec) return not_written(sig_name, ec);
  return std::move(*parsed);
}

std::expected<bool, std::error_code> cached_manifests_give(const GameDir& game, std::string_view path,
                                                           std::string_view digest, Disk& disk) {
  auto folder = game.open_folder(kCacheRel, false);
  if (!folder) return is_absent(folder.error()) ? std::expected<bool, std::error_code>(false) : std::unexpected(folder.error());
  auto names = disk.list_at(folder->get());
  if (!names) return std::unexpected(names.error());
  auto read = [&](const std::string& name, std::size_t cap) -> std::expected<std::string, std::error_code> {
    auto opened = disk.open_read_at(folder->get(), name);
    if (!opened) return std::unexpected(opened.error());
    return read_opened(std::move(*opened), cap);
  };
  for (const auto& name : *names) {
    if (!name.ends_with(".manifest")) continue;
    auto bytes = read(name, kManifestMaxBytes);
    if (!bytes) {
      if (is_absent(bytes.error())) continue;  // gone since the listing
      return std::unexpected(bytes.error());
    }
    auto sig = read(name + ".sig", kSignatureMaxBytes);
    if (!sig) {
      if (is_absent(sig.error())) continue;
      return std::unexpected(sig.error());
    }
    if (!utf8::valid(*sig) || !verify_with_builtin_key(*bytes, *sig)) continue;
    auto parsed = parse_manifest(*bytes);
    if (!parsed) continue;
    for (const auto& file : parsed->files)
      if (file.path == path && to_hex(file.sha256) == digest) return true;
  }
  return false;
}

}  // namespace obryn
