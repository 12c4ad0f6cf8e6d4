#pragma once
// The update job: brings the game folder in line with the catalogue on a thread of its own,
// one job at a time (guarded by App::busy), and reports through the `net`, `progress` and
// `update_done` events.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "core/catalogue/records.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/update_error.hpp"
#include "core/update/progress.hpp"
#include "core/update/state.hpp"

namespace obryn {

// Everything the job's thread needs; built by start_update and owned by the thread.
struct UpdateJob {
  Settings settings;                  // a copy taken at the start
  LauncherConfig catalogue;           // a copy taken at the start
  InstallTarget target;               // the game files' state ("state.json")
  net::MirrorList mirrors;            // carries the job's cancel flag and the `net` logger
  std::string target_version;
  std::string channel;
  std::filesystem::path game_folder;
  bool components_only = false;
  bool repair = false;
  std::shared_ptr<App> app;
  // Told about a failing preferred mirror; the reachability registry in production.
  std::function<void(const std::string&)> mark_lost;
};

// The only progress throttle state of a job: when the last report went out, and its phase.
struct ProgressThrottle {
  std::chrono::steady_clock::time_point last_sent;
  std::string last_phase;
};

// Reports closer than this to the last sent one are dropped, unless they are "done" or their
// phase differs from the last sent one's.
inline constexpr std::chrono::nanoseconds kProgressInterval{120'000'001};

// Sends `record` as `progress` unless it comes too soon after the last sent one of its phase;
// answers whether it went out.
bool emit_progress(ProgressThrottle& throttle, const App& app, const ProgressRecord& record);

// The `update_done` payloads; both tell the player's newer files the take-outs left standing
// (`kept`, each with where the copy it had replaced went, below `game`) and the files a move aside
// left where they were (`not_moved`), when there are any.
nlohmann::json update_done_json(const UpdateSummary& summary, const std::filesystem::path& game = {});
nlohmann::json update_done_json(const UpdateError& error, const UpdateSummary& done = {},
                                const std::filesystem::path& game = {});

// The checks and the start; answers nothing once the job runs, or the refusal text.
std::expected<void, std::string> start_update(const std::shared_ptr<App>& app, bool repair,
                                              std::optional<bool> components_only);

// The body of the job's thread; ends by emitting `update_done`.
void update_job(UpdateJob job);

}  // namespace obryn
