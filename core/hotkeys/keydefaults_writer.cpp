#include "core/hotkeys/keydefaults_writer.hpp"

namespace obryn {

std::expected<void, std::string> write_keydefaults(const SteamEnv&,
                                                   const std::map<std::string, std::string>&,
                                                   std::optional<bool>) {
  return std::unexpected(std::string("not available yet"));
}

}  // namespace obryn
