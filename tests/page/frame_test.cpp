// The page's frame against the fake back end: it draws from the status record it is given,
// hears pushed events, and shows a refused command's text unchanged.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace obryn::test
