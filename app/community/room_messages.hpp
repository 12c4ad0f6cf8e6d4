#pragma once
// The chat cursors: the newest message id seen per room, fed from stream events and message
// lists, sent back to the service so that a new stream connection starts after them.
#include <nlohmann/json.hpp>
#include <string>

#include "app/community/community_session.hpp"

namespace obryn {

// An object with a text `room` and a non-negative integer `id` raises that room's cursor to
// `id`; anything else changes nothing.
void note_room_message(Guarded<RoomCursorMap>& cursors, const nlohmann::json& message);

// "room:id" per room in room order, joined by ","; room names percent-encoded so that one
// holding "&" or "#" cannot change the query. Empty without cursors.
std::string room_cursors_text(const Guarded<RoomCursorMap>& cursors);

}  // namespace obryn
