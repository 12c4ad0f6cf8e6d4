#include "app/game/uninstall.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/game/game_dir.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/removal.hpp"

namespace obryn {
namespace {

// Steam's verification of the game's files puts back what the mod had replaced.
constexpr const char* kValidateLink = "steam://validate/56400";

// The game's own program, fixed: whatever a catalogue names, only this folder is emptied.
bool holds_game_program(const std::filesystem::path& game) {
  struct stat st {};
  return ::stat((game / "DOW2.exe").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> addon_ids(const std::shared_ptr<App>& app) {
  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  std::vector<std::string> ids;
  if (!config) return ids;
  for (const auto& c : config->components) ids.push_back(c.id);
  return ids;
}

}  // namespace

Answer cmd_uninstall_obryn(const std::shared_ptr<App>& app, const Args&) {
  if (auto guard = game_busy_guard(*app); !guard) return std::unexpected(guard.error());
  if (app->busy.load()) return std::unexpected("files are being updated, wait a few seconds");
  auto game = resolve_game_dir(*app);
  if (!game) return std::unexpected("game folder not found");
  if (!holds_game_program(*game)) return std::unexpected("this is not the game folder");

  RemovalResult result = remove_mod(*game, addon_ids(app));

  app->settings.with([](Settings& s) {
    s.channel.reset();
    s.prev_channel.reset();
    save_settings(s);
  });
  if (app->services.opener) (void)app->services.opener->open(kValidateLink);
  return nlohmann::json{{"files", result.files}, {"removed", result.removed}};
}

}  // namespace obryn
