#include <exception>

#include "app/status/last_failure.hpp"
#include "app/update/update_job.hpp"

#include "app/game/step_account.hpp"

namespace obryn {

bool emit_progress(ProgressThrottle& throttle, const App& app, const ProgressRecord& record) {
  const Clock& clock = app.services.clock ? *app.services.clock : *system_clock();
  // A new phase always reaches the page: the page words its line by the phase, and a dropped
  // first report of a phase would leave the old line standing until the next report passes.
  // Each "done" goes through too: it closes a run, and a run may have nothing else to say.
  const bool pass_anyway = record.phase == "done" || record.phase != throttle.last_phase;
  if (!pass_anyway && clock.steady_now() - throttle.last_sent < kProgressInterval) return false;
  try {
    if (app.services.events) {
      app.services.events->emit_ordered("progress", nlohmann::ordered_json::parse(progress_json(record)));
    }
  } catch (const std::exception&) {
    // The page misses one report; the run goes on.
  }
  throttle.last_sent = clock.steady_now();
  throttle.last_phase = record.phase;
  return true;
}

namespace {

// What the job did with the player's files beside its own work, told on the page in either end.
void tell_aside(nlohmann::json& out, const UpdateSummary& s, const std::filesystem::path& game) {
  if (!s.kept.empty()) out["kept"] = kept_json(game, s.kept);
  if (!s.not_moved.empty()) out["not_moved"] = not_moved_json(s.not_moved);
}

}  // namespace

nlohmann::json update_done_json(const UpdateSummary& s, const std::filesystem::path& game) {
  nlohmann::json out{{"ok", true},
                     {"summary",
                      {{"downloaded", s.downloaded},
                       {"from_cache", s.from_cache},
                       {"from_lan", s.from_lan},
                       {"removed", s.removed},
                       {"reused", s.reused},
                       {"updated", s.updated}}}};
  tell_aside(out, s, game);
  return out;
}

nlohmann::json update_done_json(const UpdateError& error, const UpdateSummary& done, const std::filesystem::path& game) {
  nlohmann::json out{{"cancelled", error.kind == UpdateError::Kind::Cancelled},
                     {"error", error.display()},
                     {"ok", false}};
  // A cancel is the player's own doing, not a failure to word.
  if (error.kind != UpdateError::Kind::Cancelled) out["failure"] = failure_of(error).page_value();
  tell_aside(out, done, game);
  return out;
}

}  // namespace obryn
