/*
 * Tests the room join command against a game folder that holds DOW2.exe and an Obryn_DLLs folder.
 * A join writes the room id and the cleaned name into RoomGate.txt, deletes any old result file
 * and logs the request to community.log. It answers whether the game is running. GameQueries
 * stands in for the process runner and counts its calls. It reports the game running through exit
 * code 0, so the tests can tell when the command asked and when it used the App's flag. SetUp
 * removes community.log so the failure test can check that nothing was logged.
 */
#include "app/game/room_join.hpp"

#include <gtest/gtest.h>

#include "core/util/config_dir.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

// The game never runs unless told.
class GameQueries : public ProcessRunner {
 public:
  std::expected<ProcessExit, std::string> run(const ProcessSpec&) override {
    // The spec is ignored; the answer depends only on running, with exit code 0 when set and 1
    // otherwise.
    ++calls;
    ProcessExit e;
    e.exit_code = running ? 0 : 1;
    return e;
  }
  bool running = false;
  int calls = 0;
};

struct RoomJoinFixture : ::testing::Test {
  test::GameFolder game;
  test::FakeServices fakes;
  std::shared_ptr<GameQueries> queries = std::make_shared<GameQueries>();

  void SetUp() override {
    game.file("DOW2.exe");
    game.folder("Obryn_DLLs");
    // A log left by an earlier test would make the failure test's check meaningless.
    fs::remove(config_dir() / "community.log");
  }
  std::shared_ptr<App> app() {
    Settings s;
    s.game_dir = game.path().string();
    auto services = fakes.services();
    // The services use this fake for launch queries, so the test controls what a running check
    // sees.
    services.launch.queries = queries;
    return std::make_shared<App>(s, nullptr, std::vector<nlohmann::json>{}, false, services);
  }
  Answer join(const std::shared_ptr<App>& a, std::uint64_t id, const std::string& name) {
    const nlohmann::json args = {{"id", id}, {"name", name}};
    return cmd_room_join(a, Args("room_join", args));
  }
};

TEST(RoomName, ControlCharactersGoAndTheNameIsCut) {
  // Seventy of these make 140 bytes and are expected to cut to 64 characters, so the cut counts
  // characters, not bytes.
  const std::string cyr = "\xd0\x96";  // one character, two bytes
  std::string cyr70;
  for (int i = 0; i < 70; ++i) cyr70 += cyr;
  std::string cyr64;
  for (int i = 0; i < 64; ++i) cyr64 += cyr;
  // Tab, newline, NUL, DEL and the two-byte U+0085 are removed while U+00A0 stays; control
  // characters go before the cut, so 32+3+32 leaves 64 r's.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Room A", "Room A"},
      {"a\tb\nc", "abc"},
      {std::string("x\0y", 3) + "\x7f" + "\xc2\x85" + "\xc2\xa0z", "xy\xc2\xa0z"},
      {std::string(70, 'r'), std::string(64, 'r')},
      {std::string(32, 'r') + "\x01\x02\x03" + std::string(32, 'r'), std::string(64, 'r')},
      {cyr70, cyr64},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(clean_room_name(in), out) << in;
}

TEST_F(RoomJoinFixture, WritesTheRequestAndAnswers) {
  // A stale result file is expected to be gone after a join.
  game.file("Obryn_DLLs/RoomGate_result.txt", "old result");
  auto a = app();
  auto answer = join(a, 7, "Room A");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"front":false,"running":false})");
  EXPECT_EQ(game.read("Obryn_DLLs/RoomGate.txt"), "7\nRoom A\n");
  EXPECT_FALSE(game.has("Obryn_DLLs/RoomGate_result.txt"));
  const std::string log = test::read_file(config_dir() / "community.log");
  EXPECT_NE(log.find(" rooms: join request for room 7 (Room A)\n"), std::string::npos) << log;

  // The largest 64-bit id is written in full, and the newline inside the name is removed.
  ASSERT_TRUE(join(a, 18446744073709551615ull, "bad\nname"));
  EXPECT_EQ(game.read("Obryn_DLLs/RoomGate.txt"), "18446744073709551615\nbadname\n");
  // Id 0 and an empty name are still accepted, leaving an empty second line.
  ASSERT_TRUE(join(a, 0, ""));
  EXPECT_EQ(game.read("Obryn_DLLs/RoomGate.txt"), "0\n\n");
}

TEST_F(RoomJoinFixture, RunningFromTheFlagElseAFreshCheck) {
  auto a = app();
  queries->running = true;
  // With the App's flag unset, the command asks the runner once.
  EXPECT_EQ(join(a, 1, "r")->at("running"), true);
  EXPECT_EQ(queries->calls, 1);
  a->game_running = true;
  queries->running = false;
  // Once game_running is set, the answer is true without a new query, even though the runner would
  // say the game is not running.
  EXPECT_EQ(join(a, 1, "r")->at("running"), true);
  EXPECT_EQ(queries->calls, 1);
}

TEST_F(RoomJoinFixture, Failures) {
  auto a = app();
  fs::remove_all(game / "Obryn_DLLs");
  // A file named Obryn_DLLs does not count as the folder.
  game.file("Obryn_DLLs", "a file, not a folder");
  EXPECT_EQ(join(a, 1, "r").error(), "no Obryn_DLLs folder");
  fs::remove(game / "DOW2.exe");
  // With DOW2.exe gone, the game-folder error wins even though Obryn_DLLs is still a file.
  EXPECT_EQ(join(a, 1, "r").error(), "no game folder");
  // Failed joins write nothing to community.log.
  EXPECT_FALSE(fs::exists(config_dir() / "community.log"));
}

}  // namespace
}  // namespace obryn
