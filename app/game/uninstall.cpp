#include "app/game/uninstall.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app/game/game_dir.hpp"
#include "app/game/off_loop.hpp"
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

// The failure as the player reads it: whether anything went ("Obryn was not removed: " when
// nothing did, "Obryn was only partly removed: " otherwise), the first few parts that failed
// with how many more, and where the player's files went when some were moved aside or kept.
std::string not_removed_text(const std::filesystem::path& game, const RemovalFailure& failure) {
  const RemovalResult& done = failure.done;
  const bool some_went = done.files > 0 || !done.removed.empty() || !done.moved.empty();
  std::string text = some_went ? "Obryn was only partly removed: " : "Obryn was not removed: ";
  text += first_few(failure_lines(failure.failures));
  if (!done.moved.empty())
    text += "; " + std::to_string(done.moved.size()) + " of your own files were moved to " +
            (game / done.moved_to).string();
  if (!done.kept.empty())
    text += "; " + std::to_string(done.kept.size()) +
            " files you changed after an add-on wrote them stay, the files they had replaced are kept in " +
            (game / done.kept.front().where).string();
  return shown_text(text);
}

// The channel forgotten and Steam asked to check the game's files, once the removal went through.
// Anything that stays: the channel and Steam's check wait for the removal that completes, so
// nothing says the mod is gone while it is not.
Answer finish_removal(const std::shared_ptr<App>& app, const std::filesystem::path& game, const Removal& removal) {
  if (!removal) {
    const std::string text = not_removed_text(game, removal.error());
    community_log("uninstall: " + text);
    app->last_error.set(text);
    return std::unexpected(text);
  }
  app->settings.with([](Settings& s) {
    s.channel.reset();
    s.prev_channel.reset();
    save_settings(s);
  });
  if (app->services.opener) (void)app->services.opener->open(kValidateLink);
  nlohmann::json answer = {{"files", removal->files}, {"removed", shown_texts(removal->removed)}};
  // The player's own files found in the mod's folders stay, moved aside: the answer tells which
  // and where.
  if (!removal->moved.empty()) {
    answer["moved"] = shown_texts(removal->moved);
    answer["moved_count"] = removal->moved.size();
    answer["backup"] = shown_text((game / removal->moved_to).string());
    community_log("uninstall: " + std::to_string(removal->moved.size()) + " files of the player's moved to " +
                  removal->moved_to);
  }
  // The player's files changed since an add-on wrote them stay; the answer tells where each copy
  // they had replaced went.
  if (!removal->kept.empty()) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& k : removal->kept)
      kept.push_back({{"path", shown_text(k.path)}, {"where", shown_text((game / k.where).string())}});
    answer["kept"] = std::move(kept);
  }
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
