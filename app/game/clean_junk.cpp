/*
 * Runs the game-folder clean-up. cmd_clean_junk refuses while the game runs or starts, claims
 * `busy`, resolves the folder, and takes a snapshot of the add-on facts, component choices and
 * current time. It then runs clean_game_folder off the event loop. answer_of turns the result into
 * the account object or a failure, and the completion clears `busy` before settling the reply.
 */
#include "app/game/clean_junk.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "app/game/game_dir.hpp"
#include "app/game/off_loop.hpp"
#include "app/game/step_account.hpp"
#include "core/catalogue/records.hpp"
#include "core/update/junk.hpp"
#include "core/util/community_log.hpp"
#include "core/util/shown_text.hpp"

namespace obryn {
namespace {

using CleanUp = std::expected<JunkResult, UpdateError>;

std::uint64_t unix_seconds(const Clock& clock) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  // A clock before the epoch gives 0 instead of wrapping to a huge unsigned value.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Answer answer_of(const CleanUp& done) {
  if (!done) return std::unexpected(shown_text(done.error().display()));
  nlohmann::json account = {{"backup", shown_text(done->backup)},
                            {"moved", shown_texts(done->moved)},
                            {"moved_count", done->moved.size()},
                            {"uninjected", shown_texts(done->uninjected)}};
  if (!done->stayed.empty()) {
    // The player asked for these to go: the clean-up is not done, and says what went, what stays
    // and why.
    std::string text = "The clean-up could not finish: " + first_few(done->stayed);
    if (!done->moved.empty())
      text += "; " + std::to_string(done->moved.size()) + " files were moved to " + done->backup;
    text = shown_text(text);
    community_log("clean-up: " + text);
    std::vector<NotMoved> shown(done->not_moved.begin(),
                                done->not_moved.begin() + std::min(done->not_moved.size(), kNamesListed));
    account["not_moved"] = not_moved_json(shown);
    account["stayed_count"] = done->stayed.size();
    return std::unexpected(Failure("cleanup", std::move(account), std::move(text)));
  }
  return account;
}

}  // namespace

void cmd_clean_junk(const std::shared_ptr<App>& app, const Args&, std::shared_ptr<Reply> reply) {
  // The game guard runs first, so `busy` is never claimed while the game runs or starts.
  if (auto guard = game_busy_guard(*app); !guard) return reply->reject(guard.error());
  // Marked as the update job marks itself while the files move: no job, removal or Play begins
  // meanwhile.
  if (app->busy.exchange(true)) return reply->reject("files are being updated, wait a few seconds");
  auto game = resolve_game_dir(*app);
  if (!game) {
    // This early return is the one exit before the task that must release `busy` itself.
    app->busy.store(false);
    return reply->reject("game folder not found");
  }

  std::shared_ptr<const LauncherConfig> config = app->config.copy();
  // With no configuration, no add-on facts are passed.
  std::vector<AddonFacts> addons = config ? addon_facts_of(config->components) : std::vector<AddonFacts>{};
  std::map<std::string, bool> choices = app->settings.with([](const Settings& s) { return s.components; });
  const std::uint64_t secs = unix_seconds(app->services.clock ? *app->services.clock : *system_clock());

  // Thousands of stray files move one rename each, and the answer names each: both off the
  // event loop.
  off_loop<Answer>(
      *app,
      [app, game = *game, addons = std::move(addons), choices = std::move(choices), secs]() -> Answer {
        try {
          // Exceptions become error text, so the completion still runs and `busy` is released.
          return answer_of(clean_game_folder(game, addons, choices, secs, *app->services.disk));
        } catch (const std::exception& e) {
          return std::unexpected(shown_text(UpdateError::other(e.what()).display()));
        }
      },
      [app, reply](Answer answer) {
        app->busy.store(false);
        settle_with(*reply, "clean_junk", [&]() -> Answer { return std::move(answer); });
      });
}

}  // namespace obryn
