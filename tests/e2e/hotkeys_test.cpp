// The hotkeys editor's commands through the real program and pageBridge, on a Documents folder
// named by user-dirs.dirs in the test's home folder.
#include <filesystem>
#include <string>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/key_settings.hpp"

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

  PageAnswer saved = invoke(
      "hotkeys_save", {{"changes", {{":attack", "Control+Shift+F5"}, {"grid:AB_key_1", "Numpad0"}}},
                       {"grid", true}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(read_file(folder() / "keydefaults.lua"), hotkeys_fixture("keydefaults_expected.lua"));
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

  PageAnswer bad = invoke("hotkeys_save", {{"changes", {{":move", "Shift+"}}}, {"grid", false}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.type, "string");
  EXPECT_EQ(bad.value, ":move: \"Shift+\" is not a key the game knows");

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

}  // namespace
}  // namespace obryn::test
