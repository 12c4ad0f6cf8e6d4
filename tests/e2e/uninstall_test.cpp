// Removing the mod through the built program and the page's bridge, after a real install from a
// loopback mirror.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/immutable.hpp"
#include "tests/support/page_clock.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/temp_dir.hpp"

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
    collect_update_done();
  }

  fs::path config() const { return home_.path() / ".config" / "ObrynLauncher"; }

  // The page in `language`, read again from the back end, then what `probe` (the body of an
  // arrow function given `args`) answers of it.
  json in_language(const char* language, const std::string& probe, const json& args = json::array()) {
    EXPECT_TRUE(invoke("set_setting", {{"key", "lang"}, {"value", language}}).ok);
    auto shown = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const args = arguments[0];
      reload().then(() => done((() => {)JS" + probe + R"JS(})()), (e) => done({ error: String(e) }));
    )JS", {args});
    EXPECT_TRUE(shown) << shown.error();
    return shown ? *shown : json();
  }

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
  // The state folder, with the mark of a removal under way, goes last.
  EXPECT_EQ(removed.value["removed"], (json{"Obryn", "Obryn_Test", "Obryn_DLLs", "obryn_old.exe", ".obryn_launcher"}));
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

// Play pressed in the moment between the removal's answer and the page's next status record:
// the record held still names the version just removed, and a start then would run the plain
// game through Steam. Steam here is a stand-in that records every start.
class PlayAfterRemovalTest : public UninstallProgramTest {
 protected:
  void prepare(WebDriverOptions& options) override {
    options.env["PATH"] = path_with_steam_running(home_.path());
    write_recorder(home_.path() / "bin" / "steam", records());
  }

  fs::path records() const { return home_.path() / "rec"; }
};

TEST_F(PlayAfterRemovalTest, PlayPressedAtOnceAfterTheRemovalStartsNothing) {
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(invoke("set_channel", {{"id", "main"}}).value, nullptr);
  ASSERT_EQ(update({{"repair", false}})["ok"], true);
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute("return !!S && S.installed_version === '1.0' && !document.getElementById('play').disabled;");
    return r && *r == true;
  })) << "the page never showed the install";

  // The first notice after the removal's press is its answer's: Play is pressed right then, as
  // the player's click lands before the page has read the folder again.
  auto armed = session_->execute(R"JS(
    window.starts = 0;
    window.pageBridge.event.listen('game_starting', (e) => { if (e.payload === true) window.starts += 1; });
    window.pressed = null;
    const un = document.getElementById('uninstall');
    un.click();
    new MutationObserver((changes, watch) => {
      watch.disconnect();
      const play = document.getElementById('play');
      window.pressed = { enabled: !play.disabled };
      play.click();
    }).observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
    un.click();
    return true;
  )JS");
  ASSERT_TRUE(armed) << armed.error();
  // A press that started anything has been answered once no press waits for `play` (the start's
  // event comes before that answer) and the page holds the record read after the removal.
  json state;
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute(
        "return { pressed: window.pressed, starts: window.starts, playing: playsPending, installed: S.installed_version };");
    state = r ? *r : json();
    return state.is_object() && !state["pressed"].is_null() && state["playing"] == 0 && state["installed"] == "";
  })) << state.dump();
  EXPECT_EQ(state["starts"], 0) << "the game was started after its removal";
  EXPECT_TRUE(records_of(records(), "steam", std::chrono::milliseconds(0)).empty()) << "Steam was started";
  EXPECT_EQ(invoke("get_status").value["installed_version"], "");
}

// A removal stopped by a file the kernel will not let go: the notice says the mod was only
// partly removed and names the file; the version box says so in every language, and Play starts
// no game but repairs the mod, after which it is whole again.
TEST_F(PlayAfterRemovalTest, ARemovalStoppedPartWayShowsTheModAsItIsAndPlayRepairs) {
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(invoke("set_channel", {{"id", "main"}}).value, nullptr);
  ASSERT_EQ(update({{"repair", false}})["ok"], true);
  std::optional<Immutable> locked(std::in_place, game_ / "Obryn/data/main.sga");
  if (!locked->held()) GTEST_SKIP() << "no immutable files here";
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute("return !!S && S.installed_version === '1.0' && !document.getElementById('play').disabled;");
    return r && *r == true;
  })) << "the page never showed the install";

  auto pressed = session_->execute(R"JS(
    const un = document.getElementById('uninstall');
    un.click();
    un.click();
    return true;
  )JS");
  ASSERT_TRUE(pressed) << pressed.error();
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute(
        "return !!S && S.removal_unfinished === true && !!document.getElementById('noticeClose') && "
        "document.getElementById('toast').classList.contains('err');");
    return r && *r == true;
  })) << "the page never showed the removal as stopped";
  EXPECT_TRUE(game_.has("Obryn/data/main.sga"));
  EXPECT_FALSE(game_.has("Obryn.module"));
  EXPECT_TRUE(game_.has(".obryn_launcher/state.json"));

  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    SCOPED_TRACE(language);
    const json shown = in_language(language, R"JS(
      return {
        lang,
        box: document.getElementById('verBtn').textContent.includes(t('partlyRemoved')),
        offer: document.getElementById('verWarn').textContent.includes(t('partlyNote')),
        play: document.getElementById('play').textContent === t('repairPlay'),
        notice: document.getElementById('toast').textContent,
        lead: t('unPartly', { n: 2 }),
      };
    )JS");
    EXPECT_EQ(shown["lang"], language) << shown.dump();
    EXPECT_EQ(shown["box"], true) << shown.dump();
    EXPECT_EQ(shown["offer"], true) << shown.dump();
    EXPECT_EQ(shown["play"], true) << shown.dump();
    const std::string notice = shown.value("notice", "");
    EXPECT_NE(notice.find("Obryn/data/main.sga"), std::string::npos) << notice;
    EXPECT_NE(notice.find(shown.value("lead", "?")), std::string::npos) << notice;
  }

  // Play: no game, the repair instead; the mod is whole again after it.
  const auto jobs = session_->execute("return window.done.length;");
  ASSERT_TRUE(jobs);
  auto play = session_->execute("document.getElementById('play').click(); return true;");
  ASSERT_TRUE(play) << play.error();
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute("return window.done.length;");
    return r && *r > *jobs;
  })) << "no repair ran";
  auto last = session_->execute("return window.done[window.done.length - 1];");
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["ok"], true) << last->dump();
  EXPECT_TRUE(records_of(records(), "steam", std::chrono::milliseconds(0)).empty()) << "Steam was started";
  EXPECT_EQ(game_.read("Obryn.module"), "[module]\nname=Obryn\n");
  EXPECT_EQ(invoke("get_status").value["removal_unfinished"], false);
}

// The player edits a file the add-on had written over, then switches the add-on off: the sync
// keeps the newer file, puts the old copy aside, and its notice names the file and the folder
// the old copy went to, in every language, until the player closes it.
TEST_F(UninstallProgramTest, ASyncThatKeptTheNewerFileNamesItAndItsOldCopysFolder) {
  if (HasFatalFailure()) return;
  install_with_hud();
  if (HasFatalFailure()) return;
  game_.file("GameAssets/ui.txt", "the player's edit");
  ASSERT_EQ(invoke("set_component", {{"id", "hud"}, {"on", false}}).value, nullptr);
  const json done = update({{"repair", false}, {"componentsOnly", true}});
  ASSERT_EQ(done["ok"], true) << done;
  ASSERT_EQ(done["kept"].size(), 1u) << done;
  EXPECT_EQ(done["kept"][0]["path"], "GameAssets/ui.txt");
  const std::string where = done["kept"][0]["where"];
  EXPECT_EQ(read_file(fs::path(where) / "GameAssets/ui.txt"), "game's own");
  EXPECT_EQ(game_.read("GameAssets/ui.txt"), "the player's edit");
  for (const char* language : {"en", "ru", "es", "fr", "de"}) {
    SCOPED_TRACE(language);
    const json shown = in_language(language, R"JS(
      return {
        notice: document.getElementById('toast').textContent,
        words: t('unKept', { file: 'GameAssets/ui.txt', dir: args[0] }),
        held: !document.getElementById('toast').hidden && !!document.getElementById('noticeClose'),
      };
    )JS", {where});
    EXPECT_EQ(shown["held"], true) << shown.dump();
    const std::string notice = shown.value("notice", "");
    EXPECT_NE(notice.find(shown.value("words", "?")), std::string::npos) << notice;
  }
}

// The clean-up's notice stays while the repair it starts runs and ends, and 10 s later on the
// page's clock: the repair's own notice waits until the player closes it.
TEST_F(UninstallProgramTest, TheCleanUpsNoticeStaysUntilClosed) {
  if (HasFatalFailure()) return;
  install_with_hud();
  if (HasFatalFailure()) return;
  game_.file("Obryn_DLLs/Old.dll.bak", "a leftover");
  auto stopped = session_->execute(std::string(kPageClockStandsStill) + "return true;");
  ASSERT_TRUE(stopped) << stopped.error();
  auto started = session_->execute(R"JS(
    window.__jobs = window.done.length;
    junkRun();
    return true;
  )JS");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute("return window.done.length > window.__jobs && !!document.getElementById('noticeClose');");
    return r && *r == true;
  })) << "the clean-up and its repair never ended";
  auto after = session_->execute(R"JS(
    window.__pass(10000);
    return { shown: !document.getElementById('toast').hidden, text: document.getElementById('toast').textContent };
  )JS");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["shown"], true) << after->dump();
  const std::string text = (*after)["text"];
  EXPECT_NE(text.find("Obryn_DLLs/Old.dll.bak"), std::string::npos) << text;
  EXPECT_NE(text.find(".obryn_cache/junk-"), std::string::npos) << text;
  EXPECT_TRUE(game_.has("Obryn.module"));
}

// Folders nested far deeper than a walk that recursed, or held a descriptor a level, could go
// through, in the state folder and the cache: the removal takes them with the rest, and the
// program answers on.
TEST_F(UninstallProgramTest, FoldersNestedTwentyThousandDeepGoWithTheRest) {
  if (HasFatalFailure()) return;
  install_with_hud();
  if (HasFatalFailure()) return;
  for (const char* folder : {".obryn_launcher", ".obryn_cache"}) {
    int at = ::open((game_ / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0) << folder;
    for (int i = 0; i < 20000; ++i) {
      ASSERT_EQ(::mkdirat(at, "deep", 0700), 0) << folder << " " << i;
      const int next = ::openat(at, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
      ASSERT_GE(at, 0) << folder << " " << i;
    }
    ::close(at);
  }
  // Forty thousand folders take a while on a busy machine: the answer is waited for here, with
  // a ceiling only against a hang, rather than within one script call's time.
  auto started = session_->execute(R"JS(
    window.removal = null;
    window.pageBridge.core.invoke('uninstall_obryn', {}).then(
      (v) => { window.removal = { ok: true, value: v }; },
      (e) => { window.removal = { ok: false, value: String(e) }; });
    return true;
  )JS");
  ASSERT_TRUE(started) << started.error();
  json removed;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = session_->execute("return window.removal;");
        if (r && !r->is_null()) removed = *r;
        return !removed.is_null();
      },
      std::chrono::minutes(5)));
  ASSERT_EQ(removed["ok"], true) << removed;
  EXPECT_EQ(tree(game_.path()), (std::set<std::string>{"DOW2.exe", "GameAssets", "GameAssets/ui.txt"}));
  EXPECT_TRUE(invoke("get_status").ok);
}

// The removal's program in a mount namespace of its own, where a test mounts folders from
// outside into the game folder; the reason when none can be made here, to skip with.
class UninstallMountTest : public UninstallProgramTest {
 protected:
  void prepare(WebDriverOptions&) override {
    // The program and its driver start from this thread, and so share its mounts.
    if (::unshare(CLONE_NEWNS) != 0) {
      no_mounts_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      no_mounts_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
  }

  std::string no_mounts_;
};

struct BindMounts {
  std::vector<fs::path> at;
  ~BindMounts() {
    for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
};

// A folder from outside the game folder bind-mounted inside one of the mod's folders and inside
// the state folder: the removal leaves what it holds as it is, and says what stayed.
TEST_F(UninstallMountTest, AFolderMountedInsideTheModsOrTheStateFolderIsLeftAsItIs) {
  if (HasFatalFailure()) return;
  if (!no_mounts_.empty()) GTEST_SKIP() << no_mounts_;
  install_with_hud();
  if (HasFatalFailure()) return;
  TempDir outside;
  BindMounts mounts;
  for (const char* folder : {"Obryn/data/shared", ".obryn_launcher/shared"}) {
    const fs::path from = outside / fs::path(folder).parent_path().filename();
    write_file(from / "canary.txt", "keep");
    write_file(from / "sub/obryn.obryntmp.1a2b3c", "named like a temporary");
    fs::create_directories(game_ / folder);
    if (::mount(from.c_str(), (game_ / folder).c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "cannot bind-mount at " << folder << ": " << std::strerror(errno);
    mounts.at.push_back(game_ / folder);
  }
  PageAnswer removed = invoke("uninstall_obryn");
  for (const char* from : {"data", ".obryn_launcher"}) {
    EXPECT_EQ(read_file(outside / from / "canary.txt"), "keep") << from;
    EXPECT_EQ(read_file(outside / from / "sub/obryn.obryntmp.1a2b3c"), "named like a temporary") << from;
  }
  const std::string said = removed.value.dump();
  for (const char* folder : {"Obryn/data/shared", ".obryn_launcher/shared"})
    EXPECT_NE(said.find(folder), std::string::npos) << said;
  EXPECT_FALSE(game_.has("Obryn/data/main.sga"));
}

// A recorded folder of the mod mounted from outside the game folder: nothing in it is deleted
// through the mount, the recorded file there is named as left on another file system, and the
// rest of the mod stays for the next removal.
TEST_F(UninstallMountTest, ARecordedFolderMountedFromElsewhereKeepsItsFiles) {
  if (HasFatalFailure()) return;
  if (!no_mounts_.empty()) GTEST_SKIP() << no_mounts_;
  install_with_hud();
  if (HasFatalFailure()) return;
  TempDir outside;
  write_file(outside / "main.sga", "the player's, elsewhere");
  BindMounts mounts;
  if (::mount(outside.path().c_str(), (game_ / "Obryn/data").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount at Obryn/data: " << std::strerror(errno);
  mounts.at.push_back(game_ / "Obryn/data");

  PageAnswer removed = invoke("uninstall_obryn");
  ASSERT_FALSE(removed.ok) << removed.value;
  EXPECT_EQ(read_file(outside / "main.sga"), "the player's, elsewhere");
  EXPECT_EQ(removed.failure["kind"], "removal") << removed.failure;
  ASSERT_EQ(removed.failure["stayed"].size(), 1u) << removed.failure;
  EXPECT_EQ(removed.failure["stayed"][0]["path"], "Obryn/data/main.sga");
  EXPECT_EQ(removed.failure["stayed"][0]["what"], "elsewhere");
  EXPECT_NE(removed.value.get<std::string>().find("Obryn/data/main.sga: on another file system, left as it is"),
            std::string::npos)
      << removed.value;
  EXPECT_TRUE(game_.has(".obryn_launcher/state.json"));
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
    // The answer's text, itself escaped, escaped once more by the log: its backslash too.
    logged = logged || line.find("notes\\\\n" + forged) != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace obryn::test
