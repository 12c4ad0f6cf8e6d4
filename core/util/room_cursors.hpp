#pragma once
// The highest chat message id seen per room, shared by the chat stream reader and the chat
// message handling. Created empty on first use; lives until the process ends.
#include <cstdint>
#include <map>
#include <string>

#include "core/util/guarded.hpp"

namespace obryn {

using RoomCursorMap = std::map<std::string, std::uint64_t>;

inline Guarded<RoomCursorMap>& room_cursors() {
  static Guarded<RoomCursorMap> cursors;
  return cursors;
}

}  // namespace obryn
