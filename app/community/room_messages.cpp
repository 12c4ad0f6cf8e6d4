/*
 * Keeps the per-room cursors: note_room_message raises them, and room_cursors_text turns a copy
 * into the stream query.
 */
#include "app/community/room_messages.hpp"

#include "app/community/api_request.hpp"

namespace obryn {

void note_room_message(Guarded<RoomCursorMap>& cursors, const nlohmann::json& message) {
  if (!message.is_object()) return;
  auto room = message.find("room");
  auto id = message.find("id");
  if (room == message.end() || !room->is_string() || id == message.end()) return;
  // Only unsigned or non-negative signed integers pass, so an id of -1 or 2.5 is dropped before
  // the unsigned read.
  if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0)) return;
  const auto value = id->get<std::uint64_t>();
  cursors.with([&](RoomCursorMap& map) {
    auto& cursor = map[room->get<std::string>()];
    // Cursors only rise, so a repeated or older message leaves them as they are.
    if (value > cursor) cursor = value;
  });
}

std::string room_cursors_text(const Guarded<RoomCursorMap>& cursors) {
  RoomCursorMap map = cursors.copy();
  std::string out;
  // The map is ordered by room, so {"a b":5,"x":9} gives "a%20b:5,x:9".
  for (const auto& [room, id] : map) {
    if (!out.empty()) out += ',';
    out += query_encode(room) + ":" + std::to_string(id);
  }
  return out;
}

}  // namespace obryn
