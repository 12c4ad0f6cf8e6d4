#include "app/startup/cached_catalogue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/catalogue/reader.hpp"
#include "core/sign/verify.hpp"
#include "core/util/file_io.hpp"
#include "core/util/utf8.hpp"

namespace obryn {
namespace {

// Far above any real catalogue; a larger stored copy is just not used until the next refresh.
constexpr std::size_t kCatalogueMaxBytes = 64u << 20;
constexpr std::size_t kSignatureMaxBytes = 64u << 10;

}  // namespace

std::shared_ptr<const LauncherConfig> load_cached_catalogue(const std::filesystem::path& config_dir) {
  // The signature file is looked at only once the catalogue itself could be read.
  auto bytes = read_whole_file(config_dir / "launcher.json", kCatalogueMaxBytes);
  if (!bytes) return nullptr;
  auto signature = read_whole_file(config_dir / "launcher.json.sig", kSignatureMaxBytes);
  if (!signature || !utf8::valid(*signature)) return nullptr;
  if (!verify_with_builtin_key(*bytes, *signature)) return nullptr;
  auto config = parse_launcher_config(*bytes);
  if (!config) return nullptr;
  return std::make_shared<const LauncherConfig>(std::move(*config));
}

}  // namespace obryn
