#include "app/commands/event_kinds.hpp"

#include <string_view>

#include "app/community/stream_event_kind.hpp"

namespace obryn {

namespace {

// Events that carry their whole state: progress figures and the news signal. The server
// ranking is reported once per measured list, rarely: each report goes.
constexpr std::string_view kWholeState[] = {"progress", "launcher_progress", "news"};

}  // namespace

EventKind app_event_kind(const std::string& name, const nlohmann::json& payload) {
  for (std::string_view whole : kWholeState) {
    if (name == whole) return {name, true};
  }
  if (name == kStreamEvent) return stream_event_kind(name, payload);
  return kind_by_name(name, payload);
}

}  // namespace obryn
