#include "app/update/update_commands.hpp"

#include "app/game/game_dir.hpp"
#include "app/settings/settings.hpp"
#include "app/status/status_record.hpp"
#include "app/update/update_job.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/state.hpp"

namespace obryn {

namespace {

Answer started(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return nullptr;
}

}  // namespace

Answer cmd_start_update(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(repair, args.boolean("repair"));
  OBRYN_ARG(components_only, args.optional_boolean("componentsOnly"));
  return started(start_update(app, repair, components_only));
}

Answer cmd_switch_to(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(id, args.text("id"));
  if (app->busy.load()) return std::unexpected("already running");
  // Asked before the channel is saved, so that this refusal leaves the player's choice as it was.
  if (auto guard = game_busy_guard(*app); !guard) return std::unexpected(guard.error());

  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  static const LauncherConfig kEmpty;
  const LauncherConfig& catalogue = config ? *config : kEmpty;
  auto game = resolve_game_dir(*app);
  // What the page shows: a record that cannot be read shows as nothing installed.
  State state = game ? read_state_checked(game_target(*game)).value_or(State{}) : State{};
  std::string current = effective_channel(*app, catalogue.channels, state.channel);

  app->settings.with([&](Settings& s) {
    // Coming back is offered only from an installed channel to another one.
    if (!state.version.empty() && current != id) s.prev_channel = current;
    s.channel = id;
    save_settings(s);
  });
  return started(start_update(app, false, std::nullopt));
}

Answer cmd_set_component(const std::shared_ptr<App>& app, const Args& args) {
  OBRYN_ARG(id, args.text("id"));
  OBRYN_ARG(on, args.boolean("on"));
  if (auto guard = game_busy_guard(*app); !guard) return std::unexpected(guard.error());
  app->settings.with([&](Settings& s) {
    s.components[id] = on;
    save_settings(s);
  });
  return nullptr;
}

Answer cmd_cancel_update(const std::shared_ptr<App>& app, const Args&) {
  app->update_cancel.with([](const CancelFlag& flag) {
    if (flag) flag->store(true);
  });
  return nullptr;
}

}  // namespace obryn
