#include "app/update/update_job.hpp"

#include "app/status/last_failure.hpp"
#include <exception>
#include <utility>

#include "app/catalogue/net_lines.hpp"
#include "app/game/game_dir.hpp"
#include "app/process_state.hpp"
#include "app/reach/reach_hooks.hpp"
#include "app/status/status_record.hpp"
#include "app/update/cost_plan.hpp"
#include "core/update/keeper_runs.hpp"
#include "app/update/comp_options.hpp"
#include "core/fs/game_dir.hpp"
#include "core/lan/client.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/keepers.hpp"
#include "core/update/removal.hpp"
#include "core/update/load_manifest.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/injected_record.hpp"
#include "core/update/run.hpp"
#include "app/runtime/main_loop.hpp"

namespace obryn {

namespace {

// Neighbours on the LAN as a source of whole files (the run asks only for large ones).
LanSource lan_source(std::shared_ptr<ProcessState> process) {
  return [process](const PendingFile& pending, const std::filesystem::path& temp, const std::atomic<bool>* cancel,
                   const CopyProgress& received) {
    if (!process->lan_sharing->load()) return false;
    LanClientOptions options;
    options.cancel = cancel;
    options.received = received;
    options.sharing = process->lan_sharing;
    options.cache = &process->lan_peers;
    return lan_fetch_blob(pending.file.sha256, pending.file.size, temp, options);
  };
}

class JobRunner {
 public:
  explicit JobRunner(UpdateJob& job) : job_(job) {
    const Clock& clock = job.app->services.clock ? *job.app->services.clock : *system_clock();
    // The first report of the job always goes out.
    throttle_.last_sent = clock.steady_now() - std::chrono::seconds(1);
    limit_ = cache_limit_bytes(job.settings);
    progress_ = [this](const ProgressRecord& record) { return emit_progress(throttle_, *job_.app, record); };
  }

  // The summary counts every file the job placed or took out of the game folder, the add-ons'
  // included, and every byte it downloaded.
  std::expected<UpdateSummary, UpdateError> run() {
    if (!job_.components_only) {
      auto manifest = load_manifest(job_.game_folder, job_.mirrors, job_.target_version);
      if (!manifest) return std::unexpected(manifest.error());
      auto ran = run_update(job_.target, job_.mirrors, *manifest,
                            UpdateOptions{job_.channel, limit_, job_.repair}, progress_,
                            lan_source(job_.app->services.process), disk_);
      if (!ran) return std::unexpected(ran.error());
      tally_ += *ran;
      // The mod is whole again after a removal that stopped part-way.
      if (auto error = clear_removal_mark(job_.game_folder, disk_))
        return std::unexpected(UpdateError::disk(".obryn_launcher/removal-unfinished: cannot be deleted: " + error.message()));
    }
    // A record of the game files that cannot be read is no sign that nothing is installed.
    auto game = GameDir::open(job_.game_folder);
    if (!game) return std::unexpected(UpdateError::disk(job_.game_folder, game.error()));
    auto installed = read_state_checked(*game, job_.target, disk_);
    if (!installed) return std::unexpected(unreadable_state(job_.target, installed.error()));
    if (installed->version.empty()) return tally_;
    // What a cut earlier try left of its launch configuration rewrite is seen to first.
    if (auto settled = settle_launch_configs(*game, disk_); !settled) return std::unexpected(settled.error());

    const auto& components = job_.catalogue.components;
    const std::vector<AddonFacts> addons = addon_facts_of(components);
    // The files of those that stay go back before the take-outs, so that a run that fails leaves
    // every record for the next job; what new versions leave behind is checked after them.
    // Each check decides from a reading of its own moment: a run writes records an earlier
    // reading does not see. What cannot be read is the job's answer, never "nothing to keep".
    auto before_going = AddonReading::take(*game, disk_);
    if (!before_going) return std::unexpected(before_going.error());
    const auto going = addons_a_sync_takes_out(*before_going, addons, job_.settings.components);
    const auto versions = catalogue_versions(components);
    auto runs = keepers_before_going(*before_going, going);
    if (!runs) return std::unexpected(runs.error());
    if (auto kept = put_back_keepers(install_run(), *runs, PutBackScope{going, versions}); !kept)
      return std::unexpected(kept.error().error);
    auto before_takeouts = AddonReading::take(*game, disk_);
    if (!before_takeouts) return std::unexpected(before_takeouts.error());
    const SharedPaths shared = shared_paths(*before_takeouts);
    const MoveContext old_copies = prepare_game_folder(job_.game_folder, addons, unix_seconds(), disk_);
    tally_.removed += old_copies.moved.size();
    tally_.not_moved.insert(tally_.not_moved.end(), old_copies.failed.begin(), old_copies.failed.end());
    auto left_over = remove_dll_leftovers(*before_takeouts, addons);
    if (!left_over) return std::unexpected(left_over.error());
    tally_.removed += left_over->size();
    std::vector<TakeOutFailure> stuck;
    tally_.removed += retire_obsolete_addons(job_.game_folder, addons, &stuck, disk_, &tally_.kept).size();
    if (!stuck.empty()) return std::unexpected(stuck.front().error);

    for (const auto& component : components) {
      if (auto synced = sync_addon(component); !synced) return std::unexpected(synced.error());
    }
    // Every add-on not wanted is out by now: those with a record stay.
    auto after_sync = AddonReading::take(*game, disk_);
    if (!after_sync) return std::unexpected(after_sync.error());
    auto left = keepers_to_run(*after_sync, shared);
    if (!left) return std::unexpected(left.error());
    if (auto kept = put_back_keepers(install_run(), *left, PutBackScope{{}, versions}); !kept)
      return std::unexpected(kept.error().error);
    apply_component_options(job_.game_folder, components, job_.settings);
    return tally_;
  }

 // What the job did so far, also when it stopped part-way.
  const UpdateSummary& summary() const { return tally_; }

 private:
  std::expected<void, UpdateError> sync_addon(const Component& component) {
    const auto& game = job_.game_folder;
    // An id without a single usable character has no state file of its own to keep.
    auto target = component_target(game, component.id);
    if (!target) return {};
    const bool wanted = component_wanted(game, addon_facts(component), job_.settings.components);

    // The launch configurations inject a library only while a record names it: it goes from
    // them before the add-on's record goes, and comes in only once the add-on is in place.
    auto inject = [&](bool on) -> std::expected<void, UpdateError> {
      if (component.inject.empty()) return {};
      auto dir = GameDir::open(game);
      if (!dir) return std::unexpected(UpdateError::disk(game, dir.error()));
      auto changed = set_injected_recorded(*dir, component.inject, on, disk_);
      if (!changed) return std::unexpected(changed.error());
      return {};
    };
    if (wanted) {
      if (auto ran = run_addon(install_run(), component.id, component.version); !ran) return ran;
      return inject(true);
    }
    if (auto out = inject(false); !out) return out;
    // Also after a cut first install, which recorded files but no version.
    auto out = take_out_addon(game, component.id, disk_);
    const TakenOut& done = out ? *out : out.error().done;
    tally_.removed += done.taken.size();
    tally_.kept.insert(tally_.kept.end(), done.kept.begin(), done.kept.end());
    if (!out) return std::unexpected(out.error());
    return {};
  }

  // Names the folder the old copies are moved aside to.
  std::uint64_t unix_seconds() const {
    const Clock& clock = job_.app->services.clock ? *job_.app->services.clock : *system_clock();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  }

  InstallRun install_run() {
    return InstallRun{job_.game_folder, job_.mirrors, limit_, progress_, lan_source(job_.app->services.process), &disk_,
                      &tally_};
  }

  UpdateJob& job_;
  Disk& disk_ = *job_.app->services.disk;
  ProgressThrottle throttle_;
  std::uint64_t limit_ = 0;
  ProgressFn progress_;
  UpdateSummary tally_;
};

}  // namespace

void update_job(UpdateJob job) {
  const std::shared_ptr<App>& app = job.app;
  emit_net_text(*app, "start");

  std::expected<UpdateSummary, UpdateError> result;
  // What the job did before it stopped, told with its failure.
  UpdateSummary done;
  try {
    JobRunner runner(job);
    result = runner.run();
    done = runner.summary();
  } catch (const std::exception& e) {
    // Whatever went wrong, the job still ends: busy is cleared and the page told.
    result = std::unexpected(UpdateError::other(e.what()));
  }

  update_plan(*app);
  if (result) set_last_mirror(*app, net::current_mirror(job.mirrors));
  const bool cancelled = job.mirrors.cancel && job.mirrors.cancel->load();
  if (!cancelled) net::demote_first_mirror(job.mirrors, result.has_value(), job.mark_lost);
  app->busy.store(false);
  if (!result) set_last_failure(*app, result.error().display(), failure_of(result.error()));
  try {
    app->emit("update_done", result ? update_done_json(*result, job.game_folder)
                                    : update_done_json(result.error(), done, job.game_folder));
  } catch (const std::exception&) {
    // Nobody hears the outcome; get_status still shows it.
  }
}

std::expected<void, std::string> start_update(const std::shared_ptr<App>& app, bool repair,
                                              std::optional<bool> components_only) {
  if (auto guard = game_busy_guard(*app); !guard) return std::unexpected(guard.error());
  if (app->busy.exchange(true)) return std::unexpected("already running");

  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  if (!config) {
    app->busy.store(false);
    return std::unexpected("no connection to the update server yet");
  }
  auto game = resolve_game_dir(*app);
  if (!game) {
    app->busy.store(false);
    return std::unexpected("game folder not found");
  }

  InstallTarget target = game_target(*game);
  // Only the channel's choice: the run itself fails on a record it cannot read.
  State state = read_state_checked(target).value_or(State{});
  std::string channel = effective_channel(*app, config->channels, state.channel);
  std::string target_version;
  for (const auto& c : config->channels) {
    if (c.id == channel) {
      target_version = c.version;
      break;
    }
  }

  Settings settings = app->settings.copy();
  net::MirrorList mirrors = app_mirror_list(*app, settings.extra_mirror, config.get());
  app->update_cancel.set(mirrors.cancel);
  mirrors.logger = emit_net_line(app);
  app->last_error.set(std::string());

  UpdateJob job{
      .settings = std::move(settings),
      .catalogue = *config,
      .target = std::move(target),
      .mirrors = std::move(mirrors),
      .target_version = std::move(target_version),
      .channel = std::move(channel),
      .game_folder = *game,
      .components_only = components_only.value_or(false),
      .repair = repair,
      .app = app,
      .mark_lost = mirror_lost_reporter(*app),
  };
  auto owned = std::make_shared<UpdateJob>(std::move(job));
  std::function<void()> body = [owned] { update_job(std::move(*owned)); };
  app->services.tasks->spawn(std::move(body));
  return {};
}

}  // namespace obryn
