#include <exception>

#include "app/update/update_job.hpp"
#include "core/util/shown_text.hpp"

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
  nlohmann::json done{{"ok", true},
                        {"summary",
                         {{"downloaded", s.downloaded},
                          {"from_cache", s.from_cache},
                          {"from_lan", s.from_lan},
                          {"removed", s.removed},
                          {"reused", s.reused},
                          {"updated", s.updated}}}};
  // The player's files a new version dropped and the job left where they are: each named, with
  // where the file it had replaced went, so the page can say what stayed and why.
  if (!s.kept.empty()) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& k : s.kept) kept.push_back({{"path", shown_text(k.path)}, {"where", shown_text(k.where)}});
    done["kept"] = std::move(kept);
  }
  return done;
}

nlohmann::json update_done_json(const UpdateError& error) {
  return nlohmann::json{{"cancelled", error.kind == UpdateError::Kind::Cancelled},
                        {"error", error.display()},
                        {"ok", false}};
}

}  // namespace obryn
