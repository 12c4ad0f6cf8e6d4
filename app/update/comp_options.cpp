#include "app/update/comp_options.hpp"

#include <functional>
#include <optional>
#include <string>

#include "app/game/game_dir.hpp"
#include "core/update/addon_options.hpp"

namespace obryn {
namespace {

// Shared steps of both commands: refuse while the game runs, store and save the choice, then
// write the options of the installed add-ons when there is a game folder and a catalogue.
Answer store_and_apply(const std::shared_ptr<App>& app, const std::function<void(Settings&)>& store) {
  if (auto busy = game_busy_guard(*app); !busy) return std::unexpected(busy.error());
  Settings copy = app->settings.with([&](Settings& s) {
    store(s);
    save_settings(s);
    return clone_settings(s);
  });
  std::optional<std::filesystem::path> game = resolve_game_dir(*app);
  // The catalogue lock stays held until the files are written, so a refresh that replaces the
  // catalogue waits for these edits.
  app->config.with([&](const std::shared_ptr<const LauncherConfig>& config) {
    if (game && config) apply_component_options(*game, config->components, copy);
  });
  return nullptr;
}

}  // namespace

void apply_component_options(const std::filesystem::path& game,
                             const std::vector<Component>& components, const Settings& settings) {
  apply_component_options(game, components, settings.comp_options, settings.comp_values);
}

Answer cmd_set_comp_option(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(comp, args.text("comp"));
  OBRYN_ARG(opt, args.text("opt"));
  OBRYN_ARG(on, args.boolean("on"));
  return store_and_apply(app, [&](Settings& s) { s.comp_options[comp + "." + opt] = on; });
}

Answer cmd_set_comp_value(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(comp, args.text("comp"));
  OBRYN_ARG(opt, args.text("opt"));
  OBRYN_ARG(value, args.text("value"));
  return store_and_apply(app, [&](Settings& s) { s.comp_values[comp + "." + opt] = value; });
}

}  // namespace obryn
