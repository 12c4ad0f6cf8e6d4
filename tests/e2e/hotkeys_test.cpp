// The hotkeys editor's commands through the real program and pageBridge, on a Documents folder
// named by user-dirs.dirs in the test's home folder.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "core/hotkeys/keydefaults_writer.hpp"
#include "tests/e2e/launcher_process.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/key_settings.hpp"
#include "tests/support/program_runner.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HotkeysProgram : public ProgramTest {
 protected:
  void SetUp() override {
    write_file(home_ / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    write_file(folder() / "_keydefaults.lua", hotkeys_fixture("_keydefaults.lua"));
    write_file(folder() / "configuration.lua", hotkeys_fixture("configuration_grid.lua"));
    ProgramTest::SetUp();
  }
  fs::path folder() const {
    return home_.path() / "Documents" / "My Games" / "Dawn of War II - Retribution" / "Settings";
  }
  bool page_says(const std::string& script) {
    auto r = session_->execute(script);
    return r && r->is_boolean() && r->get<bool>();
  }
  // Opens the Hotkeys panel and waits for its keys.
  void open_panel() {
    click(".tab[data-view=settings]");
    click(".set-tab[data-set=hotkeys]");
    ASSERT_TRUE(eventually([&] { return page_says("return !!document.querySelector('#hkMain .hk-key');"); }))
        << "the panel did not draw its keys";
  }
  // Binds `key` to the main command `name` as a player does, and waits until keydefaults.lua
  // holds it.
  void bind(const std::string& name, const std::string& key) {
    click("#hkMain .hk-key[data-key=':" + name + "']");
    json actions = {{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}};
    auto pressed = session_->command(
        "POST", "/actions", {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}});
    ASSERT_TRUE(pressed) << pressed.error();
    const fs::path written = folder() / "keydefaults.lua";
    ASSERT_TRUE(eventually([&] {
      return fs::exists(written) &&
             read_file(written).find(name + " = \"" + key + "\"") != std::string::npos;
    })) << "the binding was not saved";
  }
  static json value_of(const json& answer, const std::string& name) {
    for (const json& b : answer["bindings"]) {
      if (b["name"] == name) return b["value"];
    }
    return nullptr;
  }
};

TEST_F(HotkeysProgram, GetSaveGetReset) {
  PageAnswer first = invoke("hotkeys_get");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["bindings"].size(), 13u);
  EXPECT_EQ(value_of(first.value, "attack"), "A");
  EXPECT_FALSE(first.value["grid"]);
  EXPECT_FALSE(first.value["custom"]);

  PageAnswer keys = invoke(
      "hotkeys_save", {{"changes", {{":attack", "Control+Shift+F5"}, {"grid:AB_key_1", "Numpad0"}}}});
  ASSERT_TRUE(keys.ok) << keys.value;
  EXPECT_EQ(read_file(folder() / "keydefaults.lua"), hotkeys_fixture("keydefaults_expected.lua"));
  EXPECT_EQ(read_file(folder() / "configuration.lua"), hotkeys_fixture("configuration_grid.lua"));
  PageAnswer saved = invoke("hotkeys_grid", {{"grid", true}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(read_file(folder() / "configuration.lua"),
            hotkeys_fixture("configuration_grid_on.lua"));

  PageAnswer again = invoke("hotkeys_get");
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value, saved.value);
  EXPECT_EQ(value_of(again.value, "attack"), "Control+Shift+F5");
  EXPECT_TRUE(again.value["grid"]);
  EXPECT_TRUE(again.value["custom"]);
  const std::string settings = read_file(home_ / ".config" / "ObrynLauncher" / "settings.json");
  EXPECT_NE(settings.find("\"grid:AB_key_1\": \"Numpad0\""), std::string::npos) << settings;

  PageAnswer bad = invoke("hotkeys_save", {{"changes", {{":move", "Shift+"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.type, "object");
  EXPECT_EQ(bad.value, ":move: \"Shift+\" is not a key the game knows");
  EXPECT_EQ(bad.failure, (json{{"kind", "unknown_key"}, {"key", ":move"}, {"value", "Shift+"},
                               {"text", ":move: \"Shift+\" is not a key the game knows"}}));

  PageAnswer reset = invoke("hotkeys_reset");
  ASSERT_TRUE(reset.ok) << reset.value;
  EXPECT_EQ(value_of(reset.value, "attack"), "A");
  EXPECT_FALSE(reset.value["custom"]);
  EXPECT_TRUE(reset.value["grid"]);
  EXPECT_FALSE(fs::exists(folder() / "keydefaults.lua"));
  EXPECT_EQ(invoke("hotkeys_get").value, reset.value);
}

TEST_F(HotkeysProgram, BeforeTheGameHasRun) {
  fs::remove(folder() / "_keydefaults.lua");
  PageAnswer answer = invoke("hotkeys_get");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "the game has not written its key settings yet: start the game once, then come back");
}

// configuration.lua whose only "gridkeys" is a comment inside another setting's table.
class HotkeysGridInAComment : public HotkeysProgram {
 protected:
  void prepare(WebDriverOptions&) override {
    write_file(folder() / "configuration.lua", kConfiguration);
  }
  static constexpr std::string_view kConfiguration =
      "Settings =\n{\n\t{\n\t\tsetting = \"fullscreen\",\n\t\t-- setting = \"gridkeys\",\n"
      "\t\tvalue = 1,\n\t},\n}\n";
};

// A comment is no setting: the panel's switch shows the grid keys off, and a key bound in the
// panel leaves configuration.lua as it was, byte for byte.
TEST_F(HotkeysGridInAComment, TheSwitchShowsOffAndABindingLeavesTheFileAlone) {
  open_panel();
  EXPECT_TRUE(page_says("return document.getElementById('hkGrid').checked === false;"));
  bind("attack", "J");
  EXPECT_EQ(read_file(folder() / "configuration.lua"), kConfiguration);
  EXPECT_FALSE(invoke("hotkeys_get").value["grid"]);
}

// configuration.lua as a Windows install holds it: a comment in a code page, the setting's value
// written 1.0.
class HotkeysChangedByTheGame : public HotkeysProgram {
 protected:
  void prepare(WebDriverOptions&) override { write_file(folder() / "configuration.lua", on_); }
  const std::string on_ =
      "-- r\xe9glages du jeu\nSettings =\n{\n\t{\n\t\tsetting = \"gridkeys\",\n\t\tvalue = 1.0,\n\t},\n}\n";
};

// The game switches its grid keys off while the launcher runs: the panel opened again shows it,
// and a key bound then leaves configuration.lua as the game wrote it, byte for byte.
TEST_F(HotkeysChangedByTheGame, ThePanelOpenedAgainShowsWhatTheGameWrote) {
  open_panel();
  EXPECT_TRUE(page_says("return document.getElementById('hkGrid').checked === true;"))
      << "a comment in a code page hides the setting";
  std::string off = on_;
  off.replace(off.find("1.0"), 3, "0");
  write_file(folder() / "configuration.lua", off);
  click(".set-tab[data-set=setMain]");
  click(".set-tab[data-set=hotkeys]");
  ASSERT_TRUE(eventually([&] { return page_says("return document.getElementById('hkGrid').checked === false;"); }))
      << "the panel still shows the grid keys on";
  bind("attack", "J");
  EXPECT_EQ(read_file(folder() / "configuration.lua"), off);
}

// configuration.lua with the setting in two places, which the launcher will not edit.
class HotkeysDoubtfulConfiguration : public HotkeysProgram {
 protected:
  void prepare(WebDriverOptions&) override { write_file(folder() / "configuration.lua", kTwice); }
  static constexpr std::string_view kTwice =
      "Settings =\n{\n\t{ setting = \"gridkeys\", value = 0 },\n\t{ setting = \"gridkeys\", value = 0 },\n}\n";
};

// The switch shows as unknown, not as off; pressed, it is refused and goes back to unknown; a
// key bound afterwards is saved all the same.
TEST_F(HotkeysDoubtfulConfiguration, TheSwitchIsRefusedAndAKeyIsStillSaved) {
  open_panel();
  EXPECT_TRUE(page_says("return document.getElementById('hkGrid').indeterminate && "
                        "!document.getElementById('hkGridDoubt').hidden;"));
  click("#hkGrid");
  ASSERT_TRUE(eventually([&] { return page_says("return !!document.querySelector('#toast.err');"); }))
      << "the switch was not refused";
  ASSERT_TRUE(eventually([&] {
    return page_says("return document.getElementById('hkGrid').checked === false && "
                     "document.getElementById('hkGrid').indeterminate;");
  })) << "the switch stayed on";
  bind("retreat", "V");
  EXPECT_TRUE(page_says("return document.getElementById('hkSave').hidden;"));
  EXPECT_EQ(read_file(folder() / "configuration.lua"), kTwice);
}

// The key settings' folder read-only, on a German page: the program starts in a mount namespace
// of its own, where the folder is bound read-only onto itself; the reason when none can be made.
class HotkeysReadOnlyGerman : public HotkeysProgram {
 protected:
  void prepare(WebDriverOptions&) override {
    write_file(home_ / ".config" / "ObrynLauncher" / "settings.json", R"({"lang": "de"})");
    write_file(folder() / "keydefaults.lua", "-- the player's own\n");
    if (::unshare(CLONE_NEWNS) != 0) {
      no_mounts_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      no_mounts_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
    } else if (::mount(folder().c_str(), folder().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
               ::mount(nullptr, folder().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      no_mounts_ = std::string("cannot bind the folder read-only: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  void TearDown() override {
    HotkeysProgram::TearDown();
    if (mounted_) ::umount2(folder().c_str(), MNT_DETACH);
  }
  std::string no_mounts_;
  bool mounted_ = false;
};

// A key saved there: the page says, in German, which file could not be written and why, with
// the system's cause in its own words; no English sentence of the back end shows.
TEST_F(HotkeysReadOnlyGerman, AKeyThatCannotBeWrittenSaysWhyInThePlayersLanguage) {
  if (!no_mounts_.empty()) GTEST_SKIP() << no_mounts_;
  open_panel();
  click("#hkMain .hk-key[data-key=':attack']");
  json actions = {{{"type", "keyDown"}, {"value", "j"}}, {{"type", "keyUp"}, {"value", "j"}}};
  auto pressed = session_->command(
      "POST", "/actions", {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}});
  ASSERT_TRUE(pressed) << pressed.error();
  ASSERT_TRUE(eventually([&] { return page_says("return !document.getElementById('hkSave').hidden;"); }))
      << "the save was not refused";
  auto state = session_->execute("return document.getElementById('hkState').textContent;");
  ASSERT_TRUE(state && state->is_string());
  EXPECT_EQ(state->get<std::string>(),
            "Nicht gespeichert: Kein Zugriff auf keydefaults.lua: die Datei oder ihr Laufwerk ist schreibgeschützt");
  EXPECT_EQ(state->get<std::string>().find("Read-only"), std::string::npos);
  EXPECT_TRUE(page_says("return !!document.querySelector(\"#hkMain .hk-key.unsaved[data-key=':attack']\");"));
  EXPECT_EQ(read_file(folder() / "keydefaults.lua"), "-- the player's own\n");
}

// How the program is told to end from outside: a signal, or (none) its display going away.
struct Ending {
  const char* name;
  int signal;
};
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// Saves pressed just before the program is told to end: it ends through its own exit, which
// lets every save it took land, so the key file holds them all, written whole. The game's
// defaults are near the size limit, so that each save takes a while.
class HotkeysAtTheEnd : public HotkeysProgram, public ::testing::WithParamInterface<Ending> {
 protected:
  void prepare(WebDriverOptions& options) override {
    std::string text = hotkeys_fixture("_keydefaults.lua");
    std::string pads;
    for (int i = 0; pads.size() < 1000000 - text.size(); ++i)
      pads += "\tpad_" + std::to_string(i) + " = \"F1\",\n";
    text.insert(text.rfind('}'), pads);
    write_file(folder() / "_keydefaults.lua", text);
    defaults_ = text;
    if (GetParam().signal == 0) options.env["DISPLAY"] = own_display();
  }

  // A display server for the program alone, so that it can go away under it; its name.
  std::string own_display() {
    const fs::path log = home_ / "xvfb.log";
    auto server = ChildProcess::start(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        environment_with({}), log);
    EXPECT_TRUE(server) << server.error();
    if (!server) return {};
    display_server_ = std::move(*server);
    // The server writes its number once it takes connections.
    std::string number;
    EXPECT_TRUE(eventually([&] {
      std::istringstream lines(fs::exists(log) ? read_file(log) : std::string());
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
      }
      return !number.empty();
    })) << "the display server did not start";
    return ":" + number;
  }

  std::string defaults_;
  ChildProcess display_server_;
};

TEST_P(HotkeysAtTheEnd, SavesPressedJustBeforeLandWhole) {
  const auto pid = launcher_pid(home_.path());
  ASSERT_TRUE(pid) << "no launcher process";
  const std::map<std::string, std::string> saved = {
      {":attack", "J"}, {":move", "K"}, {":retreat", "L"}};
  auto sent = session_->execute(R"JS(
    for (const [key, text] of Object.entries(arguments[0]))
      pageBridge.core.invoke('hotkeys_save', { changes: { [key]: text } });
    return true;
  )JS",
                                {saved});
  ASSERT_TRUE(sent) << sent.error();
  if (GetParam().signal != 0)
    ASSERT_EQ(::kill(*pid, GetParam().signal), 0);
  else
    display_server_.stop();
  ASSERT_TRUE(eventually([&] { return !launcher_pid(home_.path()).has_value(); },
                         std::chrono::seconds(60)))
      << "the program did not end";
  const fs::path written = folder() / "keydefaults.lua";
  ASSERT_TRUE(fs::exists(written)) << "no save landed";
  EXPECT_EQ(read_file(written), build_keydefaults(defaults_, saved));
  const json settings =
      json::parse(read_file(home_ / ".config" / "ObrynLauncher" / "settings.json"));
  EXPECT_EQ(settings["hotkeys"], json(saved));
}

INSTANTIATE_TEST_SUITE_P(Endings, HotkeysAtTheEnd,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM}, Ending{"SIGINT", SIGINT},
                                           Ending{"SIGHUP", SIGHUP}, Ending{"DisplayGone", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace obryn::test
