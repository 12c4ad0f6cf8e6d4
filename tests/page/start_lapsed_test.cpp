// A start on the catalogue's command whose game was never seen: when the back end's wait for it
// ends, the player reads that the game did not start, with the launch log's reason when there
// is one, and Play is back.
#include <gtest/gtest.h>

#include <string>

#include "tests/page/page_test.hpp"
#include "tests/page/status_fixture.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

// The page loaded again in `language`, drawn from the sample record.
void load_in(PageHarness& page, const char* language) {
  // The whole sample record is used so the page has a full catalogue to draw; only the language
  // differs between loads.
  json status = sample_status();
  status["lang"] = language;
  page.set_answer("get_status", status);
  // The refresh answer is the same record, so a refresh during loading cannot bring back the
  // previous row's language.
  page.set_answer("refresh", status);
  page.reload();
  // Waiting for the status object S and a non-empty Play label shows the catalogue was drawn; an
  // ASSERT here only leaves load_in, so callers must check HasFatalFailure.
  ASSERT_TRUE(page.wait_until("return S !== null && document.getElementById('play').textContent !== ''")) << language;
}

// Each language is checked twice, once with a reason in the payload and once with an empty one;
// the expected text is the row's lead-in followed by the reason unchanged, e.g. "The game did not
// start within 90 s. Reason from the launch log: " plus the reason string.
TEST_F(PageTest, TheEndOfAStartThatNeverShowedTheGameIsSaid) {
  const std::string reason = "Obryn.exe not in the game folder - steam -applaunch";
  struct Row {
    const char* language;
    const char* with_reason;
    const char* without;
  };
  // Each row pairs the sentence with its reason lead-in and the bare sentence; the 90 s in them
  // must match the secs of 90 in the payloads pushed below.
  const Row rows[] = {
      {"en", "The game did not start within 90 s. Reason from the launch log: ",
       "The game did not start within 90 s."},
      {"ru", "Игра не запустилась за 90 с. Причина из журнала запуска: ", "Игра не запустилась за 90 с."},
      {"es", "El juego no se inició en 90 s. Motivo según el registro de inicio: ", "El juego no se inició en 90 s."},
      {"fr", "Le jeu n’a pas démarré en 90 s. Raison d’après le journal de lancement : ",
       "Le jeu n’a pas démarré en 90 s."},
      {"de", "Das Spiel ist nicht innerhalb von 90 s gestartet. Grund laut Startprotokoll: ",
       "Das Spiel ist nicht innerhalb von 90 s gestartet."},
  };
  // The script reports the toast text, its err class, Play's label and state, horizontal overflow
  // as scrollWidth minus clientWidth (0 or less means none) and whether the toast lies wholly in
  // the window.
  const char* const notice = R"JS(
    const box = document.getElementById('toast');
    const r = box.getBoundingClientRect();
    const play = document.getElementById('play');
    return { text: box.textContent, err: box.classList.contains('err'), play: play.textContent,
             enabled: !play.disabled, sideways: box.scrollWidth - box.clientWidth,
             inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight };
  )JS";
  // The 900x600 window is the bound the inside check measures against.
  page().resize(900, 600);
  for (const auto& row : rows) {
    load_in(page(), row.language);
    // A failed ASSERT inside load_in ends only that helper, so the test stops here instead of
    // checking a page that never loaded.
    if (HasFatalFailure()) return;
    page().run("CLOCK.later = () => 0;");  // the notice stays while it is read
    // Two payloads per language: a non-empty reason is appended to the lead-in, an empty reason
    // gives the bare sentence with no trailing text.
    for (const auto& [payload, want] :
         {std::pair{json{{"secs", 90}, {"reason", reason}}, std::string(row.with_reason) + reason},
          std::pair{json{{"secs", 90}, {"reason", ""}}, std::string(row.without)}}) {
      // Starting first disables Play, so the enabled check below proves that the lapsed start gave
      // Play back rather than it never being taken.
      page().push("game_starting", true);
      ASSERT_TRUE(page().wait_until("return document.getElementById('play').disabled;")) << row.language;
      page().push("game_starting", false);
      // The lapse arrives after game_starting false, the order in which the back end ends a start
      // that never saw the game.
      page().push("start_lapsed", payload);
      // The err class on the toast is the sign that the lapse notice has been shown.
      ASSERT_TRUE(page().wait_until("return document.getElementById('toast').classList.contains('err');"))
          << row.language;
      // Layout is settled before the size and position checks read bounding boxes.
      page().settle_paint();
      const json got = page().run(notice);
      EXPECT_EQ(got["text"], want) << row.language;
      EXPECT_TRUE(got["enabled"]) << row.language << ": Play is back";
      EXPECT_LE(got["sideways"].get<double>(), 0) << row.language;
      EXPECT_TRUE(got["inside"]) << row.language;
      // Only the variant with a reason is captured, one image per language.
      if (payload["reason"] != "") page().screenshot(std::string("start-lapsed-") + row.language);
      // Hiding the toast and clearing its classes keeps the next round's wait for err from
      // matching this notice.
      page().run("const box = document.getElementById('toast'); box.hidden = true; box.className = '';");
    }
  }
}

// Why the start was left to Steam, worded by the page from what happened; the launch log's
// English line only behind Details.
TEST_F(PageTest, AStartLeftToSteamSaysWhyInThePlayersWords) {
  const std::string reason = "Obryn.exe not in the game folder - steam -applaunch";
  struct Row {
    const char* language;
    json lapsed;
    const char* sentence;
  };
  // The exe_missing payload names the executable, and that name appears in the sentence; no_proton
  // carries no exe.
  const json missing = {{"secs", 90}, {"reason", reason}, {"cause", "exe_missing"}, {"exe", "Obryn.exe"}};
  const json no_proton = {{"secs", 90}, {"reason", "no Proton run (x) - steam -applaunch"}, {"cause", "no_proton"}};
  const Row rows[] = {
      {"en", missing, "The game did not start within 90 s. Obryn.exe is not in the game folder, so the launcher left "
                      "the start to Steam."},
      {"de", missing, "Das Spiel ist nicht innerhalb von 90 s gestartet. Obryn.exe fehlt im Spielordner, daher hat der "
                      "Launcher den Start Steam überlassen."},
      {"fr", no_proton, "Le jeu n’a pas démarré en 90 s. Proton n’a pas pu le lancer ici, le lanceur a donc laissé le "
                        "démarrage à Steam."},
  };
  page().resize(900, 600);
  for (const auto& row : rows) {
    load_in(page(), row.language);
    if (HasFatalFailure()) return;
    // No start is pushed first here; the test checks only the wording the page builds from cause.
    page().push("start_lapsed", row.lapsed);
    // The Details control appearing marks the notice as drawn.
    ASSERT_TRUE(page().wait_until("return !!document.getElementById('launchDetails');")) << row.language;
    // The toast's first child holds only the sentence; the launch log's line must not appear in
    // it.
    EXPECT_EQ(page().run("return document.getElementById('toast').firstChild.textContent;"), row.sentence);
    page().click("#launchDetails");
    // After Details is clicked the log line appears unchanged, in English even for the de and fr
    // rows.
    EXPECT_EQ(page().element("#toast .toast-more").text, row.lapsed["reason"]);
    const auto box = page().element("#toast");
    // The toast must end inside the 900x600 window on both right and bottom.
    EXPECT_LE(box.box.right(), 900);
    EXPECT_LE(box.box.bottom(), 600);
    page().screenshot(std::string("start-left-to-steam-") + row.language);
  }
}

// While a start is under way the Add-ons box says the game is starting; that it runs only once
// the game is seen. A start that never shows the game never reads as running.
TEST_F(PageTest, TheAddonsBoxSaysStartingUntilTheGameIsSeen) {
  struct Row {
    const char* language;
    const char* starting;
    const char* running;
  };
  const Row rows[] = {
      {"en", "The game is starting: add-ons can be changed again once it closes or fails to start.",
       "The game is running: close it to change add-ons. Updates are installed once it closes."},
      {"ru", "Игра запускается: дополнения можно будет менять, когда она закроется или если не запустится.",
       "Игра запущена: закройте её, чтобы менять дополнения. Обновления установятся, когда она закроется."},
      {"es", "El juego se está iniciando: podrás cambiar los add-ons cuando se cierre o si no llega a iniciarse.",
       "El juego está abierto: ciérralo para cambiar los add-ons. Las actualizaciones se instalarán cuando se cierre."},
      {"fr",
       "Le jeu est en cours de lancement\u00a0: vous pourrez modifier les add-ons une fois qu’il sera fermé, ou s’il ne "
       "démarre pas.",
       "Le jeu est lancé\u00a0: fermez-le pour modifier les add-ons. Les mises à jour s’installent dès sa fermeture."},
      {"de", "Das Spiel wird gestartet: Add-ons lassen sich wieder ändern, sobald es geschlossen ist oder nicht startet.",
       "Das Spiel läuft: Schließe es, um Add-ons zu ändern. Updates werden installiert, sobald es geschlossen ist."},
  };
  // The note is taken from the Add-ons box; a missing note gives text null and inside false, and
  // locked reads the box's first checkbox.
  const char* const note = R"JS(
    const box = document.getElementById('compBox');
    const n = box.querySelector('.comp-note');
    const r = n ? n.getBoundingClientRect() : null, b = box.getBoundingClientRect();
    const sw = box.querySelector('input[type=checkbox]');
    return { text: n ? n.textContent : null, locked: !!(sw && sw.disabled),
             play: document.getElementById('play').textContent,
             inside: !!r && r.left >= b.left && r.right <= b.right && n.scrollWidth <= n.clientWidth };
  )JS";
  page().resize(900, 600);
  for (const auto& row : rows) {
    json status = sample_status();
    status["lang"] = row.language;
    page().set_answer("get_status", status);
    page().set_answer("refresh", status);
    page().reload();
    // The Add-ons box must be visible before its note can be read.
    ASSERT_TRUE(page().wait_until("return S !== null && !document.getElementById('compBox').hidden")) << row.language;
    // Play's starting label is read from the page's own t('starting') rather than written out per
    // language.
    const std::string starting_play = page().run("return t('starting');");

    page().push("game_starting", true);
    ASSERT_TRUE(page().wait_until("return document.getElementById('play').disabled;")) << row.language;
    page().settle_paint();
    json got = page().run(note);
    EXPECT_EQ(got["text"], row.starting) << row.language;
    EXPECT_TRUE(got["locked"]) << row.language;
    EXPECT_EQ(got["play"], starting_play) << row.language;
    EXPECT_TRUE(got["inside"]) << row.language;
    // The note must also fit at a larger window; a screenshot is taken at each size under the same
    // name.
    page().resize(1600, 1000);
    page().settle_paint();
    EXPECT_TRUE(page().run(note)["inside"]) << row.language << " at 1600x1000";
    page().screenshot(std::string("addons-starting-") + row.language);
    page().resize(900, 600);
    page().settle_paint();
    page().screenshot(std::string("addons-starting-") + row.language);

    // The game is seen: the start ends and the game runs.
    page().push("game_starting", false);
    // Starting ends before running begins, matching the order in which the game is seen.
    page().push("game_running", true);
    ASSERT_TRUE(page().wait_until("return S.game_running === true;")) << row.language;
    got = page().run(note);
    EXPECT_EQ(got["text"], row.running) << row.language;
    // The switches stay locked while the game runs, not only while it starts.
    EXPECT_TRUE(got["locked"]) << row.language;
    // Clearing running leaves the next row to start from an idle game.
    page().push("game_running", false);
  }

  // The language switched while a start is under way: the note is drawn again in the new one.
  page().push("game_starting", true);
  ASSERT_TRUE(page().wait_until("return document.getElementById('play').disabled;"));
  json status = sample_status();
  status["lang"] = "ru";
  // The reloaded record keeps the start under way, so the note must be drawn as starting in the
  // new language; refresh still answers with the last row's record.
  status["game_starting"] = true;
  page().set_answer("get_status", status);
  page().run("reload(); return true;");
  ASSERT_TRUE(page().wait_until("return document.documentElement.lang === 'ru';"));
  page().settle_paint();
  // rows[1] is the Russian row.
  EXPECT_EQ(page().run(note)["text"], rows[1].starting);
}

}  // namespace
}  // namespace obryn::test
