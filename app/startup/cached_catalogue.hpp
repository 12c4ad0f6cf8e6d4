#pragma once
#include <filesystem>
#include <memory>

#include "core/catalogue/records.hpp"

namespace obryn {

// The catalogue kept from the last refresh: launcher.json in `config_dir`, checked against
// launcher.json.sig with the built-in key over its exact bytes, then read. Any failure (a file
// missing or unreadable, a signature text that is not UTF-8, a failed check, a failed read)
// gives nullptr, silently. Nothing is written.
std::shared_ptr<const LauncherConfig> load_cached_catalogue(const std::filesystem::path& config_dir);

}  // namespace obryn
