// The game start and the room request through the real program, with stand-ins for Steam's
// Proton and for pgrep on the program's search path.
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "core/proc/game_process.hpp"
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
    rec_ = home / "rec";
    const auto steam = write_proton_steam(home, rec_);
    root_ = steam.root;
    game_ = steam.game;
    write_file(game_ / "Obryn.exe", "MZ");
    fs::create_directories(game_ / "Obryn_DLLs");
    // The game never runs; Steam runs, or comes up a while after the program starts it.
    options.env["PATH"] = slow_steam_ ? path_with_slow_steam(home, rec_) : path_with_steam_running(home);
  }

  bool slow_steam_ = false;

  fs::path root_;
  fs::path game_;
  fs::path rec_;
};

TEST_F(PlayProgramTest, PlayStartsTheGameThroughProton) {
  // The start-up refresh's notice must not cover the one this test reads.
  wait_for_failed_start_refresh();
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
  eventually([&] {
    std::error_code ec;
    if (fs::exists(config / "community.log", ec)) log = read_file(config / "community.log");
    return log.find("launch: Proton ended") != std::string::npos;
  });
  // The run lasts whole seconds only on a busy machine: the verdict holds for any count under
  // a minute, and the notice says the count the log has.
  std::smatch verdict;
  const std::regex line(" launch: Proton ended after ([0-9]+) s \\(exit status: 0\\) - the game did not run; "
                        "proton\\.log: started\n");
  ASSERT_TRUE(std::regex_search(log, verdict, line)) << log;
  const int secs = std::stoi(verdict[1].str());
  EXPECT_LT(secs, 60);

  // The player reads it as an error notice in the page's language instead of being left with
  // "starting", and finds how Proton ended and its last line behind the details.
  nlohmann::json notice;
  EXPECT_TRUE(eventually([&] {
    auto shown = session_->execute(
        "const e = document.getElementById('toast');"
        "const more = e && e.querySelector('.toast-more');"
        "return e && !e.hidden && more ? { sentence: e.firstChild.textContent, want: t('launchEnded', { n: arguments[0] }),"
        " details: Array.from(more.children, (x) => x.textContent), err: e.classList.contains('err') } : null;",
        {secs});
    notice = shown ? *shown : nlohmann::json();
    return notice.is_object();
  }, std::chrono::seconds(60))) << notice.dump();
  EXPECT_EQ(notice["sentence"], notice["want"]);
  EXPECT_EQ(notice["details"], (nlohmann::json{"Exit status: 0", "started"}));
  EXPECT_TRUE(notice.value("err", false));
}

class SlowSteamPlayTest : public PlayProgramTest {
 protected:
  SlowSteamPlayTest() { slow_steam_ = true; }
};

TEST_F(SlowSteamPlayTest, TheWindowKeepsAnsweringWhileSteamStarts) {
  auto pressed = session_->execute(
      "window.__play = null;"
      "window.pageBridge.core.invoke('play').then((v) => { window.__play = { ok: true, v }; },"
      "  (e) => { window.__play = { ok: false, v: String(e) }; });"
      "return true;");
  ASSERT_TRUE(pressed) << pressed.error();
  ASSERT_EQ(records_of(rec_, "steam").size(), 1u) << "play did not start Steam\n" << log_text();

  // The page draws its next frames while play still waits for Steam.
  auto during = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    let frames = 0;
    const tick = () => (++frames === 3 ? done(window.__play) : requestAnimationFrame(tick));
    requestAnimationFrame(tick);
  )JS", nlohmann::json::array());
  ASSERT_TRUE(during) << during.error();
  EXPECT_TRUE(during->is_null()) << "play answered before the frames came: " << during->dump();

  // An update pressed meanwhile is refused as it is while the game runs.
  PageAnswer update = invoke("start_update", {{"repair", false}});
  EXPECT_FALSE(update.ok);
  EXPECT_EQ(update.value, std::string(kGameBusyText));
  // A key saved meanwhile is refused as a key save: the keys wait for the game to close.
  PageAnswer keys = invoke("hotkeys_save", {{"changes", {{":attack", "J"}}}});
  EXPECT_FALSE(keys.ok);
  EXPECT_EQ(keys.failure.value("kind", ""), "keys_busy") << keys.failure.dump();

  nlohmann::json played;
  EXPECT_TRUE(eventually([&] {
    auto now = session_->execute("return window.__play;");
    played = now ? *now : nlohmann::json();
    return played.is_object();
  })) << "play never answered\n" << log_text();
  EXPECT_EQ(played.value("ok", false), true) << played.dump();
  EXPECT_EQ(records_of(rec_, "proton").size(), 1u);
}

TEST_F(PlayProgramTest, RoomJoinWritesTheRequest) {
  PageAnswer a = invoke("room_join", {{"id", 7}, {"name", "Room\tA"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value.dump(), R"({"front":false,"running":false})");
  EXPECT_EQ(read_file(game_ / "Obryn_DLLs/RoomGate.txt"), "7\nRoomA\n");
}

}  // namespace
}  // namespace obryn::test
