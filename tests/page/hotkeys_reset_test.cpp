// "Game defaults" on the Hotkeys panel against edits not saved yet, in the real web view with the
// scripted back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/page/hotkeys_fixture.hpp"
#include "tests/page/page_test.hpp"
#include "tests/page/status_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

json answer_with(const std::string& attack, const std::string& halt) {
  return hotkeys_answer(json::array({hotkey_binding("", "attack", attack, "A"),
                                     hotkey_binding("", "halt", halt, "H")}),
                        false);
}

class HotkeysReset : public PageTest {
 protected:
  void open_panel() {
    page().set_answer("get_status", sample_status());
    page().set_answer("refresh", sample_status());
    page().set_answer("hotkeys_get", answer_with("A", "H"));
    page().reload();
    ASSERT_TRUE(page().wait_until("return S !== null;"));
    page().click(".tab[data-view=settings]");
    page().click(".set-tab[data-set=hotkeys]");
    ASSERT_TRUE(page().wait_until("return !!document.querySelector('#hkMain .hk-key');"));
  }

  // Binds `key` to the main command `name` and answers the changes its save sent.
  json bind(const std::string& name, const std::string& key) {
    const std::size_t before = page().calls("hotkeys_save").size();
    page().click("#hkMain .hk-key[data-key=':" + name + "']");
    page().press({key});
    EXPECT_TRUE(calls_reach("hotkeys_save", before + 1));
    const json saves = page().calls("hotkeys_save");
    return saves.size() > before ? saves[before]["args"]["changes"] : json();
  }

  bool calls_reach(const std::string& cmd, std::size_t count) {
    return eventually([&] { return page().calls(cmd).size() >= count; });
  }

  std::string shown(const std::string& name) {
    return page().element("#hkMain .hk-key[data-key=':" + name + "']").text;
  }
};

// An edit still waiting for its save, then "Game defaults", then another edit while the reset
// lands: the later save carries only the later edit, so the earlier one does not come back.
TEST_F(HotkeysReset, AnEditAfterGameDefaultsIsSentOnItsOwn) {
  open_panel();
  page().set_answer("hotkeys_save", answer_with("A", "J"), {.hold = true});
  EXPECT_EQ(bind("halt", "j"), (json{{":halt", "J"}}));

  page().set_answer("hotkeys_reset", answer_with("A", "H"), {.hold = true});
  page().click("#hkReset");
  ASSERT_TRUE(calls_reach("hotkeys_reset", 1));

  page().set_answer("hotkeys_save", answer_with("K", "H"));
  EXPECT_EQ(bind("attack", "k"), (json{{":attack", "K"}}));
  ASSERT_TRUE(page().wait_until("return document.querySelector(\"#hkMain .hk-key[data-key=':attack']\").textContent === 'K';"));
  EXPECT_EQ(shown("halt"), "H");

  // The reset and the first save answer late, in the order the back end runs them: neither
  // undoes what the latest answer shows.
  EXPECT_EQ(page().release("hotkeys_reset"), 1);
  EXPECT_EQ(page().release("hotkeys_save"), 1);
  page().settle_paint();
  EXPECT_EQ(shown("attack"), "K");
  EXPECT_EQ(shown("halt"), "H");
}

// A reset the back end refuses (the game runs) changes nothing on the panel: the edit it
// would have superseded stands, marked and offered for saving, beside one made meanwhile.
TEST_F(HotkeysReset, ARefusedResetLeavesTheEditItWouldHaveSuperseded) {
  const std::string busy = "the game is running: close it to change add-ons or update";
  open_panel();
  page().set_failure("hotkeys_save", busy);
  EXPECT_EQ(bind("halt", "j"), (json{{":halt", "J"}}));
  ASSERT_TRUE(page().wait_until("return !document.getElementById('hkSave').hidden;"));

  page().set_failure("hotkeys_reset", busy, {.hold = true});
  page().click("#hkReset");
  ASSERT_TRUE(calls_reach("hotkeys_reset", 1));
  EXPECT_EQ(bind("attack", "k"), (json{{":attack", "K"}}));

  EXPECT_EQ(page().release("hotkeys_reset"), 1);
  ASSERT_TRUE(page().wait_until("return document.querySelector(\"#hkMain .hk-key[data-key=':halt']\").textContent === 'J';"));
  EXPECT_EQ(shown("attack"), "K");
  EXPECT_FALSE(page().element("#hkSave").text.empty());
  EXPECT_TRUE(page().element("#hkSave").visible);
  EXPECT_EQ(bind("attack", "l"), (json{{":attack", "L"}, {":halt", "J"}}));
}

// Game defaults, then Play, then an edit while the game starts: the back end resets the file,
// then refuses the edit's save. Whichever of the two answers comes first, the panel ends up
// showing what the file holds (the reset's keys) with the refused edit waiting to be saved.
TEST_F(HotkeysReset, GameDefaultsThenPlayThenAnEditShowsWhatTheFileHolds) {
  const std::string busy = "the game is running: close it to change add-ons or update";
  for (const bool reset_first : {true, false}) {
    SCOPED_TRACE(reset_first ? "the reset answers first" : "the refusal answers first");
    page().reset();
    open_panel();
    page().set_answer("hotkeys_save", answer_with("J", "H"));
    EXPECT_EQ(bind("attack", "j"), (json{{":attack", "J"}}));
    ASSERT_TRUE(page().wait_until("return document.getElementById('hkSave').hidden;"));

    page().set_answer("hotkeys_reset", answer_with("A", "H"), {.hold = true});
    page().click("#hkReset");
    ASSERT_TRUE(calls_reach("hotkeys_reset", 1));
    page().set_answer("play", {{"loader", false}, {"off", json::array()}});
    page().click("#play");
    ASSERT_TRUE(calls_reach("play", 1));
    page().set_failure("hotkeys_save", busy, {.hold = true});
    EXPECT_EQ(bind("halt", "k"), (json{{":halt", "K"}}));

    for (const char* cmd : reset_first ? std::vector{"hotkeys_reset", "hotkeys_save"}
                                       : std::vector{"hotkeys_save", "hotkeys_reset"})
      EXPECT_EQ(page().release(cmd), 1) << cmd;
    ASSERT_TRUE(page().wait_until(
        "return document.querySelector(\"#hkMain .hk-key[data-key=':attack']\").textContent === 'A';"))
        << "the panel still shows " << shown("attack");
    EXPECT_FALSE(page().run("return document.querySelector(\"#hkMain .hk-key[data-key=':attack']\")"
                            ".classList.contains('changed');"))
        << "the key the file holds is marked as changed";
    EXPECT_EQ(shown("halt"), "K");
    EXPECT_TRUE(page().element("#hkSave").visible) << "the refused edit is not offered for saving";
  }
  for (const WindowSize size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("hotkeys-refused-after-game-defaults");
  }
}

}  // namespace
}  // namespace obryn::test
