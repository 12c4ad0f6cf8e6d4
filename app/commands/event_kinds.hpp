#pragma once
// The program's rule for how the page's batch bounds each event, gathered from the features
// that emit them; beside the command table, the other place that knows every feature.
#include <nlohmann/json.hpp>
#include <string>

#include "app/runtime/event_batch.hpp"

namespace obryn {

EventKind app_event_kind(const std::string& name, const nlohmann::json& payload);

}  // namespace obryn
