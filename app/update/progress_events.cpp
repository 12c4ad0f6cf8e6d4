#include <exception>

#include "app/status/last_failure.hpp"
#include "app/update/update_job.hpp"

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

nlohmann::json update_done_json(const UpdateSummary& s) {
  return nlohmann::json{{"ok", true},
                        {"summary",
                         {{"downloaded", s.downloaded},
                          {"from_cache", s.from_cache},
                          {"from_lan", s.from_lan},
                          {"removed", s.removed},
                          {"reused", s.reused},
                          {"updated", s.updated}}}};
}

nlohmann::json update_done_json(const UpdateError& error) {
  nlohmann::json done{{"cancelled", error.kind == UpdateError::Kind::Cancelled},
                      {"error", error.display()},
                      {"ok", false}};
  // A cancel is the player's own doing, not a failure to word.
  if (error.kind != UpdateError::Kind::Cancelled) done["failure"] = failure_of(error).page_value();
  return done;
}

}  // namespace obryn
