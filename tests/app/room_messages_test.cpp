// The chat cursors fed from messages and sent back as the stream's query.
#include <gtest/gtest.h>

#include "app/community/room_messages.hpp"

namespace obryn {
namespace {

using nlohmann::json;

TEST(RoomMessages, OnlyHigherWholeIdsMoveACursor) {
  Guarded<RoomCursorMap> room_cursors;
  note_room_message(room_cursors, {{"room", "zz1-all"}, {"id", 12}});
  for (const json& ignored : {json{{"room", "zz1-all"}, {"id", 5}}, json{{"room", "zz1-all"}, {"id", -40}},
                              json{{"room", "zz1-all"}, {"id", 99.5}}, json{{"room", "zz1-all"}, {"id", "99"}},
                              json{{"room", 1}, {"id", 99}}, json{{"id", 99}}, json::array({"zz1-all", 99})})
    note_room_message(room_cursors, ignored);
  note_room_message(room_cursors, {{"room", "zz1-ru"}, {"id", 7}});
  auto cursors = room_cursors.copy();
  EXPECT_EQ(cursors["zz1-all"], 12u);
  EXPECT_EQ(cursors["zz1-ru"], 7u);
  EXPECT_NE(room_cursors_text(room_cursors).find("zz1-all:12,zz1-ru:7"), std::string::npos)
      << room_cursors_text(room_cursors);

  // A room name cannot add query parameters of its own.
  note_room_message(room_cursors, {{"room", "zz2&after=0#x"}, {"id", 1}});
  EXPECT_NE(room_cursors_text(room_cursors).find("zz2%26after%3D0%23x:1"), std::string::npos)
      << room_cursors_text(room_cursors);
}

}  // namespace
}  // namespace obryn
