// Two add-ons write one path and the catalogue drops one of them: pressing Play in the page
// brings the add-ons in line first, and the game starts with the staying add-on's file.
#include <filesystem>
#include <string>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Both add-ons ship this path and the player already has a file there; the launch arguments hand
// it to the game script, so the game reads whichever copy the sync left.
const std::string kSharedIni = "Obryn_DLLs/Shared.ini";

// Version is the id plus "-1", which matches the builds published as "one-1" and "two-1", and
// every entry is default, so a plain install fetches it.
ordered_json addon(const std::string& id, const std::string& library) {
  return {{"id", id}, {"version", id + "-1"}, {"inject", library}, {"default", true}};
}

class KeeperProgramTest : public ProgramTest {
 protected:
  // Files, publications and settings.json are all written before ProgramTest::SetUp, so the
  // program finds them at its start; the update_done counter can only be added once the page
  // exists.
  void SetUp() override {
    fs::create_directories(config());
    game_.file("DOW2.exe", "game");
    game_.file(kSharedIni, "the player's settings");
    publisher_.publish("1.0", {{"Obryn.module", "[module]\nname=Obryn\n"}});
    publisher_.publish("one-1", {{"Obryn_DLLs/One.dll", "one library"}, {kSharedIni, "one's settings"}});
    publisher_.publish("two-1", {{"Obryn_DLLs/Two.dll", "two library"}, {kSharedIni, "two's settings"}});
    mirror_.publish(catalogue(ordered_json::array({addon("one", "One.dll"), addon("two", "Two.dll")})));
    // The game keeps what it found at the shared path when it started.
    const std::string temp = "'" + seen().string() + ".tmp'";
    // The script copies the file to a temporary and then renames it, so seen() appears only with
    // its full contents and the wait on its existence never reads half a copy.
    write_file(game_script(), "#!/bin/sh\ncat \"$1\" > " + temp + "; mv " + temp + " '" + seen().string() + "'\n");
    // The launch section runs the script directly, so it needs the execute bit.
    fs::permissions(game_script(), fs::perms::owner_all);
    const json settings = {{"extra_mirror", mirror_.base_url()}, {"lan_share", false},
                           {"game_dir", game_.path().string()}};
    write_file(config() / "settings.json", settings.dump());
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    auto r = session_->execute(R"JS(
      window.jobsDone = 0;
      window.pageBridge.event.listen('update_done', () => { window.jobsDone += 1; });
      return true;
    )JS");
    ASSERT_TRUE(r) << r.error();
  }
  // The game is never seen running: no look at the machine's real process list.
  void prepare(WebDriverOptions& options) override { options.env["PATH"] = path_with_steam_running(home_.path()); }

  // The launch entry runs game_script() with the shared file under the game folder as its only
  // argument.
  std::string catalogue(const ordered_json& components) const {
    const ordered_json doc = {
        {"schema", 1},
        {"title", "t"},
        {"channels", {{{"id", "main"}, {"version", "1.0"}, {"default", true}}}},
        {"launch", {{"linux", {{"program", game_script().string()}, {"args", {"{game}/" + kSharedIni}}}}}},
        {"components", components},
    };
    return doc.dump(2) + "\n";
  }

  fs::path config() const { return home_.path() / ".config" / "ObrynLauncher"; }
  fs::path game_script() const { return home_.path() / "game.sh"; }
  fs::path seen() const { return home_.path() / "seen"; }

  // Returns -1 when the page cannot be read, so waits for exactly 1 or 2 jobs fail instead of
  // passing.
  int jobs_done() {
    auto r = session_->execute("return window.jobsDone;");
    return r && r->is_number() ? r->get<int>() : -1;
  }
  // The button must be enabled and not in its install state, and the page's S must exist and not
  // be busy, so the click starts the game and not an install.
  bool play_ready() {
    auto r = session_->execute(
        "const p = document.getElementById('play');"
        "return !p.disabled && !p.classList.contains('install') && !!S && !S.busy;");
    return r && r->is_boolean() && r->get<bool>();
  }

  FixtureMirror mirror_;
  Publisher publisher_{mirror_.server};
  GameFolder game_;
};

TEST_F(KeeperProgramTest, PlayStartsTheGameWithTheStayingAddonsFile) {
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  const PageAnswer started = invoke("start_update", {{"repair", false}});
  ASSERT_TRUE(started.ok) << started.value;
  ASSERT_TRUE(eventually([&] { return jobs_done() == 1; })) << "the install never ended\n" << log_text();
  ASSERT_EQ(game_.read(kSharedIni), "two's settings");  // the last add-on to run wrote it

  // Drops add-on two; the refresh must then name it in unlisted_addons.
  mirror_.publish(catalogue(ordered_json::array({addon("one", "One.dll")})));
  const json refreshed = invoke("refresh").value;
  ASSERT_EQ(refreshed["unlisted_addons"], json::array({"two"})) << refreshed["last_error"];
  ASSERT_TRUE(eventually([&] { return play_ready(); })) << log_text();
  click("#play");

  ASSERT_TRUE(eventually([&] { return fs::exists(seen()); })) << "the game never started\n" << log_text();
  EXPECT_EQ(read_file(seen()), "one's settings");
  // The page saw the dropped add-on and synced before the start.
  EXPECT_EQ(jobs_done(), 2);
  // The sync done before the start took away two's record along with its file.
  EXPECT_FALSE(game_.has(".obryn_launcher/component-two.json"));
}

}  // namespace
}  // namespace obryn::test
