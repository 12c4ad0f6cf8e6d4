/*
 * Keeps the last failure as {"for": text, "failure": value} beside last_error; last_failure_json
 * answers the failure only while last_error still equals that text.
 */
#include "app/status/last_failure.hpp"

#include "app/app.hpp"
#include "core/util/community_log.hpp"

namespace obryn {

Failure failure_of(const UpdateError& error) {
  // Facts that are not an object become an empty one, so the kind falls back to "other"; the kind
  // is then taken out of the facts so it is carried only once.
  nlohmann::json facts = error.facts.is_object() ? error.facts : nlohmann::json::object();
  std::string kind = facts.value("kind", std::string("other"));
  facts.erase("kind");
  return Failure(std::move(kind), std::move(facts), error.display());
}

void set_last_failure(App& app, const std::string& text, const Failure& failure) {
  app.last_failure.set(nlohmann::json{{"for", text}, {"failure", failure.page_value()}});
  app.last_error.set(text);
  // The page words the failure; its own text stays in the diagnostic log.
  community_log(text);
}

nlohmann::json last_failure_json(const App& app) {
  const nlohmann::json kept = app.last_failure.copy();
  if (!kept.is_object() || !kept.contains("failure")) return nullptr;
  if (kept.value("for", std::string()) != app.last_error.copy()) return nullptr;
  return kept["failure"];
}

}  // namespace obryn
