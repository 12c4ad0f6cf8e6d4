#include "app/catalogue/catalogue_cache.hpp"

#include <mutex>
#include <string>

#include "core/util/file_io.hpp"

namespace obryn {

namespace {
std::mutex cache_writer;
}  // namespace

void store_catalogue_cache(const std::filesystem::path& folder, std::string_view bytes,
                           std::string_view signature) {
  std::lock_guard lock(cache_writer);
  // When the catalogue could not be replaced, the old pair still matches: leave it whole.
  if (!write_file_atomic(folder, std::string(kCatalogueFile), bytes)) return;
  (void)write_file_atomic(folder, std::string(kCatalogueSigFile), signature);
}

}  // namespace obryn
