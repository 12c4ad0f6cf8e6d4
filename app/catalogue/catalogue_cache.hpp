#pragma once
// The verified catalogue kept in the configuration folder for the next start:
// launcher.json and launcher.json.sig, always written together.
#include <filesystem>
#include <string_view>

namespace obryn {

inline constexpr std::string_view kCatalogueFile = "launcher.json";
inline constexpr std::string_view kCatalogueSigFile = "launcher.json.sig";

// Replaces both files in `folder`, each through a temporary file and a rename. Writers are
// serialised process-wide, so two refreshes finishing together never leave the bytes of one
// beside the signature of the other. Write errors are ignored: the next start then finds the
// older pair (or a pair that fails its check, and starts without a catalogue).
void store_catalogue_cache(const std::filesystem::path& folder, std::string_view bytes,
                           std::string_view signature);

}  // namespace obryn
