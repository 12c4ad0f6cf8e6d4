#pragma once
// Hands a room-join request to the mod's in-game room add-on through RoomGate.txt.
#include <memory>
#include <string>
#include <string_view>

#include "app/runtime/command.hpp"

namespace obryn {

// The name without control characters (U+0000-U+001F, U+007F-U+009F), cut after 64 characters.
std::string clean_room_name(std::string_view name);

// {id, name} -> {front: false, running}
Answer cmd_room_join(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
