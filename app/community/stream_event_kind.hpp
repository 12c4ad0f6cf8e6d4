#pragma once
// How the page's batch bounds the community stream's events ("c_ev"), which carry several lists
// under one name: the Online snapshot, presence, matches and each room's messages.
#include <nlohmann/json.hpp>
#include <string>

#include "app/runtime/event_batch.hpp"

namespace obryn {

inline constexpr const char* kStreamEvent = "c_ev";

// The kind of a "c_ev" event with this payload ({"e": sub-event, "d": data}).
EventKind stream_event_kind(const std::string& name, const nlohmann::json& payload);

}  // namespace obryn
