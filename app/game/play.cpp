#include "app/game/play.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>

#include "app/game/game_dir.hpp"
#include "app/game/game_start.hpp"
#include "app/game/game_watch.hpp"
#include "app/game/guard_put_back.hpp"
#include "app/game/key_file_writes.hpp"
#include "app/game/launch_guard.hpp"
#include "app/game/step_account.hpp"
#include "app/game/launch_watch.hpp"
#include "app/game/off_loop.hpp"
#include "app/game/steam_start.hpp"
#include "app/process_state.hpp"
#include "core/catalogue/records.hpp"
#include "core/game/steam.hpp"
#include "core/hotkeys/key_files.hpp"
#include "core/hotkeys/keydefaults_writer.hpp"
#include "core/proc/child_process.hpp"
#include "core/proc/game_process.hpp"
#include "core/proton/proton_command.hpp"
#include "core/update/state.hpp"
#include "core/util/community_log.hpp"
#include "core/util/shown_text.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/file_helpers.hpp"

namespace obryn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultExe = "Obryn.exe";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string replace_game(std::string text, std::string_view game) {
  constexpr std::string_view kToken = "{game}";
  for (std::size_t pos = text.find(kToken); pos != std::string::npos;
       pos = text.find(kToken, pos + game.size())) {
    text.replace(pos, kToken.size(), game);
  }
  return text;
}

// The channel's own executable when the installed version is that channel's current one.
std::string executable_name(const LauncherConfig& config, const State& installed) {
  for (const auto& channel : config.channels) {
    if (channel.id != installed.channel || channel.version != installed.version || channel.exe.empty()) {
      continue;
    }
    // The name becomes a path inside the game folder: one plain file name only.
    if (is_plain_name(channel.exe)) return channel.exe;
    community_log("launch: the catalogue's executable " + channel.exe + " is not a file name - " +
                  std::string(kDefaultExe));
    break;
  }
  return std::string(kDefaultExe);
}

using Started = std::expected<void, std::string>;

Started command_route(App& app, const LaunchCmd& launch, const std::string& game) {
  ChildSpec spec;
  spec.argv.push_back(replace_game(launch.program, game));
  for (const auto& arg : launch.args) spec.argv.push_back(replace_game(arg, game));
  spec.env = app.services.launch.environment;
  spec.cwd = game;
  auto child = start_child(spec, app.services.launch.search_path);
  if (!child) return std::unexpected("cannot start " + spec.argv.front() + ": " + child.error());
  child->detach();
  return {};
}

// The game's executable through Proton, chosen before Steam is waited for.
struct ProtonStart {
  ProtonRun run;
  fs::path exe;
  std::string exe_name;
};

using Hold = std::shared_ptr<GameStartHold>;

bool game_seen_now(App& app) {
  return app.services.launch.queries ? is_game_running(*app.services.launch.queries) : is_game_running();
}

// The catalogue's command reports nothing about the game: the start stays under way until the
// game watcher sees the game, or for `kLaunchCommandWait`, whose end is said. Ending a start the
// game ended already changes nothing.
void wait_for_game(const std::shared_ptr<App>& app, Hold hold) {
  app->services.clock->call_after(kLaunchCommandWait, [hold = std::move(hold)] { hold->lapse(); });
}

// Once Steam runs (or the wait for it is over).
Started proton_route(const std::shared_ptr<App>& app_ptr, const fs::path& game, const ProtonStart& start,
                     const Hold& hold) {
  App& app = *app_ptr;
  const ProtonRun& run = start.run;
  community_log("launch: " + run.proton.string() + " run " + start.exe.string() + " (prefix " +
                run.compat_data.string() + ", runtime " +
                (run.runtime ? run.runtime->string() : std::string("none")) + ")");
  const fs::path log_path = config_dir() / "proton.log";
  const ProtonCommand cmd = proton_command(run, start.exe, game, app.services.launch.environment);

  // A link planted in place of the log must not make us truncate whatever it points to.
  Fd out(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  Fd err(out.get() >= 0 ? ::fcntl(out.get(), F_DUPFD_CLOEXEC, 0) : -1);
  const bool redirect = out.get() >= 0 && err.get() >= 0;

  ChildSpec spec;
  spec.argv.push_back(cmd.program.string());
  spec.argv.insert(spec.argv.end(), cmd.args.begin(), cmd.args.end());
  spec.env = cmd.env;
  spec.cwd = cmd.cwd;
  if (redirect) {
    spec.stdout_fd = out.get();
    spec.stderr_fd = err.get();
  }
  auto child = start_child(spec, app.services.launch.search_path);
  if (!child) {
    hold->end();
    return std::unexpected("cannot start " + start.exe_name + " through Proton: " + child.error());
  }
  // When Proton ends the game is asked for at once, so that a game that closed is not shown as
  // running beside the verdict until the watcher's next look.
  start_launch_watch(*app.services.tasks, log_path, std::move(*child), app.services.clock, app.services.events,
                     [app_ptr, hold] {
                       game_watch_step(*app_ptr, [&] { return game_seen_now(*app_ptr); });
                       hold->end();
                     });
  return {};
}

// Why the start goes through the catalogue's command after all: logged, and said if the game is
// then not seen.
void note_command_fallback(GameStartHold& hold, const std::string& why, nlohmann::json cause) {
  const std::string line = why + " - steam -applaunch";
  community_log("launch: " + line);
  hold.note(line, std::move(cause));
}

// The Proton start when the catalogue asks for Steam's "-applaunch" and Proton can run the
// executable; none for the catalogue's own command (the reason for falling back is logged).
// A record that cannot be read is the answer, naming it: which program starts depends on it.
std::expected<std::optional<ProtonStart>, std::string> choose_proton(App& app, GameStartHold& hold, const fs::path& game,
                                                                     const LauncherConfig& config) {
  const LaunchCmd& launch = config.launch.linux;
  const bool applaunch = launch.program == "steam" &&
                         std::find(launch.args.begin(), launch.args.end(), "-applaunch") != launch.args.end();
  if (!applaunch) return std::nullopt;

  const InstallTarget mod = game_target(game);
  auto installed = read_state_checked(mod, *app.services.disk);
  if (!installed) return std::unexpected(unreadable_state(mod, installed.error()).display());
  const std::string exe_name = executable_name(config, *installed);
  auto run = resolve_proton(app.services.steam, game, config.game.steam_appid,
                            app.services.launch.system_compat_tools);
  if (!run) {
    note_command_fallback(hold, "no Proton run (" + run.error() + ")", {{"cause", "no_proton"}});
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_regular_file(game / exe_name, ec)) {
    note_command_fallback(hold, exe_name + " not in the game folder", {{"cause", "exe_missing"}, {"exe", exe_name}});
    return std::nullopt;
  }
  return ProtonStart{std::move(*run), game / exe_name, exe_name};
}

// Steam can take up to 25 s to come up. The wait goes to the task pool so the window keeps
// answering, and `then` comes back to the loop; the start stays marked all the while.
void after_steam(const std::shared_ptr<App>& app, std::function<void()> then) {
  const std::shared_ptr<MainLoop> loop = app->services.main_loop;
  const std::shared_ptr<TaskPool> tasks = app->services.tasks;
  if (!loop || !tasks) {  // nowhere to hand the wait: it stays with the caller
    start_steam(app->services.launch, *app->services.clock);
    then();
    return;
  }
  tasks->spawn([app, loop, then = std::move(then)] {
    try {
      start_steam(app->services.launch, *app->services.clock);
    } catch (const std::exception&) {
      // The start goes on as after a wait that never saw Steam.
    }
    loop->post([then] { then(); });
  });
}

Answer answered(const Started& started, const nlohmann::json& answer) {
  if (!started) return std::unexpected(started.error());
  return answer;
}

std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

// A game patch brings a newer _keydefaults.lua; the player's bindings are then laid over it
// again so the game does not start with stale keys.
void rebuild_key_bindings(App& app) {
  app.settings.with([&](Settings& s) {
    if (s.hotkeys.empty()) return;
    const auto folder = key_settings_dir(app.services.steam);
    if (!folder) return;
    const auto defaults = modified(*folder / "_keydefaults.lua");
    if (!defaults) return;
    const auto own = modified(*folder / "keydefaults.lua");
    if (own && *own >= *defaults) return;
    (void)write_keydefaults(app.services.steam, s.hotkeys);
  });
}

// The game starts with the bindings of every save and reset pressed before Play: the key
// rebuild joins their line, and `then` (the start) comes back to the loop once they have all
// landed. Saves pressed from now on wait behind it, and the start under way refuses them.
void after_key_writes(const std::shared_ptr<App>& app, const std::shared_ptr<Reply>& reply,
                      std::function<void()> then) {
  const std::shared_ptr<MainLoop> loop = app->services.main_loop;
  app->services.process->key_file_writes->push(
      app->services.tasks,
      {[app, loop, then = std::move(then)]() mutable {
         try {
           rebuild_key_bindings(*app);
         } catch (...) {
           // The game starts with the key file as it is.
         }
         if (loop) {
           loop->post(std::move(then));
         } else {
           then();
         }
       },
       [reply](const std::string& why) { reply->reject("play: " + why); }});
}

// Through Proton once Steam runs, else by the catalogue's command; answers `reply`.
void start_game(const std::shared_ptr<App>& app, const std::shared_ptr<Reply>& reply, const Hold& hold,
                const fs::path& game, const LauncherConfig& config, const nlohmann::json& answer) {
  auto chosen = choose_proton(*app, *hold, game, config);
  if (!chosen) {
    community_log("launch: " + chosen.error());
    hold->end();
    return reply->reject(chosen.error());
  }
  auto& proton = *chosen;
  if (!proton) {
    const std::string game_text = utf8_lossy(game.native());
    return settle_with(*reply, "play", [&] {
      const Started started = command_route(*app, config.launch.linux, game_text);
      if (started) wait_for_game(app, hold);
      else hold->end();
      return answered(started, answer);
    });
  }
  after_steam(app, [app, reply, hold, game, start = std::move(*proton), answer] {
    settle_with(*reply, "play", [&] { return answered(proton_route(app, game, start, hold), answer); });
  });
}

// The game folder made ready for the start: the put-back, then the guard. Off the event loop:
// both copy and flush the player's files, hash shared ones and may fetch. Answers Play's answer.
Answer ready_game_folder(const std::shared_ptr<App>& app, const fs::path& game, const LauncherConfig& config,
                         const std::vector<AddonFacts>& addons) {
  try {
    // The game never starts with a file of an install that went: the keeper's file is put back
    // before the guard takes anything out, so a run that fails leaves all as it was for the next
    // press.
    if (auto kept = put_back_before_guard(app, game, config, addons); !kept) return std::unexpected(kept.error());
    const GuardResult guard = launch_guard(*app, game, addons);
    // A record or listing the guard could not read: the game does not start past it.
    for (const auto& failed : guard.stuck) {
      if (!failed.id.empty()) continue;
      const std::string text = failed.error.display();
      community_log("launch: " + text);
      return std::unexpected(text);
    }
    std::vector<std::string> stuck;
    for (const auto& failed : guard.stuck) {
      community_log("launch: " + failed.id + " could not be taken out - " + failed.error.display());
      if (!failed.id.empty()) stuck.push_back(failed.id);
    }
    nlohmann::json answer = {{"loader", guard.loader}, {"off", guard.off}};
    // Only when an add-on could not be taken out: the page names it.
    if (!stuck.empty()) answer["stuck"] = stuck;
    // The player's newer files a take-out left standing, and the files a move aside left where
    // they were: the page tells each.
    if (!guard.kept.empty()) answer["kept"] = kept_json(game, guard.kept);
    for (const auto& n : guard.not_moved) community_log("launch: " + n.path + ": cannot be moved aside: " + n.error.message());
    if (!guard.not_moved.empty()) answer["not_moved"] = not_moved_json(guard.not_moved);
    if (!guard.moved_to.empty()) answer["moved_to"] = shown_text((game / guard.moved_to).string());
    return answer;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("play: ") + e.what());
  }
}

}  // namespace

void cmd_play(const std::shared_ptr<App>& app, const Args&, std::shared_ptr<Reply> reply) {
  if (app->busy.load()) return reply->reject("files are being updated, wait a few seconds");
  if (app->game_running.load() || app->game_starting.load()) {
    return reply->reject(std::string(kGameAlreadyRunningText));
  }
  const auto game = resolve_game_dir(*app);
  if (!game) return reply->reject("game folder not found");
  // Whatever the record says, a mod partly removed would start as the plain game or not at all.
  if (removal_unfinished(*game))
    return reply->reject(Failure("removal_unfinished", nlohmann::json::object(),
                                 "Obryn is only partly removed: finish the removal or repair it first"));
  // Whatever way the start goes, its mark goes with the last holder of this.
  const Hold hold = std::make_shared<GameStartHold>(app, begin_game_start(*app));

  // Without a catalogue the built-in records stand: no channels, no add-ons.
  std::shared_ptr<const LauncherConfig> held = app->config.copy();
  const std::shared_ptr<const LauncherConfig> config = held ? held : std::make_shared<const LauncherConfig>();
  const std::vector<AddonFacts> addons = addon_facts_of(config->components);
  // The file work goes to the task pool, so the window keeps answering however large the
  // player's files the take-outs copy back; the start is under way all the while, so no update
  // job, add-on change or removal begins meanwhile.
  off_loop<Answer>(
      *app, [app, game = *game, config, addons] { return ready_game_folder(app, game, *config, addons); },
      [app, reply, hold, game = *game, config](Answer guarded) {
        if (!guarded) {
          hold->end();
          return reply->reject(guarded.error());
        }
        after_key_writes(app, reply, [app, reply, hold, game, config, answer = std::move(*guarded)] {
          start_game(app, reply, hold, game, *config, answer);
        });
      });
}

}  // namespace obryn
