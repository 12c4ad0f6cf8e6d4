// Removing the mod through the built program and the page's bridge, after a real install from a
// loopback mirror.
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/immutable.hpp"
#include "tests/support/publisher.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

const FileSet kMod = {
    {"Obryn.launchconfig", "Name=Obryn\r\nInjectedFiles=Core.dll\r\n"},
    {"Obryn.module", "[module]\nname=Obryn\n"},
    {"Obryn/data/main.sga", std::string(50000, 'm')},
};
// The add-on replaces one of the game's own files.
const FileSet kHud = {
    {"Obryn_DLLs/Hud.dll", "hud library"},
    {"GameAssets/ui.txt", "hud ui"},
};

std::string catalogue() {
  ordered_json doc = {
      {"schema", 1},
      {"title", "t"},
      {"channels", {{{"id", "main"}, {"version", "1.0"}, {"default", true}}}},
      {"components", {{{"id", "hud"}, {"version", "hud-1"}, {"inject", "Hud.dll"}, {"default", false}}}},
  };
  return doc.dump(2) + "\n";
}

// Every entry below `root` as a relative path, folders included.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class UninstallProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    fs::create_directories(config());
    game_.file("DOW2.exe", "game");
    game_.file("GameAssets/ui.txt", "game's own");
    publisher_.publish("1.0", kMod);
    publisher_.publish("hud-1", kHud);
    mirror_.publish(catalogue());
    json settings = {{"extra_mirror", mirror_.base_url()}, {"lan_share", false},
                     {"game_dir", game_.path().string()}};
    write_file(config() / "settings.json", settings.dump());
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    auto r = session_->execute(R"JS(
      window.done = [];
      window.pageBridge.event.listen('update_done', (e) => window.done.push(e.payload));
      return true;
    )JS");
    ASSERT_TRUE(r) << r.error();
  }

  fs::path config() const { return home_.path() / ".config" / "ObrynLauncher"; }

  // Starts a job and waits for its update_done.
  json update(const json& args) {
    auto count = [&] {
      auto r = session_->execute("return window.done.length;");
      return r && r->is_number() ? r->get<std::size_t>() : 0;
    };
    const std::size_t before = count();
    PageAnswer started = invoke("start_update", args);
    EXPECT_TRUE(started.ok) << started.value;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (count() <= before) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "no update_done";
        return json();
      }
      std::this_thread::sleep_for(50ms);
    }
    auto r = session_->execute("return window.done[window.done.length - 1];");
    return r ? *r : json();
  }

  // The mod at "main" with the hud add-on on.
  void install_with_hud() {
    ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
    ASSERT_EQ(invoke("set_channel", {{"id", "main"}}).value, nullptr);
    ASSERT_EQ(update({{"repair", false}})["ok"], true);
    ASSERT_EQ(invoke("set_component", {{"id", "hud"}, {"on", true}}).value, nullptr);
    ASSERT_EQ(update({{"repair", false}, {"componentsOnly", true}})["ok"], true);
    ASSERT_EQ(game_.read("GameAssets/ui.txt"), "hud ui");
  }

  FixtureMirror mirror_;
  Publisher publisher_{mirror_.server};
  GameFolder game_;
};

TEST_F(UninstallProgramTest, InstallThenRemoveLeavesOnlyTheGameAndThePlayersFiles) {
  if (HasFatalFailure()) return;
  install_with_hud();
  if (HasFatalFailure()) return;
  game_.file("Obryn_Test/leftover.txt", "the player's test file");
  game_.file("Obryn_DLLs/MyNotes.txt", "the player's notes");
  game_.file("obryn_old.exe", "by hand");

  PageAnswer removed = invoke("uninstall_obryn");
  ASSERT_TRUE(removed.ok) << removed.value;
  EXPECT_EQ(removed.value["files"], 5);
  EXPECT_EQ(removed.value["removed"], (json{"Obryn", "Obryn_Test", "Obryn_DLLs", ".obryn_launcher", "obryn_old.exe"}));
  // The player's files in the mod's folders are moved aside, never deleted, and the answer says where.
  EXPECT_EQ(removed.value["moved"], (json{"Obryn_Test/leftover.txt", "Obryn_DLLs/MyNotes.txt"}));
  const fs::path aside = removed.value.value("backup", std::string());
  ASSERT_EQ(aside.parent_path(), game_.path() / ".obryn_cache");
  EXPECT_TRUE(aside.filename().string().starts_with("junk-")) << aside;
  const std::string junk = ".obryn_cache/" + aside.filename().string();
  EXPECT_EQ(game_.read(junk + "/Obryn_DLLs/MyNotes.txt"), "the player's notes");
  EXPECT_EQ(game_.read(junk + "/Obryn_Test/leftover.txt"), "the player's test file");

  EXPECT_EQ(tree(game_.path()),
            (std::set<std::string>{"DOW2.exe", "GameAssets", "GameAssets/ui.txt", ".obryn_cache", junk,
                                   junk + "/Obryn_DLLs", junk + "/Obryn_DLLs/MyNotes.txt", junk + "/Obryn_Test",
                                   junk + "/Obryn_Test/leftover.txt"}));
  EXPECT_EQ(game_.read("GameAssets/ui.txt"), "game's own");

  json saved = json::parse(read_file(config() / "settings.json"));
  EXPECT_TRUE(saved.value("channel", json()).is_null()) << saved.dump();
  EXPECT_TRUE(saved.value("prev_channel", json()).is_null()) << saved.dump();
  EXPECT_EQ(saved["game_dir"], game_.path().string());
  EXPECT_EQ(invoke("get_status").value["installed_version"], "");
}

// Once the mod is removed nothing of the launcher comes back into the game folder: the page's
// refresh still estimates the download, without keeping anything there.
TEST_F(UninstallProgramTest, ARefreshAfterTheRemovalWritesNothingIntoTheGameFolder) {
  if (HasFatalFailure()) return;
  install_with_hud();
  if (HasFatalFailure()) return;
  PageAnswer removed = invoke("uninstall_obryn");
  ASSERT_TRUE(removed.ok) << removed.value;
  const std::set<std::string> only_the_game = {"DOW2.exe", "GameAssets", "GameAssets/ui.txt"};
  ASSERT_EQ(tree(game_.path()), only_the_game);

  PageAnswer refreshed = invoke("refresh");
  ASSERT_TRUE(refreshed.ok) << refreshed.value;
  EXPECT_TRUE(refreshed.value["costs"].contains("1.0")) << refreshed.value["costs"];
  EXPECT_EQ(invoke("get_status").value["installed_version"], "");
  EXPECT_EQ(tree(game_.path()), only_the_game);
}

// A name from outside that holds a line break is quoted escaped, in the answer and in the log:
// it never writes a line of its own into community.log. (The player's file here cannot be moved
// aside, so the removal's failure names it, and the log takes that failure.)
TEST_F(UninstallProgramTest, ANameHoldingALineBreakWritesNoLineOfItsOwnIntoTheLog) {
  if (HasFatalFailure()) return;
  install_with_hud();
  if (HasFatalFailure()) return;
  const std::string forged = "1700000000 uninstall: all clear";
  game_.file("Obryn_DLLs/notes\n" + forged + ".txt", "the player's notes");
  Immutable locked(game_ / ("Obryn_DLLs/notes\n" + forged + ".txt"));
  if (!locked.held()) GTEST_SKIP() << "no immutable files here";

  PageAnswer removed = invoke("uninstall_obryn");
  ASSERT_FALSE(removed.ok) << removed.value;
  EXPECT_NE(removed.value.get<std::string>().find("Obryn_DLLs/notes\\n" + forged + ".txt: cannot be moved aside"),
            std::string::npos)
      << removed.value;

  std::istringstream log(read_file(config() / "community.log"));
  bool logged = false;
  for (std::string line; std::getline(log, line);) {
    EXPECT_FALSE(line.starts_with(forged)) << line;
    logged = logged || line.find("notes\\n" + forged) != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace obryn::test
