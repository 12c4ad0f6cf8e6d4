// Settings, the Servers list, the Online play panel and the header banners in the real page,
// answered by the harness's fake back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/page_clock.hpp"
#include "tests/page/net_fixture.hpp"
#include "tests/page/page_test.hpp"
#include "tests/support/eventually.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

json status_record() {
  return {
      {"lang", "en"},
      {"busy", false},
      {"game_running", false},
      {"game_found", true},
      {"steam_found", true},
      {"game_dir", "/home/player/.steam/steamapps/common/Dawn of War II - Retribution"},
      {"installed_version", "1.3.0"},
      {"channel", "main"},
      {"config_loaded", true},
      {"config", {{"channels", json::array()}, {"components", json::array()}}},
      {"components",
       {{{"id", "relay_r2"}, {"enabled", true}, {"installed", "1.0"}, {"latest", "1.0"}},
        {{"id", "hostlobby"}, {"enabled", true}, {"installed", "1.0"}, {"latest", "1.0"}},
        {{"id", "relay_fwd"}, {"enabled", false}, {"installed", ""}}}},
      {"dismissed", json::array()},
      {"old_copies", json::array()},
      {"cache_mb", 6144},
      {"usage_stats", true},
      {"lan_share", true},
      {"mute_mention", false},
      {"close_quits", false},
      {"extra_mirror", ""},
      {"mirror_count", 4},
      {"launcher_version", "1.4.0"},
      {"os", "Debian GNU/Linux 12"},
      {"in_game_dir", false},
      {"launcher_update", nullptr},
  };
}


class SettingsPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    start(status_record());
  }

  void start(const json& status) {
    page().set_answer("get_status", status);
    page().set_answer("refresh", status);
    page().set_answer("net_status", sample_net_status());
    page().reload();
    ASSERT_TRUE(page().wait_until("return S !== null && !!document.getElementById('about').textContent;"));
  }

  // The view switch belongs to the header tabs; here the Settings view is simply shown.
  void open_settings(const std::string& panel) {
    page().run(R"JS(
      for (const v of document.querySelectorAll('main.view')) v.classList.toggle('hidden', v.id !== 'settings');
      document.querySelector('.set-tab[data-set="' + arguments[0] + '"]').click();
    )JS",
               {panel});
  }

  // The page started again in `language` in the smallest window, on the Online play panel.
  void open_online_play_in(const char* language) {
    page().resize(900, 600);
    json status = status_record();
    status["lang"] = language;
    start(status);
    if (!HasFatalFailure()) open_settings("setGame");
  }

  // The commands called since the last clear, in order, without the page's periodic ones.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : page().calls()) out.push_back(c["cmd"]);
    return out;
  }

  // Waits until the page has called `cmd` at least n times.
  bool wait_for_call(const std::string& cmd, size_t n = 1) {
    return test::eventually([&] { return page().calls(cmd).size() >= n; }, std::chrono::seconds(60));
  }

  // Starts the page again with the publisher check answering `probe`, and waits for the offer
  // that the page's own check, a few seconds after its start, draws. That check is the only
  // one until the game stops, so nothing draws the offer again behind the test's back.
  void start_with_offer(const json& probe) {
    page().set_answer("relic_probe", probe);
    start(status_record());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_call("relic_probe"));
    ASSERT_TRUE(page().wait_until("return !$('fwdBanner').hidden;", 60000));
  }

  // A real click, with the element first brought to the middle of its scrolling panel: the
  // driver's own scrolling leaves controls low in the panel under the footer.
  void press(const std::string& css) {
    page().run("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", {css});
    page().click(css);
  }

  std::string toast() { return page().element("#toast").text; }
  bool toast_is_error() { return page().run("return document.getElementById('toast').className;") == "toast err"; }
};

TEST_F(SettingsPageTest, EachGeneralControlSavesItsSettingThenReloads) {
  open_settings("setMain");
  struct Case {
    const char* what;
    const char* action;
    json args;
  };
  const Case cases[] = {
      {"language", "const e = $('lang'); e.value = 'ru'; e.dispatchEvent(new Event('change'));",
       {{"key", "lang"}, {"value", "ru"}}},
      {"system language", "const e = $('lang'); e.value = ''; e.dispatchEvent(new Event('change'));",
       {{"key", "lang"}, {"value", ""}}},
      {"cache", "const e = $('cache'); e.value = '2048'; e.dispatchEvent(new Event('change'));",
       {{"key", "cache_mb"}, {"value", 2048}}},
      {"usage", "$('usage').click();", {{"key", "usage_stats"}, {"value", false}}},
      {"mention", "$('muteMention').click();", {{"key", "mute_mention"}, {"value", true}}},
      {"close", "$('closeQuits').click();", {{"key", "close_quits"}, {"value", true}}},
      {"lan", "$('lanShare').click();", {{"key", "lan_share"}, {"value", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page().clear_calls();
    page().run(c.action);
    ASSERT_TRUE(wait_for_call("get_status"));
    const auto calls = page().calls();
    ASSERT_GE(calls.size(), 2u) << calls.dump();
    EXPECT_EQ(calls[0]["cmd"], "set_setting");
    EXPECT_EQ(calls[0]["args"], c.args);
    EXPECT_EQ(calls[1]["cmd"], "get_status");
  }
  // The record drawn after the reload is what the controls show: the fixture still says 6 GB.
  EXPECT_EQ(page().run("return $('cache').value;"), "6144");
}

TEST_F(SettingsPageTest, RefusedSettingShowsItsErrorAndReloadsNothing) {
  open_settings("setMain");
  page().set_failure("set_setting", "the settings folder is read-only");
  page().clear_calls();
  page().run("$('usage').click();");
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent !== '';"));
  EXPECT_EQ(toast(), "the settings folder is read-only");
  EXPECT_TRUE(toast_is_error());
  EXPECT_EQ(names(), (std::vector<std::string>{"set_setting"}));
  // The box shows the value still in force.
  EXPECT_EQ(page().run("return $('usage').checked;"), true);
}

TEST_F(SettingsPageTest, RemovalNeedsASecondPressWithinSixSeconds) {
  open_settings("setMain");
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("settings-general");
  }
  page().resize(1120, 700);
  page().set_answer("uninstall_obryn", {{"files", 312}});
  page().clear_calls();
  press("#uninstall");
  EXPECT_EQ(page().element("#uninstall").text, "Sure? Press again to remove");
  EXPECT_TRUE(page().calls("uninstall_obryn").empty());

  // Seven seconds later the arm has run out: the press arms again instead of removing.
  // The page's clock then stands still, so the two presses below fall in one instant however
  // slow the machine.
  page().run("const later = Date.now() + 7000; CLOCK.now = () => later;");
  press("#uninstall");
  EXPECT_TRUE(page().calls("uninstall_obryn").empty());
  EXPECT_EQ(page().element("#uninstall").text, "Sure? Press again to remove");

  press("#uninstall");
  ASSERT_TRUE(wait_for_call("refresh"));
  ASSERT_TRUE(page().wait_until("return !$('uninstall').disabled;"));
  EXPECT_EQ(page().calls("uninstall_obryn").size(), 1u);
  // The removal's account stays until closed.
  EXPECT_EQ(toast(), "Obryn removed (312 files). Steam is checking the game files nowClose");
  page().click("#noticeClose");
  EXPECT_EQ(page().element("#uninstall").text, "Remove Obryn completely");

  // Disarmed after the removal: the next press only arms.
  press("#uninstall");
  EXPECT_EQ(page().calls("uninstall_obryn").size(), 1u);
}

// Removal waits as Repair and Clean-up do: while a job runs, the game runs or starts.
TEST_F(SettingsPageTest, RemovalWaitsWhileAJobOrTheGameRunsAsRepairAndCleanUpDo) {
  open_settings("setMain");
  const char* const locks = R"JS(
    return ['uninstall', 'repair', 'junk'].map((id) => document.getElementById(id).disabled);
  )JS";
  const json free = json::array({false, false, false});
  const json locked = json::array({true, true, true});
  EXPECT_EQ(page().run(locks), free);
  // A job started elsewhere makes itself known by its first report.
  page().push("progress", {{"phase", "checking"}, {"file", ""}, {"files_done", 0}, {"files_total", 3},
                           {"bytes_done", 0}, {"bytes_total", 300}, {"downloaded", 0}});
  ASSERT_TRUE(page().wait_until("return S.busy === true;"));
  EXPECT_EQ(page().run(locks), locked) << "during a job";
  page().push("update_done", {{"ok", true}, {"cancelled", false}, {"summary", {{"updated", 0}}}});
  ASSERT_TRUE(page().wait_until("return S.busy === false;"));
  EXPECT_EQ(page().run(locks), free) << "once the job is done";
  page().push("game_starting", true);
  ASSERT_TRUE(page().wait_until("return S.game_starting === true;"));
  EXPECT_EQ(page().run(locks), locked) << "while the game starts";
  page().push("game_starting", false);
  page().push("game_running", true);
  ASSERT_TRUE(page().wait_until("return S.game_starting === false && S.game_running === true;"));
  EXPECT_EQ(page().run(locks), locked) << "while the game runs";
  page().push("game_running", false);
  ASSERT_TRUE(page().wait_until("return S.game_running === false;"));
  EXPECT_EQ(page().run(locks), free);
}

// The extra mirror field: a stored address is confirmed, a cleared one too, and one the mirror
// lists could not use is refused in the player's language and stays in the field to be mended.
TEST_F(SettingsPageTest, TheExtraMirrorIsConfirmedOrRefusedInThePlayersLanguage) {
  struct Row {
    const char* language;
    const char* saved;
    const char* cleared;
    const char* refused;
  };
  const Row rows[] = {
      {"en", "Extra mirror saved: https://files.mirror.test/obryn/", "Extra mirror removed.",
       "Not saved: the mirror must be a full web address starting with http:// or https://, with no spaces."},
      {"ru", "Дополнительное зеркало сохранено: https://files.mirror.test/obryn/", "Дополнительное зеркало удалено.",
       "Не сохранено: зеркало должно быть полным веб-адресом, который начинается с http:// или https://, без "
       "пробелов."},
      {"es", "Espejo adicional guardado: https://files.mirror.test/obryn/", "Espejo adicional eliminado.",
       "No se guardó: el espejo debe ser una dirección web completa que empiece por http:// o https://, sin "
       "espacios."},
      {"fr", "Miroir supplémentaire enregistré : https://files.mirror.test/obryn/", "Miroir supplémentaire supprimé.",
       "Non enregistré : le miroir doit être une adresse web complète commençant par http:// ou https://, sans "
       "espaces."},
      {"de", "Zusätzlicher Mirror gespeichert: https://files.mirror.test/obryn/", "Zusätzlicher Mirror entfernt.",
       "Nicht gespeichert: Der Mirror muss eine vollständige Webadresse sein, die mit http:// oder https:// "
       "beginnt, ohne Leerzeichen."},
  };
  const std::string refusal = "the extra mirror must be a full http:// or https:// address";
  const char* const notice = R"JS(
    const box = document.getElementById('toast');
    const r = box.getBoundingClientRect();
    return { text: box.textContent, err: box.className === 'toast err', field: $('mirror').value,
             inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
             sideways: box.scrollWidth - box.clientWidth };
  )JS";
  for (const auto& row : rows) {
    json status = status_record();
    status["lang"] = row.language;
    start(status);
    if (HasFatalFailure()) return;
    open_settings("setNet");
    page().run("CLOCK.later = () => 0;");  // each notice stays while it is read
    struct Save {
      std::string typed;
      std::string sent;  // without the blanks around it
      bool refused;
      std::string notice;
    };
    for (const Save& save : {Save{"  https://files.mirror.test/obryn/ ", "https://files.mirror.test/obryn/", false,
                                  row.saved},
                             Save{"http://127.0.0.1:1/x y", "http://127.0.0.1:1/x y", true, row.refused},
                             Save{" ", "", false, row.cleared}}) {
      const std::string where = std::string(row.language) + " \"" + save.typed + "\"";
      if (save.refused) page().set_failure("set_setting", refusal);
      else page().set_answer("set_setting", nullptr);
      page().run("$('mirror').value = arguments[0]; document.getElementById('toast').className = '';", {save.typed});
      page().clear_calls();
      press("#saveMirror");
      ASSERT_TRUE(page().wait_until("return document.getElementById('toast').classList.contains('toast');"))
          << where;
      EXPECT_EQ(page().calls("set_setting").at(0)["args"], json({{"key", "extra_mirror"}, {"value", save.sent}}))
          << where;
      for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
        page().resize(size.width, size.height);
        page().settle_paint();
        const json got = page().run(notice);
        EXPECT_EQ(got["text"], save.notice) << where;
        EXPECT_EQ(got["err"], save.refused) << where;
        EXPECT_TRUE(got["inside"]) << where << " at " << size.width;
        EXPECT_LE(got["sideways"].get<double>(), 0) << where << " at " << size.width;
        if (save.refused) {
          // Nothing was stored: the typed text waits in the field, and the catalogue is not read again.
          EXPECT_EQ(got["field"], save.typed) << where;
          page().screenshot(std::string("mirror-refused-") + row.language);
        } else if (!save.sent.empty()) {
          page().screenshot(std::string("mirror-saved-") + row.language);
        }
      }
      if (save.refused) EXPECT_TRUE(page().calls("refresh").empty()) << where;
      else EXPECT_TRUE(wait_for_call("refresh")) << where;
    }
  }
}

// What a removal or a clean-up did is said from its answer or its failure's facts, in the
// player's language: the files that went, each file that stayed with why, where the player's own
// files are now (moved out of the mod's folders, or the copies a newer edit of theirs had
// replaced), the first few named and the rest counted. The notice stays until closed, fits the
// smallest window, and what follows waits behind it. After a failure only the status is read
// again (the step marked the back end busy while it ran) and no repair starts.
TEST_F(SettingsPageTest, RemovalAndCleanUpSayWhatTheyDidInEachLanguage) {
  // The page's own words for a text of its table, in the language shown.
  const auto words = [&](const std::string& key, const json& vals) {
    return page().run("return t(arguments[0], arguments[1]);", {key, vals}).get<std::string>();
  };
  const auto contains = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  // The notice on screen, every line of it inside the window.
  const auto fits = [&]() {
    const auto box = page().element("#toast").box;
    const auto close = page().element("#noticeClose");
    return box.y >= 0 && box.bottom() <= 600 && box.x >= 0 && box.right() <= 900 && close.visible &&
           close.box.bottom() <= box.bottom() + 1;
  };
  const auto close_notice = [&] {
    if (page().element("#noticeClose").visible) page().click("#noticeClose");
  };
  // Each step pressed and its notice waited for.
  const auto removal = [&](const json& answer, const json& failure) {
    if (failure.is_null()) page().set_answer("uninstall_obryn", answer);
    else page().set_failure("uninstall_obryn", "removal", failure, "BACK END SENTENCE");
    page().clear_calls();
    close_notice();
    press("#uninstall");
    press("#uninstall");
    const bool done = page().wait_until("return !$('uninstall').disabled && !$('toast').hidden;");
    page().clear_answer("uninstall_obryn");
    return done;
  };
  const json stopped = {
      {"partly", true}, {"files", 4}, {"removed", json::array()},
      {"moved", {"Obryn_DLLs/MyNotes.txt", "Obryn/my_custom_map.sga"}}, {"moved_count", 2},
      {"backup", "/g/.obryn_cache/junk-17"},
      {"kept", {{{"path", "Obryn_DLLs/Fix.ini"}, {"where", "/g/.obryn_cache/old-addons-18"}}}},
      {"stayed", {{{"path", "Obryn/data"}, {"what", "undeleted"}, {"errno", "EPERM"}, {"reason", "Operation not permitted"}},
                  {{"path", "Obryn/data/main.sga"}, {"what", "elsewhere"}}}},
      {"stayed_count", 40}};
  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    SCOPED_TRACE(language);
    page().resize(900, 600);
    json status = status_record();
    status["lang"] = language;
    start(status);
    ASSERT_FALSE(HasFatalFailure());
    open_settings("setMain");
    const std::string lang(language);

    ASSERT_TRUE(removal({{"files", 9}, {"removed", {"Obryn", "Obryn_DLLs"}}, {"moved", {"Obryn_DLLs/MyNotes.txt", "Obryn/my_custom_map.sga"}},
                         {"moved_count", 2}, {"backup", "/g/.obryn_cache/junk-17"},
                         {"kept", {{{"path", "Obryn_DLLs/Fix.ini"}, {"where", "/g/.obryn_cache/old-addons-18"}}}}},
                        nullptr));
    std::string said = toast();
    EXPECT_TRUE(contains(said, words("unDone", {{"n", 9}}))) << said;
    EXPECT_TRUE(contains(said, words("unMoved", {{"n", 2}, {"dir", "/g/.obryn_cache/junk-17"}}))) << said;
    EXPECT_TRUE(contains(said, words("unKept", {{"file", "Obryn_DLLs/Fix.ini"}, {"dir", "/g/.obryn_cache/old-addons-18"}}))) << said;
    EXPECT_TRUE(contains(said, "Obryn_DLLs/MyNotes.txt")) << said;
    EXPECT_FALSE(toast_is_error());
    EXPECT_TRUE(fits());
    page().settle_paint();
    page().screenshot("notice-removal-done-" + lang);
    page().resize(1600, 1000);
    page().settle_paint();
    page().screenshot("notice-removal-done-" + lang);
    page().resize(900, 600);

    ASSERT_TRUE(removal({}, stopped));
    said = toast();
    EXPECT_TRUE(contains(said, words("unPartly", {{"n", 4}}))) << said;
    EXPECT_TRUE(contains(said, words("stayUndeleted", {{"path", "Obryn/data"}, {"cause", words("causeDenied", json::object())}})))
        << said;
    EXPECT_TRUE(contains(said, words("stayElsewhere", {{"path", "Obryn/data/main.sga"}}))) << said;
    EXPECT_TRUE(contains(said, "Obryn_DLLs/Fix.ini")) << said;
    // Two parts and the kept file and one moved name named; the rest (one moved name, 38 parts) counted.
    EXPECT_TRUE(contains(said, words("andMore", {{"n", 39}}))) << said;
    // Shown only behind Details: not in the words on screen.
    const std::string on_screen = page().run("return $('toast').innerText;").get<std::string>();
    EXPECT_FALSE(contains(on_screen, "BACK END SENTENCE")) << on_screen;
    // The back end's own sentence waits behind Details, in the player's language's word for it.
    ASSERT_TRUE(page().element("#accountDetails").visible);
    EXPECT_EQ(page().element("#accountDetails").text, words("launchDetails", json::object()));
    page().click("#accountDetails");
    EXPECT_TRUE(contains(toast(), "BACK END SENTENCE")) << toast();
    page().click("#accountDetails");
    EXPECT_TRUE(page().run("return $('toast').classList.contains('err');").get<bool>());
    ASSERT_TRUE(wait_for_call("get_status"));
    EXPECT_TRUE(page().calls("refresh").empty());
    EXPECT_TRUE(fits());
    for (const auto& size : screen_sizes) {
      page().resize(size.width, size.height);
      page().settle_paint();
      page().screenshot("notice-removal-stopped-" + lang);
    }
    page().resize(900, 600);

    // The clean-up's account stays 10 s on the page's clock and after the repair that follows;
    // the repair's own notice waits until it is closed.
    close_notice();
    // The page's clock stands still; its timers fire when the test moves it on.
    page().run(test::kPageClockStandsStill);
    page().set_answer("clean_junk", {{"moved", {"quellkit/Tally.dll", "winmm.dll"}}, {"moved_count", 2},
                                     {"backup", "/g/.obryn_cache/junk-19"}, {"uninjected", json::array()}});
    page().set_answer("start_update", nullptr);
    page().clear_calls();
    press("#junk");
    page().click("#jkDo");
    ASSERT_TRUE(wait_for_call("start_update"));
    const std::string cleaned = toast();
    EXPECT_TRUE(contains(cleaned, words("junkDone", {{"n", 2}, {"dir", "/g/.obryn_cache/junk-19"}}))) << cleaned;
    EXPECT_TRUE(contains(cleaned, "quellkit/Tally.dll")) << cleaned;
    page().run("window.__pass(10000);");
    page().push("update_done", {{"ok", true}, {"summary", {{"updated", 0}}}});
    ASSERT_TRUE(page().wait_until("return !$('junk').disabled;"));
    page().run("window.__pass(10000);");
    EXPECT_EQ(toast(), cleaned);
    EXPECT_TRUE(page().element("#toast").visible);
    EXPECT_TRUE(fits());
    page().screenshot("notice-cleanup-done-" + lang);
    page().click("#noticeClose");
    EXPECT_EQ(toast(), words("upToDate", json::object()));
    page().clear_answer("clean_junk");
    page().clear_answer("start_update");

    page().set_failure("clean_junk", "cleanup",
                       {{"moved", {"quellkit/Tally.dll"}}, {"moved_count", 1}, {"backup", "/g/.obryn_cache/junk-20"},
                        {"not_moved", {{{"path", "Obryn_DLLs/Old.dll"}, {"errno", "EROFS"}, {"reason", "Read-only file system"}}}},
                        {"stayed_count", 1}},
                       "BACK END SENTENCE");
    page().clear_calls();
    close_notice();
    press("#junk");
    page().click("#jkDo");
    ASSERT_TRUE(page().wait_until("return $('toast').classList.contains('err') && !$('junk').disabled;"));
    said = toast();
    EXPECT_TRUE(contains(said, words("junkFailed", json::object()))) << said;
    EXPECT_TRUE(contains(said, words("notMoved", {{"path", "Obryn_DLLs/Old.dll"}, {"cause", words("causeReadOnly", json::object())}})))
        << said;
    EXPECT_TRUE(contains(said, words("junkPart", {{"n", 1}, {"dir", "/g/.obryn_cache/junk-20"}}))) << said;
    ASSERT_TRUE(wait_for_call("get_status"));
    EXPECT_TRUE(page().calls("start_update").empty());
    EXPECT_TRUE(fits());
    page().screenshot("notice-cleanup-stopped-" + lang);
    page().clear_answer("clean_junk");
    page().run("CLOCK.later = (fn, ms) => setTimeout(fn, ms); CLOCK.cancel = (id) => { clearTimeout(id); clearInterval(id); };");
  }
}

TEST_F(SettingsPageTest, CleanUpAsksFirstAndRepairsEvenWhenNothingMoved) {
  open_settings("setMain");
  page().set_answer("clean_junk", {{"moved", json::array()}, {"backup", ""}});
  page().clear_calls();
  press("#junk");
  ASSERT_TRUE(page().element("#jkDo").visible);
  page().screenshot("settings-junk");
  page().click("#jkNo");
  EXPECT_FALSE(page().element("#jkDo").exists);
  EXPECT_TRUE(page().calls().empty()) << page().calls().dump();

  press("#junk");
  page().click("#jkDo");
  ASSERT_TRUE(wait_for_call("start_update"));
  EXPECT_EQ(names(), (std::vector<std::string>{"clean_junk", "start_update"}));
  EXPECT_EQ(page().calls("start_update")[0]["args"], (json{{"repair", true}}));
  EXPECT_EQ(toast(), "Nothing to clean up");

  // The repair runs: both buttons wait for its end.
  EXPECT_EQ(page().run("return $('junk').disabled && $('repair').disabled;"), true);
  page().push("update_done", {{"ok", true}, {"summary", {{"updated", 0}}}});
  ASSERT_TRUE(page().wait_until("return !$('junk').disabled;"));

  page().set_answer("clean_junk", {{"moved", {"a.dll", "b.dll"}}, {"backup", "/g/.obryn_cache/junk-17"}});
  page().clear_calls();
  press("#junk");
  page().click("#jkDo");
  ASSERT_TRUE(wait_for_call("start_update"));
  EXPECT_EQ(toast(), "Cleaned up: 2 files moved to /g/.obryn_cache/junk-17a.dllb.dllClose");

  page().push("update_done", {{"ok", true}, {"summary", {{"updated", 0}}}});
  ASSERT_TRUE(page().wait_until("return !$('junk').disabled;"));
  // The account is read and closed before the next step's notice shows.
  page().click("#noticeClose");
  page().set_failure("clean_junk", "the game is running");
  page().clear_calls();
  press("#junk");
  page().click("#jkDo");
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent === 'the game is running';"));
  ASSERT_TRUE(wait_for_call("get_status"));
  EXPECT_EQ(names(), (std::vector<std::string>{"clean_junk", "get_status"}));
}

TEST_F(SettingsPageTest, LogsGoWithTheTypedNickname) {
  open_settings("setMain");
  page().set_answer("send_logs", "K7Q2", {.hold = true});
  page().type("#diagName", "  Gorgutz ");
  press("#sendLogs");
  ASSERT_TRUE(wait_for_call("send_logs"));
  EXPECT_EQ(page().calls("send_logs")[0]["args"], (json{{"who", "Gorgutz"}}));
  EXPECT_EQ(page().element("#sendLogs").text, "Sending…");
  EXPECT_EQ(page().run("return $('sendLogs').disabled;"), true);
  page().release("send_logs");
  ASSERT_TRUE(page().wait_until("return !$('sendLogs').disabled;"));
  EXPECT_EQ(page().element("#sendLogs").text, "Send logs");
  EXPECT_EQ(toast(), "Logs sent, thank you! Reference: K7Q2");
}

TEST_F(SettingsPageTest, TypedNicknameOutlivesSignInUntilTheNextStart) {
  open_settings("setMain");
  page().type("#diagName", "Gorgutz");
  page().run("$('diagName').dispatchEvent(new Event('change'));");
  page().clear_calls();
  page().run("diagNameFromProfile({ name: 'Boss Zagstruk' });");
  EXPECT_EQ(page().run("return $('diagName').value;"), "Gorgutz");
  // The developers' chat name was empty: it takes the profile's name, and the service hears it.
  EXPECT_EQ(page().run("return $('fbName').value;"), "Boss Zagstruk");
  ASSERT_TRUE(wait_for_call("fb_set_name"));
  EXPECT_EQ(page().calls("fb_set_name")[0]["args"], (json{{"name", "Boss Zagstruk"}}));

  page().reload();
  ASSERT_TRUE(page().wait_until("return S !== null;"));
  EXPECT_EQ(page().run("return $('diagName').value;"), "Gorgutz");
  page().run("diagNameFromProfile({ name: 'Boss Zagstruk' });");
  EXPECT_EQ(page().run("return $('diagName').value;"), "Boss Zagstruk");
  page().run("diagNameFromProfile(null);");
  EXPECT_EQ(page().run("return $('diagName').value;"), "Gorgutz");
}

TEST_F(SettingsPageTest, AddonCheckSaysUpToDateOrClearsItsNoteOnFailure) {
  page().run("for (const v of document.querySelectorAll('main.view')) v.classList.toggle('hidden', v.id !== 'addons');");
  page().set_answer("refresh", status_record(), {.hold = true});
  page().clear_calls();
  page().click("#addonCheck");
  ASSERT_TRUE(wait_for_call("refresh"));
  EXPECT_EQ(page().element("#addonCheckNote").text, "Checking…");
  EXPECT_EQ(page().run("return $('addonCheck').disabled;"), true);
  page().release("refresh");
  ASSERT_TRUE(page().wait_until("return !$('addonCheck').disabled;"));
  EXPECT_EQ(page().element("#addonCheckNote").text.rfind("Everything is up to date (", 0), 0u);

  page().set_failure("refresh", "offline");
  page().click("#addonCheck");
  ASSERT_TRUE(wait_for_call("refresh", 2));
  ASSERT_TRUE(page().wait_until("return !$('addonCheck').disabled && $('addonCheckNote').textContent === '';"));
}

// A check that could not renew the catalogue never says the add-ons are up to date: the list
// held may be old, and the note says so in the player's language.
TEST_F(SettingsPageTest, AddonCheckWithoutTheUpdateServerSaysTheListMayBeOld) {
  struct Row {
    const char* language;
    const char* start;
  };
  const Row rows[] = {
      {"ru", "Сервер обновлений недоступен — список дополнений может быть устаревшим ("},
      {"de", "Update-Server nicht erreichbar — die Add-on-Liste ist womöglich veraltet ("},
  };
  for (const auto& row : rows) {
    page().resize(900, 600);
    json status = status_record();
    status["lang"] = row.language;
    start(status);
    if (HasFatalFailure()) return;
    json offline = status;
    offline["last_error"] = "offline: Network: m1.obryn.localhost: Could not connect to server";
    offline["refreshed"] = false;
    page().set_answer("refresh", offline);
    page().run("for (const v of document.querySelectorAll('main.view')) v.classList.toggle('hidden', v.id !== 'addons');");
    page().click("#addonCheck");
    ASSERT_TRUE(page().wait_until("return !$('addonCheck').disabled && $('addonCheckNote').textContent.endsWith(')');"))
        << row.language;
    const std::string note = page().element("#addonCheckNote").text;
    EXPECT_EQ(note.rfind(row.start, 0), 0u) << note;
    page().settle_paint();
    EXPECT_EQ(page().run("const e = $('addonCheckNote'); return e.scrollWidth <= e.clientWidth + 1 && "
                         "e.scrollHeight <= e.clientHeight + 1;"),
              true)
        << row.language << ": the note is cut";
    page().screenshot(std::string("addon-check-offline-") + row.language);
  }
}

// The check's result counts as current only for the folder as it was when the check began: a
// refresh that ended while it ran may have brought settings files it did not read.
TEST_F(SettingsPageTest, ARefreshDuringTheNetworkCheckLeavesItsResultOutdated) {
  page().set_answer("game_net_check", sample_game_net(), {.hold = true});
  page().run("gameNetCheck();");
  ASSERT_TRUE(wait_for_call("game_net_check"));
  page().run("refresh();");
  ASSERT_TRUE(page().wait_until("return !RETRY.pending;"));
  EXPECT_EQ(page().release("game_net_check"), 1);
  ASSERT_TRUE(page().wait_until("return !GN_BUSY && !!GN;"));
  EXPECT_EQ(page().run("return gnOutdated();"), true);
}

TEST_F(SettingsPageTest, ServersListFromTheStartAnswerAndEveryRankPush) {
  open_settings("setNet");
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#netList .net-r').length === 4;"));
  auto rows = page().elements("#netList .net-r");
  // Places come from the build's own host lists: the second mirror is Moscow, the third lies in
  // the storage domain, an API base on the fourth mirror's host is Germany whatever its port.
  EXPECT_EQ(rows[0].text, "Moscowm2.obryn.localhost:141 msin use");
  EXPECT_EQ(rows[1].text, "Cloudflare (storage)m3.obryn.localhost:195 ms");
  EXPECT_EQ(rows[2].text, "mirror.example.netmirror.example.netno answer");
  EXPECT_EQ(rows[3].text, "Germanym4.obryn.localhost:263 msin use");
  EXPECT_EQ(page().element("#netNote").text, "The order of the last start; this one is being checked.");
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("settings-servers");
  }
  page().resize(1120, 700);

  // A failed mirror moved to the front has no time: no row is "in use".
  page().push("net_rank", {{"data", {{"checked", true}, {"list", {{{"base", "https://m1.obryn.localhost:1/eu/"}}}}}},
                           {"api", {{"checked", true}, {"list", json::array()}}}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#netList .net-r').length === 1;"));
  EXPECT_EQ(page().element("#netList .net-r").text, "Germanym1.obryn.localhost:1no answer");
  EXPECT_EQ(page().element("#netNote").text,
            "Checked at the start; again when a server stops answering. No ping - one small download from each.");

  page().push("net_rank", {{"data", {{"list", json::array()}}}, {"api", json::object()}});
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#netList .net-r').length === 0;"));
  EXPECT_EQ(page().element("#netList").text, "Checking our servers…");

  page().set_failure("net_check", "offline");
  page().click("#netCheck");
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent === 'offline';"));
  EXPECT_EQ(page().run("return $('netCheck').disabled;"), false);
}

TEST_F(SettingsPageTest, OnlinePlayPanelChecksOnceOnFirstOpening) {
  page().set_answer("game_net_check", sample_game_net());
  page().clear_calls();
  open_settings("setGame");
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#gnList .gn-group').length === 4 && "
                                "document.querySelectorAll('#gnList .net-r').length === 9;"));
  EXPECT_EQ(page().calls("game_net_check").size(), 1u);
  const auto rows = page().elements("#gnList .net-r");
  EXPECT_EQ(rows[0].text, "Relic game server198.51.100.1:27008port closed");
  EXPECT_EQ(rows[1].text, "Relic game server198.51.100.2:27004200 ms");
  EXPECT_EQ(rows[2].text, "Relic game server198.51.100.3:27002201 ms - slow");
  EXPECT_EQ(page().run("return [...document.querySelectorAll('#gnList .net-r')].slice(0, 4).map((r) => r.className);"),
            (json{"net-r bad", "net-r ok", "net-r warn", "net-r bad"}));
  EXPECT_EQ(rows[7].text,
            "lobby1.obryn.example:47443203.0.113.4connect 31 ms · the stream stops (DPI?): 34000 bytes in 1.3 s"
            "will be used");
  // The full check's publisher part feeds the header offer.
  EXPECT_TRUE(page().element("#fwdBanner").visible);
  for (const auto& size : screen_sizes) {
    page().resize(size.width, size.height);
    page().screenshot("settings-online");
    // Nothing of the panel sticks out sideways.
    EXPECT_EQ(page().run("const p = $('setGame'); return p.scrollWidth <= p.clientWidth;"), true);
  }
  page().resize(1120, 700);

  // Opening it again does not check again; the button does.
  open_settings("setMain");
  open_settings("setGame");
  EXPECT_EQ(page().calls("game_net_check").size(), 1u);
  page().click("#gnCheck");
  ASSERT_TRUE(wait_for_call("game_net_check", 2));

  // While the game runs nothing is sent.
  page().push("game_running", true);
  ASSERT_TRUE(page().wait_until("return $('gnCheck').disabled;"));
  EXPECT_EQ(page().element("#gnNote").text,
            "The game is running: the check waits until it closes, so it does not disturb the match.");
  page().run("gameNetCheck();");
  EXPECT_EQ(page().calls("game_net_check").size(), 2u);
}

// A build with no game servers of any kind has nothing to check: the panel says so once, shows
// no time and keeps Check off, instead of the same sentence in every group.
TEST_F(SettingsPageTest, OnlinePlayPanelWithoutServersSaysSoOnce) {
  const json bare = {{"ts", 1773400000}, {"port", 47100}, {"list", "builtin"}, {"nearest", ""},
                     {"nodes", json::array()}, {"lobby", {{"servers", json::array()}, {"pick", nullptr}}},
                     {"relic", {{"configured", false}, {"problem", false}}},
                     {"unconfigured", {"nodes", "lobby", "relic"}}};
  page().set_answer("game_net_check", bare);
  struct Row {
    const char* language;
    const char* sentence;
  };
  const Row rows[] = {
      {"en", "This build of the launcher has no game servers configured: there is nothing to check."},
      {"es", "Esta compilación del launcher no tiene servidores de juego configurados: no hay nada que comprobar."},
      {"ru", "В этой сборке лаунчера не настроено ни одного игрового сервера — проверять нечего."},
      {"fr", "Aucun serveur de jeu n’est configuré dans cette version du launcher : il n’y a rien à vérifier."},
      {"de", "In diesem Build des Launchers sind keine Spielserver eingerichtet — es gibt nichts zu prüfen."},
  };
  for (const auto& row : rows) {
    open_online_play_in(row.language);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page().wait_until("return !!GN && !GN_BUSY;")) << row.language;
    page().settle_paint();
    EXPECT_EQ(page().element("#gnList").text, row.sentence);
    EXPECT_EQ(page().run("return document.querySelectorAll('#gnList .note').length;"), 1);
    EXPECT_EQ(page().element("#gnWhen").text, "");
    EXPECT_FALSE(page().element("#gnNote").visible);
    EXPECT_EQ(page().run("return $('gnCheck').disabled;"), true);
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().screenshot(std::string("settings-online-no-servers-") + row.language);
    }
  }

  // An add-on install brought a Relay.ini: once a refresh ended, the panel checks again when it
  // is opened, and Check is on again.
  page().set_answer("game_net_check", sample_game_net());
  open_settings("setMain");
  page().clear_calls();
  open_settings("setGame");
  EXPECT_EQ(page().calls("game_net_check").size(), 0u);
  page().run("refresh();");
  ASSERT_TRUE(page().wait_until("return !RETRY.pending && !$('gnCheck').disabled;"));
  open_settings("setMain");
  open_settings("setGame");
  ASSERT_TRUE(wait_for_call("game_net_check", 1));
  ASSERT_TRUE(page().wait_until("return document.querySelectorAll('#gnList .gn-group').length === 4;"));
  EXPECT_EQ(page().run("return $('gnCheck').disabled;"), false);
}

// A computer without a network: every row says there was no route to its server, in the
// player's language, under the verdict that says the same; none reads as a closed port or a
// stream that stopped at 0 KB.
TEST_F(SettingsPageTest, OnlinePlayWithoutARouteSaysSoInEveryRow) {
  const json no_udp = {{"ms", nullptr}, {"got", 0}, {"n", 40}, {"tail", 0}, {"usable", false}, {"no_route", true}};
  const json no_tcp = {{"state", "none"}, {"no_route", true}};
  const json offline = {
      {"ts", 1773400000},
      {"port", 47100},
      {"list", "builtin"},
      {"nearest", ""},
      {"nodes",
       {{{"ip", "192.0.2.11"}, {"udp", no_udp}, {"tcp", no_tcp}},
        {{"ip", "192.0.2.12"}, {"udp", no_udp}, {"tcp", no_tcp}},
        {{"ip", "198.51.100.9"}, {"name", "Extra"}, {"udp", no_udp}, {"tcp", no_tcp}}}},
      {"lobby",
       {{"pick", nullptr},
        {"stream_check", true},
        {"servers",
         {{{"host", "lobby1.obryn.example"}, {"port", 47443}, {"ip", "203.0.113.4"}, {"state", "none"},
           {"no_route", true}}}}}},
      {"relic",
       {{"relays", {"198.51.100.1:27008", "198.51.100.2:27004", "198.51.100.3:27002"}},
        {"relays_ms", {-1, -1, -1}},
        {"relays_no_route", {true, true, true}},
        {"median_ms", -1},
        {"closed", 3},
        {"no_route", true},
        {"stream_ok", false},
        {"stream_reached", false},
        {"stream_kb", 0},
        {"stream_s", 0},
        {"stream_got", 0},
        {"old_bridge", false},
        {"problem", true},
        {"why", "no network route to the Relic game servers"}}},
  };
  page().set_answer("game_net_check", offline);
  struct Row {
    const char* language;
    const char* no_route;
    const char* api;
    const char* verdict;
    const char* closed;  // the words that must not show
    const char* stopped;
  };
  const Row rows[] = {
      {"ru", "нет сетевого маршрута", "недоступен",
       "Нет сетевого маршрута к серверам Relic: похоже, этот компьютер не подключён к сети. Проверьте подключение и "
       "повторите проверку.",
       "порт закрыт", "оборвался"},
      {"de", "keine Netzwerkroute", "nicht erreichbar",
       "Keine Netzwerkroute zu den Servern von Relic: Dieser Computer scheint keine Verbindung zu haben. Prüfe das "
       "Netzwerk und prüfe dann erneut.",
       "Port geschlossen", "abgebrochen"},
  };
  for (const auto& row : rows) {
    open_online_play_in(row.language);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page().wait_until("return !!GN && !GN_BUSY && document.querySelectorAll('#gnList .net-r').length === 8;"))
        << row.language;
    const json infos = page().run("return [...document.querySelectorAll('#gnList .net-r .net-info')].map((e) => e.textContent);");
    const std::string n = row.no_route;
    EXPECT_EQ(infos, (json{n, n, n, row.api, n, n, n, n})) << row.language;
    EXPECT_EQ(page().run("return [...document.querySelectorAll('#gnList .net-r')].every((r) => r.className === 'net-r off');"),
              true)
        << row.language;
    EXPECT_EQ(page().element("#gnList .gn-sum").text, row.verdict);
    const std::string all = page().element("#gnList").text;
    EXPECT_EQ(all.find(row.closed), std::string::npos) << all;
    EXPECT_EQ(all.find(row.stopped), std::string::npos) << all;
    // No offer of forwarding servers that could not be reached either.
    EXPECT_FALSE(page().element("#fwdBanner").visible);
    EXPECT_EQ(page().run("return !document.getElementById('gnFwdOn');"), true);
    for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
      page().resize(size.width, size.height);
      page().screenshot(std::string("settings-online-no-route-") + row.language);
      EXPECT_EQ(page().run("const p = $('setGame'); return p.scrollWidth <= p.clientWidth;"), true);
    }
  }
}

// The panel's heading keeps its time whole in every language in the smallest window.
TEST_F(SettingsPageTest, OnlinePlayHeadingKeepsItsTimeWhole) {
  page().set_answer("game_net_check", sample_game_net());
  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    open_online_play_in(language);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page().wait_until("return $('gnWhen').textContent !== '';")) << language;
    page().settle_paint();
    const json cut = page().run(R"JS(
      const out = [];
      for (const e of document.querySelectorAll('#setGame .ph > span, #gnCheck')) {
        if (e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > $('setGame').getBoundingClientRect().right)
          out.push(e.textContent);
      }
      return out;
    )JS");
    EXPECT_EQ(cut, json::array()) << language;
    page().screenshot(std::string("settings-online-heading-") + language);
  }
}

TEST_F(SettingsPageTest, LauncherBannerInstallsWithProgressWithoutASize) {
  page().set_answer("launcher_install", nullptr, {.hold = true});
  page().set_answer("launcher_check", {{"version", "1.5.0"}, {"notes", ""}});
  page().run("launcherCheck();");
  ASSERT_TRUE(page().wait_until("return !$('launcherBanner').hidden;"));
  EXPECT_EQ(page().element("#launcherText").text, "Obryn Launcher 1.5.0 is out");
  EXPECT_TRUE(page().element("#launcherBtn").visible);
  for (const auto& size : {screen_sizes[0], screen_sizes[2]}) {
    page().resize(size.width, size.height);
    page().screenshot("banner-launcher");
  }
  page().resize(1120, 700);
  page().click("#launcherBtn");
  ASSERT_TRUE(wait_for_call("launcher_install"));
  page().push("launcher_progress", {{"done", 12300000}, {"total", nullptr}});
  ASSERT_TRUE(page().wait_until("return $('launcherText').textContent.endsWith('12.3 MB');"));
  EXPECT_EQ(page().element("#launcherText").text, "Updating the launcher… 12.3 MB");
  EXPECT_FALSE(page().element("#launcherBtn").visible);
  EXPECT_EQ(page().run("return $('barFill').style.width;"), "0%");
  EXPECT_EQ(page().element("#statusMeta").text, "12.3 MB");
  page().push("launcher_progress", {{"done", 50}, {"total", 200}});
  ASSERT_TRUE(page().wait_until("return $('barFill').style.width === '25%';"));
  EXPECT_EQ(page().element("#statusText b").text, "25%");

  page().set_failure("launcher_install", "no launcher update found");
  page().release("launcher_install");
  ASSERT_TRUE(page().wait_until("return !$('launcherBtn').hidden;"));
  EXPECT_EQ(toast(), "Could not update the launcher: no launcher update was found");
}

// A failed install takes its progress out of the footer with the notice, and the install's
// fixed refusal reads in the player's language, like the rest of the sentence.
TEST_F(SettingsPageTest, AFailedLauncherInstallLeavesNoProgressInTheFooter) {
  struct Row {
    const char* language;
    const char* notice;
  };
  const Row rows[] = {
      {"ru", "Не удалось обновить лаунчер: загруженный файл не прошёл проверку подписи — скачайте новую версию вручную"},
      {"de", "Launcher konnte nicht aktualisiert werden: der Download hat die Signaturprüfung nicht bestanden — lade "
             "die neue Version von Hand herunter"},
  };
  page().set_answer("launcher_check", {{"version", "1.5.0"}, {"notes", ""}});
  for (const auto& row : rows) {
    page().resize(900, 600);
    json status = status_record();
    status["lang"] = row.language;
    start(status);
    if (HasFatalFailure()) return;
    page().set_answer("launcher_install", nullptr, {.hold = true});
    page().run("launcherCheck();");
    ASSERT_TRUE(page().wait_until("return !$('launcherBtn').hidden;")) << row.language;
    const std::string idle = page().element("#statusText").text;
    page().click("#launcherBtn");
    ASSERT_TRUE(wait_for_call("launcher_install"));
    page().push("launcher_progress", {{"done", 200}, {"total", 200}});
    ASSERT_TRUE(page().wait_until("return $('barFill').style.width === '100%';")) << row.language;
    EXPECT_TRUE(page().element("#bar").visible);

    page().set_failure("launcher_install",
                       "the launcher update failed its signature check: download the new release by hand");
    page().release("launcher_install");
    ASSERT_TRUE(page().wait_until("return !$('launcherBtn').hidden;")) << row.language;
    EXPECT_EQ(toast(), row.notice);
    EXPECT_FALSE(page().element("#bar").visible) << row.language;
    EXPECT_EQ(page().element("#statusText").text, idle) << row.language;
    EXPECT_EQ(page().element("#statusMeta").text, "") << row.language;
    // A report that was still on its way draws no bar again.
    page().push("launcher_progress", {{"done", 200}, {"total", 200}});
    page().settle_paint();
    EXPECT_FALSE(page().element("#bar").visible) << row.language;
    page().screenshot(std::string("launcher-install-failed-") + row.language);
    page().clear_calls();
  }
}

TEST_F(SettingsPageTest, LauncherInTheGameFolderHidesEveryOffer) {
  json st = status_record();
  st["in_game_dir"] = true;
  st["launcher_update"] = {{"version", "1.5.0"}, {"text", nullptr}, {"url", "https://obryn.example/dl"}};
  page().set_answer("relic_probe", {{"problem", true}, {"closed", 3}});
  start(st);
  page().run("relicProbe();");
  ASSERT_TRUE(wait_for_call("relic_probe"));
  ASSERT_TRUE(page().wait_until("return !$('launcherBanner').hidden;"));
  EXPECT_EQ(page().element("#launcherText").text.substr(0, 34), "The launcher is in the Dawn of War");
  EXPECT_FALSE(page().element("#launcherBtn").visible);
  EXPECT_FALSE(page().element("#fwdBanner").visible);
  page().clear_calls();
  page().click("#launcherBanner");
  EXPECT_TRUE(page().calls("open_url").empty());
}

TEST_F(SettingsPageTest, NotNowStoresThisMonthsKeyAndReloads) {
  start_with_offer({{"problem", true}, {"stream_ok", false}, {"stream_kb", 33}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(page().element("#fwdText").text,
            "Your connection to Relic's game servers has trouble (the stream to Relic stopped at 33 KB). "
            "Our forwarding servers can carry your games to Relic.");
  for (const auto& size : {screen_sizes[0], screen_sizes[2]}) {
    page().resize(size.width, size.height);
    page().screenshot("banner-fwd");
  }
  page().resize(1120, 700);
  // March 2026 in UTC, whatever the local zone.
  page().run("CLOCK.now = () => Date.UTC(2026, 2, 31, 23, 59);");
  page().clear_calls();
  page().click("#fwdLater");
  ASSERT_TRUE(wait_for_call("get_status"));
  EXPECT_EQ(page().calls("set_setting")[0]["args"], (json{{"key", "dismiss"}, {"value", "fwdoffer:2026-03"}}));
  EXPECT_FALSE(page().element("#fwdBanner").visible);
}

TEST_F(SettingsPageTest, TurningForwardingOnSyncsTheAddOnsOrKeepsTheOfferOnFailure) {
  start_with_offer({{"problem", true}, {"median_ms", 420}, {"stream_ok", true}});
  if (HasFatalFailure()) return;

  page().set_failure("set_component", "the game is running");
  page().clear_calls();
  page().click("#fwdBtn");
  ASSERT_TRUE(page().wait_until("return document.getElementById('toast').textContent === 'the game is running';"));
  EXPECT_EQ(names(), (std::vector<std::string>{"set_component"}));
  EXPECT_TRUE(page().element("#fwdBanner").visible);

  page().set_answer("set_component", nullptr);
  page().clear_calls();
  page().click("#fwdBtn");
  ASSERT_TRUE(wait_for_call("get_status"));
  const auto calls = page().calls();
  ASSERT_GE(calls.size(), 3u) << calls.dump();
  EXPECT_EQ(calls[0]["args"], (json{{"id", "relay_fwd"}, {"on", true}}));
  EXPECT_EQ(calls[1]["cmd"], "start_update");
  EXPECT_EQ(calls[1]["args"], (json{{"repair", false}, {"componentsOnly", true}}));
  EXPECT_EQ(toast(), "Forwarding servers are on - they work from the next game start.");
  // The offer goes with the fresh status record, drawn once its read has been answered.
  EXPECT_TRUE(page().wait_until("return $('fwdBanner').hidden;", 60000));
  EXPECT_FALSE(page().element("#fwdBanner").visible);
}

}  // namespace
}  // namespace obryn::test
