// The page's frame against the fake back end: it draws from the status record it is given,
// hears pushed events, and shows a refused command's text unchanged.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/page/page_test.hpp"
#include "tests/page/status_fixture.hpp"

namespace obryn::test {
namespace {

class FrameTest : public PageTest {
 protected:
  // Loads the page again with `status` as the answer of get_status and refresh.
  void start_with(const nlohmann::json& status) {
    page().set_answer("get_status", status);
    page().set_answer("refresh", status);
    page().clear_calls();
    page().reload();
    ASSERT_TRUE(page().wait_until("return document.getElementById('play').textContent !== '';"))
        << "the page did not draw";
  }
};

TEST_F(FrameTest, DrawsFromTheStatusRecordAndSendsTheTrayLabelsOnce) {
  auto status = sample_status();
  status["launcher_version"] = "9.8.7";
  start_with(status);
  EXPECT_EQ(page().run("return document.documentElement.lang;"), "en");
  EXPECT_EQ(page().element("#play").text, "Play");
  EXPECT_NE(page().element("#hdrVer").text.find("9.8.7"), std::string::npos);
  EXPECT_EQ(page().element(".tab[data-view=\"addons\"]").text, "Add-ons");
  const auto tray = page().calls("set_tray_labels");
  ASSERT_EQ(tray.size(), 1u) << tray.dump();
  EXPECT_EQ(tray[0]["args"], (nlohmann::json{{"open", "Open Obryn Launcher"}, {"quit", "Quit"}}));

  // The record's language choice: Russian, and English for one the text table does not have.
  struct Row {
    const char* lang;
    const char* page_lang;
    const char* play;
    const char* tray_open;
  };
  const Row rows[] = {{"ru", "ru", "Играть", "Открыть Obryn Launcher"},
                      {"de", "de", "Spielen", "Obryn Launcher öffnen"},
                      {"xx", "en", "Play", "Open Obryn Launcher"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lang);
    status["lang"] = row.lang;
    start_with(status);
    EXPECT_EQ(page().run("return document.documentElement.lang;"), row.page_lang);
    EXPECT_EQ(page().element("#play").text, row.play);
    const auto labels = page().calls("set_tray_labels");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]["args"]["open"], row.tray_open);
  }
}

TEST_F(FrameTest, PushedGameRunningEventReachesItsHandler) {
  start_with(sample_status());
  ASSERT_FALSE(page().run("return document.getElementById('play').disabled;").get<bool>());
  page().push("game_running", true);
  EXPECT_TRUE(page().wait_until("return document.getElementById('play').textContent === 'Game is running';"))
      << page().element("#play").text;
  EXPECT_TRUE(page().run("return document.getElementById('play').disabled;").get<bool>());
  page().push("game_running", false);
  EXPECT_TRUE(page().wait_until("return document.getElementById('play').textContent === 'Play';"));
}

TEST_F(FrameTest, RefusedCommandShowsItsTextUnchangedAsAnErrorNotice) {
  const std::string failure = "Network: <b>m2.example</b> & \"m3\" did not answer — ошибка {n}";
  page().set_failure("get_status", failure);
  page().reload();
  ASSERT_TRUE(page().wait_until("const e = document.getElementById('toast'); return !!e && e.textContent !== '';"));
  const auto notice = page().element("#toast");
  EXPECT_TRUE(notice.visible);
  EXPECT_EQ(notice.text, failure);
  EXPECT_TRUE(page().run("return document.getElementById('toast').classList.contains('err');").get<bool>());
  EXPECT_EQ(page().run("return document.querySelectorAll('#toast *').length;"), 0);
}

// A refused command crosses as what happened: each kind is worded by the page in the player's
// language, never as the back end's sentence, and the notice holds its words whole at 900x600.
TEST_F(FrameTest, EveryFailureKindIsWordedInThePlayersLanguageAndFits) {
  const std::string back = "THE BACK END'S OWN SENTENCE";
  struct Kind {
    const char* kind;
    nlohmann::json facts;
    std::vector<std::string> named;  // facts the words must show
  };
  const std::vector<Kind> kinds = {
      {"disk", {{"path", "Documents/My Games/Dawn of War II/keydefaults.lua"}, {"errno", "EROFS"}},
       {"keydefaults.lua"}},
      {"disk", {{"path", "Obryn/data/obryn_core.sga"}, {"errno", "EPERM"}}, {"obryn_core.sga"}},
      {"disk", {{"path", "Obryn/data/big.sga"}, {"errno", "ENOSPC"}}, {"big.sga"}},
      {"network", {{"mirror", "m1.obryn.localhost:1"}, {"net", "dropped"}, {"tried", 3}, {"answered", true}},
       {"m1.obryn.localhost:1", "3"}},
      {"http", {{"mirror", "127.0.0.1:8001"}, {"http", 503}}, {"127.0.0.1:8001", "503"}},
      {"no_ranges", {{"mirror", "127.0.0.1:8001"}, {"http", 200}, {"tried", 2}}, {"127.0.0.1:8001", "HTTP 200"}},
      {"signature", {{"mirror", "m2.obryn.localhost:1"}, {"file", "launcher.json"}},
       {"m2.obryn.localhost:1", "launcher.json"}},
      {"exit", {{"exit", 3}}, {"3"}},
      {"keys_busy", nlohmann::json::object(), {}},
      {"unknown_key", {{"key", ":attack"}, {"value", "Control+"}}, {":attack", "Control+"}},
  };
  page().resize(900, 600);
  auto status = sample_status();
  std::map<std::string, std::string> english;
  for (const char* lang : {"en", "ru", "es", "fr", "de"}) {
    status["lang"] = lang;
    start_with(status);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const Kind& k = kinds[i];
      SCOPED_TRACE(std::string(lang) + " " + k.kind + " " + k.facts.dump());
      page().set_failure("probe", k.kind, k.facts, back);
      page().run("document.getElementById('toast').textContent = ''; invoke('probe').catch((e) => toast(e, true));");
      ASSERT_TRUE(page().wait_until("return !!document.getElementById('failDetails');"));
      // The page's words first; the back end's own text only behind Details.
      auto notice = page().element("#toast");
      const nlohmann::json words = page().run("return document.getElementById('toast').firstChild.textContent;");
      notice.text = words.get<std::string>();
      EXPECT_EQ(notice.text.find(back), std::string::npos) << notice.text;
      EXPECT_EQ(page().run("return document.querySelector('#toast .toast-more').textContent;"), back);
      EXPECT_EQ(notice.text.find("[object"), std::string::npos) << notice.text;
      for (const auto& n : k.named) EXPECT_NE(notice.text.find(n), std::string::npos) << n << " in " << notice.text;
      const std::string key = std::to_string(i);
      if (std::string(lang) == "en") english[key] = notice.text;
      else EXPECT_NE(notice.text, english[key]) << "reads as in English";
      // Whole on screen: inside the window, nothing cut off inside the notice.
      EXPECT_GE(notice.box.x, 0);
      EXPECT_LE(notice.box.right(), 900);
      EXPECT_LE(notice.box.bottom(), 600);
      EXPECT_TRUE(page().run("const e = document.getElementById('toast');"
                             " return e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight;")
                      .get<bool>())
          << notice.text;
      // The longest words of the table, looked at in every language.
      if (std::string(k.kind) == "no_ranges") {
        page().screenshot(std::string("failure-no-ranges-") + lang);
        page().resize(1600, 1000);
        page().screenshot(std::string("failure-no-ranges-") + lang);
        page().resize(900, 600);
      }
    }
  }
}

// The footer after a failed refresh says what failed, in the player's language: a catalogue
// that failed its signature is no "no connection"; the back end's sentence only on hover.
TEST_F(FrameTest, TheFooterSaysWhatFailedNotNoConnection) {
  auto status = sample_status();
  status["lang"] = "de";
  status["config"] = nullptr;
  status["config_loaded"] = false;
  status["last_error"] = "offline: launcher.json signature is invalid — ignoring this mirror's data";
  status["last_failure"] = {{"kind", "signature"}, {"mirror", "m2.obryn.localhost:1"}, {"file", "launcher.json"},
                            {"text", "launcher.json signature is invalid — ignoring this mirror's data"}};
  start_with(status);
  const auto line = page().element("#statusText .status-msg");
  EXPECT_EQ(line.text, "launcher.json von m2.obryn.localhost:1 hat die Signaturprüfung nicht bestanden.");
  EXPECT_EQ(page().run("return document.querySelector('#statusText .status-msg').title;"), status["last_error"]);
  for (const auto& size : {WindowSize{900, 600}, WindowSize{1600, 1000}}) {
    page().resize(size.width, size.height);
    page().screenshot("footer-signature-de");
  }
  // Nothing answered at all: that is no connection.
  status["last_failure"] = {{"kind", "network"}, {"net", "connect"}, {"mirror", "m1.obryn.localhost:1"},
                            {"answered", false}, {"tried", 3}, {"text", "x"}};
  start_with(status);
  EXPECT_EQ(page().element("#statusText .status-msg").text.find("m1.obryn.localhost"), std::string::npos);
}

}  // namespace
}  // namespace obryn::test
