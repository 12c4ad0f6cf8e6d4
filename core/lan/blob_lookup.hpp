#pragma once
// Which file in the game folder a neighbour may have for a hash: a blob of the cache under
// that exact name, else the installed game file that the mod's install state records with
// that digest, while it still looks as recorded.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/lan/server.hpp"

namespace obryn {

inline constexpr std::string_view kBlobCacheFolder = ".obryn_cache";

// Only what lies inside `game` is found: symbolic links below it are never followed, so a
// planted link cannot hand out a file from elsewhere. The file comes back open, so what is
// sent is what was checked.
std::optional<LanBlob> find_lan_blob(const std::filesystem::path& game, std::string_view hash);

}  // namespace obryn
