#include "core/hotkeys/key_files.hpp"

namespace obryn {

std::optional<std::filesystem::path> key_settings_dir(const SteamEnv& env) {
  auto documents = documents_dir(env);
  if (!documents) return std::nullopt;
  return *documents / "My Games" / "Dawn of War II - Retribution" / "Settings";
}

}  // namespace obryn
