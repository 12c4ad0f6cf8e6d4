#include "app/game/uninstall.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app/game/game_dir.hpp"
#include "app/game/off_loop.hpp"
#include "app/game/step_account.hpp"
#include "app/status/last_failure.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/removal.hpp"
#include "core/util/community_log.hpp"
#include "core/util/shown_text.hpp"

namespace obryn {
namespace {

// Steam's verification of the game's files puts back what the mod had replaced.
constexpr const char* kValidateLink = "steam://validate/56400";

// The game's own program, fixed: whatever a catalogue names, only this folder is emptied.
bool holds_game_program(const std::filesystem::path& game) {
  struct stat st {};
  return ::stat((game / "DOW2.exe").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names the folder the player's files are moved aside to.
std::uint64_t unix_seconds(const App& app) {
  const Clock& clock = app.services.clock ? *app.services.clock : *system_clock();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::vector<std::string> addon_ids(const std::shared_ptr<App>& app) {
  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  std::vector<std::string> ids;
  if (!config) return ids;
  for (const auto& c : config->components) ids.push_back(c.id);
  return ids;
}

// Each part that failed or stayed: "add-on {id} could not be taken out ({why})" for an add-on,
// otherwise its own text ("{path}: {what failed}: {reason}").
std::vector<std::string> failure_lines(const std::vector<TakeOutFailure>& failures) {
  std::vector<std::string> lines;
  for (const auto& f : failures) {
    lines.push_back(f.id.empty() ? f.error.text
                                 : "add-on " + f.id + " could not be taken out (" + f.error.display() + ")");
  }
  return lines;
}

// Whether anything of the mod went or moved: the removal is then "only partly" done. A newer
// file of the player's kept, its old copy moved aside, is told on its own: it is no part of the
// mod that went.
bool some_went(const RemovalResult& done) {
  return done.files > 0 || !done.removed.empty() || !done.moved.empty();
}

// The failure in the back end's words, for the log and the notice's Details: whether anything
// went ("Obryn was not removed: " when nothing did, "Obryn was only partly removed: " otherwise),
// the first few parts that failed with how many more, and where the player's files went.
std::string not_removed_text(const std::filesystem::path& game, const RemovalFailure& failure) {
  const RemovalResult& done = failure.done;
  std::string text = some_went(done) ? "Obryn was only partly removed: " : "Obryn was not removed: ";
  text += first_few(failure_lines(failure.failures));
  if (done.files > 0) text += "; " + std::to_string(done.files) + " files went";
  if (!done.moved.empty())
    text += "; " + std::to_string(done.moved.size()) + " of your own files were moved to " +
            (game / done.moved_to).string();
  for (const auto& k : done.kept)
    text += "; " + k.path + " changed after an add-on wrote it and " +
            (k.moved_to.empty() ? std::string("stays") : "was moved to " + (game / k.moved_to).string()) +
            ", the file it had replaced is kept in " + (game / k.where).string();
  return shown_text(text);
}

// The failure as the page words it: kind "removal", with the account of what was done before or
// beside it and what stayed.
Failure not_removed(const std::filesystem::path& game, const RemovalFailure& failure) {
  nlohmann::json facts = removal_account(game, failure.done);
  facts["partly"] = some_went(failure.done);
  std::vector<TakeOutFailure> shown(failure.failures.begin(),
                                    failure.failures.begin() + std::min(failure.failures.size(), kNamesListed));
  facts["stayed"] = stayed_json(shown);
  facts["stayed_count"] = failure.failures.size();
  return Failure("removal", std::move(facts), not_removed_text(game, failure));
}

// The channel forgotten and Steam asked to check the game's files, once the removal went through.
// Anything that stays: the channel and Steam's check wait for the removal that completes, so
// nothing says the mod is gone while it is not.
Answer finish_removal(const std::shared_ptr<App>& app, const std::filesystem::path& game, const Removal& removal) {
  if (!removal) {
    Failure failure = not_removed(game, removal.error());
    // The footer words the failure from its facts, as the notice does; the text goes to the log.
    set_last_failure(*app, failure.text, failure);
    return std::unexpected(std::move(failure));
  }
  app->settings.with([](Settings& s) {
    s.channel.reset();
    s.prev_channel.reset();
    save_settings(s);
  });
  if (app->services.opener) (void)app->services.opener->open(kValidateLink);
  nlohmann::json answer = removal_account(game, *removal);
  if (!removal->moved.empty())
    community_log("uninstall: " + std::to_string(removal->moved.size()) + " files of the player's moved to " +
                  removal->moved_to);
  return answer;
}

}  // namespace

void cmd_uninstall_obryn(const std::shared_ptr<App>& app, const Args&, std::shared_ptr<Reply> reply) {
  if (auto guard = game_busy_guard(*app); !guard) return reply->reject(guard.error());
  // Marked as the update job marks itself, for the whole removal: no job, Play or second removal
  // begins while the files go.
  if (app->busy.exchange(true)) return reply->reject("files are being updated, wait a few seconds");
  auto refuse = [&](const std::string& text) {
    app->busy.store(false);
    reply->reject(text);
  };
  auto game = resolve_game_dir(*app);
  if (!game) return refuse("game folder not found");
  if (!holds_game_program(*game)) return refuse("this is not the game folder");

  // The take-outs copy the player's files back and flush them: off the event loop.
  off_loop<Removal>(
      *app,
      [app, game = *game, ids = addon_ids(app), secs = unix_seconds(*app)]() -> Removal {
        try {
          return remove_mod(game, ids, secs, *app->services.disk);
        } catch (const std::exception& e) {
          return std::unexpected(RemovalFailure{{TakeOutFailure{{}, UpdateError::other(e.what())}}, {}});
        }
      },
      [app, reply, game = *game](Removal removal) {
        app->busy.store(false);
        settle_with(*reply, "uninstall_obryn", [&]() -> Answer { return finish_removal(app, game, removal); });
      });
}

}  // namespace obryn
