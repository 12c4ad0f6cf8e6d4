#include "tests/tryout/try_home.hpp"

#include <nlohmann/json.hpp>

#include "tests/support/fake_programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {

namespace fs = std::filesystem;

TryHome write_try_home(const fs::path& home, const std::string& mirror_url) {
  TryHome out;
  out.calls = home / "stand-in-calls";
  out.game = write_proton_steam(home, out.calls).game;
  // Steam comes up only once the launcher starts it, in every try-out.
  fs::remove(home / "steam_up");
  out.path = path_with_slow_steam(home, out.calls);

  const fs::path settings = home / ".config" / "ObrynLauncher" / "settings.json";
  nlohmann::json values = nlohmann::json::object();
  std::error_code ec;
  if (fs::exists(settings, ec)) {
    values = nlohmann::json::parse(read_file(settings), nullptr, false);
    if (!values.is_object()) values = nlohmann::json::object();
  }
  values["extra_mirror"] = mirror_url;
  // Sharing with the local network would answer and ask beyond this machine.
  values["lan_share"] = false;
  // Its stand-in desktop shows no tray icon to quit from: closing the window ends the try-out.
  values["close_quits"] = true;
  write_file(settings, values.dump(2) + "\n");
  return out;
}

}  // namespace obryn::test
