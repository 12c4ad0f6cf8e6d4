#include "app/community/stream_event_kind.hpp"

namespace obryn {

EventKind stream_event_kind(const std::string& name, const nlohmann::json& payload) {
  if (!payload.is_object()) return {name, false};
  const auto e = payload.find("e");
  const std::string sub = e != payload.end() && e->is_string() ? e->get<std::string>() : std::string();
  // The Online snapshot and the player's own record are whole records; the changes in between
  // (presence, matches, messages) are not.
  if (sub == "online" || sub == "me") return {name + "\n" + sub, true};
  if (sub == "msg") {
    const auto d = payload.find("d");
    std::string room;
    if (d != payload.end() && d->is_object()) {
      const auto r = d->find("room");
      if (r != d->end() && r->is_string()) room = r->get<std::string>();
    }
    return {name + "\nmsg\n" + room, false};
  }
  return {name + "\n" + sub, false};
}

}  // namespace obryn
