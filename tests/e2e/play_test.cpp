// The game start and the room request through the real program, with stand-ins for Steam's
// Proton and for pgrep on the program's search path.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/fake_steam.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;

class PlayProgramTest : public ProgramTest {
 protected:
  void prepare(WebDriverOptions& options) override {
    const fs::path home = home_.path();
    root_ = home / ".local/share/Steam";
    fs::create_directories(root_ / "steamapps");
    game_ = FakeHome::add_game(root_, "Dawn of War II - Retribution", "DOW2.exe");
    write_file(game_ / "Obryn.exe", "MZ");
    fs::create_directories(game_ / "Obryn_DLLs");
    FakeHome::add_prefix(root_, 56400);
    rec_ = home / "rec";
    write_recorder(root_ / "steamapps/common/Proton 9.0/proton", rec_, "echo started; exit 0");

    // Steam counts as running, the game never does; nothing asks the real process list.
    const fs::path bin = home / "bin";
    write_file(bin / "pgrep", "#!/bin/sh\n[ \"$1\" = -x ] && [ \"$2\" = steam ] && exit 0\nexit 1\n");
    fs::permissions(bin / "pgrep", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    options.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }

  fs::path root_;
  fs::path game_;
  fs::path rec_;
};

TEST_F(PlayProgramTest, PlayStartsTheGameThroughProton) {
  PageAnswer a = invoke("play");
  ASSERT_TRUE(a.ok) << a.value.dump() << "\n" << log_text();
  EXPECT_EQ(a.value.dump(), R"({"loader":false,"off":[]})");

  auto starts = records_of(rec_, "proton");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].cwd, game_.string());
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"run", (game_ / "Obryn.exe").string()}));
  EXPECT_EQ(starts[0].env.at("STEAM_COMPAT_DATA_PATH"), (root_ / "steamapps/compatdata/56400").string());
  EXPECT_EQ(starts[0].env.at("SteamGameId"), "56400");

  const fs::path config = home_.path() / ".config" / "ObrynLauncher";
  std::string log;
  for (int i = 0; i < 250 && log.find("launch: Proton ended") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ec;
    if (fs::exists(config / "community.log", ec)) log = read_file(config / "community.log");
  }
  EXPECT_NE(log.find(" launch: Proton ended after 0 s (exit status: 0) - the game did not run; proton.log: started\n"),
            std::string::npos)
      << log;
}

TEST_F(PlayProgramTest, RoomJoinWritesTheRequest) {
  PageAnswer a = invoke("room_join", {{"id", 7}, {"name", "Room\tA"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value.dump(), R"({"front":false,"running":false})");
  EXPECT_EQ(read_file(game_ / "Obryn_DLLs/RoomGate.txt"), "7\nRoomA\n");
}

}  // namespace
}  // namespace obryn::test
