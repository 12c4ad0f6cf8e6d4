// The main road through the real program and its own page: a fresh game folder, a signed
// catalogue on a loopback mirror, and the player pressing the page's Play button; then the
// game started through stand-ins for Steam and Proton.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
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
    {"Obryn/data/main.sga", std::string(300000, 'm')},
};

std::string catalogue() {
  ordered_json doc = {
      {"schema", 1},
      {"title", "t"},
      {"channels", {{{"id", "main"}, {"name", "Obryn 1.0"}, {"version", "1.0"}, {"default", true}}}},
      {"news", {{{"date", "2026-01-02"}, {"title", "Season opens"}, {"text", "Welcome"}}}},
  };
  return doc.dump(2) + "\n";
}

class PageJourneyTest : public ProgramTest {
 protected:
  void SetUp() override {
    fs::create_directories(config());
    game_.file("DOW2.exe", "game");
    publisher_.publish("1.0", kMod);
    mirror_.publish(catalogue());
    json settings = {{"extra_mirror", mirror_.base_url()}, {"lan_share", false},
                     {"game_dir", game_.path().string()}};
    write_file(config() / "settings.json", settings.dump());
    ProgramTest::SetUp();
  }

  fs::path config() const { return home_.path() / ".config" / "ObrynLauncher"; }

  // What the footer shows: Play's look and state, the status line and the version picker.
  json footer() {
    auto r = session_->execute(R"JS(
      const play = document.getElementById('play');
      return { play: play.textContent, install: play.classList.contains('install'), enabled: !play.disabled,
               status: document.getElementById('statusText').textContent,
               picker: document.getElementById('verBtn').textContent,
               cancel: !document.getElementById('cancel').hidden,
               news: document.getElementById('news').textContent };
    )JS");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }

  FixtureMirror mirror_;
  Publisher publisher_{mirror_.server};
  GameFolder game_;
};

TEST_F(PageJourneyTest, FirstInstallByPressingPlay) {
  if (HasFatalFailure()) return;
  json f;
  ASSERT_TRUE(eventually([&] {
    f = footer();
    return f.value("install", false) && f.value("enabled", false);
  })) << f;
  EXPECT_NE(f["news"].get<std::string>().find("Season opens"), std::string::npos) << f;
  EXPECT_NE(f["picker"].get<std::string>().find("Obryn 1.0"), std::string::npos) << f;

  click("#play");
  ASSERT_TRUE(eventually([&] {
    f = footer();
    return !f.value("install", true) && f.value("enabled", false);
  })) << f;
  for (const auto& [path, bytes] : kMod) EXPECT_EQ(game_.read(path), bytes) << path;
  EXPECT_FALSE(f["cancel"].get<bool>());
  // The picker marks the channel as installed; the finished job leaves its line.
  EXPECT_NE(f["picker"].get<std::string>().find("✓"), std::string::npos) << f;
  EXPECT_NE(f["status"].get<std::string>().find("✓"), std::string::npos) << f;
}

// The whole road with stand-ins for Steam and Proton: install by pressing Play, then Play
// starts the game through Proton.
class PageJourneyPlayTest : public ProgramTest {
 protected:
  void SetUp() override {
    mod_ = kMod;
    mod_["Obryn.exe"] = "MZ";
    publisher_.publish("1.0", mod_);
    mirror_.publish(catalogue());
    ProgramTest::SetUp();
  }

  void prepare(WebDriverOptions& options) override {
    const fs::path home = home_.path();
    rec_ = home / "rec";
    const auto steam = write_proton_steam(home, rec_);
    root_ = steam.root;
    game_ = steam.game;
    // Steam counts as running, the game never does.
    options.env["PATH"] = path_with_steam_running(home);
    const fs::path config = home / ".config" / "ObrynLauncher";
    fs::create_directories(config);
    write_file(config / "settings.json",
               json{{"extra_mirror", mirror_.base_url()}, {"lan_share", false}, {"game_dir", game_.string()}}.dump());
  }

  json footer() {
    auto r = session_->execute(R"JS(
      const play = document.getElementById('play');
      return { install: play.classList.contains('install'), enabled: !play.disabled,
               toast: document.getElementById('toast').textContent };
    )JS");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }

  FileSet mod_;
  FixtureMirror mirror_;
  Publisher publisher_{mirror_.server};
  fs::path root_;
  fs::path game_;
  fs::path rec_;
};

TEST_F(PageJourneyPlayTest, InstallThenPlayStartsTheGameThroughProton) {
  if (HasFatalFailure()) return;
  json f;
  ASSERT_TRUE(eventually([&] {
    f = footer();
    return f.value("install", false) && f.value("enabled", false);
  })) << f << log_text();
  click("#play");
  ASSERT_TRUE(eventually([&] {
    f = footer();
    return !f.value("install", true) && f.value("enabled", false);
  })) << f << log_text();
  EXPECT_EQ(read_file(game_ / "Obryn.exe"), "MZ");

  click("#play");
  auto starts = records_of(rec_, "proton", 10000ms);
  ASSERT_EQ(starts.size(), 1u) << log_text();
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"run", (game_ / "Obryn.exe").string()}));
  // The stand-in Proton ends at once: the player reads that the game closed, in the page's
  // language, whichever of the watcher's word and Play's answer reaches the page first. The
  // seconds it ran are the machine's: a busy one takes a second or more to start and end it.
  EXPECT_TRUE(eventually([&] {
    auto r = session_->execute(R"JS(
      const [before, after] = t('launchEnded', { n: '\u0001' }).split('\u0001');
      const text = document.getElementById('toast').textContent;
      return text.startsWith(before) && /^\d+/.test(text.slice(before.length)) &&
             text.slice(before.length).replace(/^\d+/, '').startsWith(after);
    )JS");
    return r && *r == true;
  })) << footer();
}

}  // namespace
}  // namespace obryn::test
