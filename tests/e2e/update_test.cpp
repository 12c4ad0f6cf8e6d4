// The update job through the built program and the page's bridge: a signed catalogue, manifests
// and blobs on a loopback mirror, a fake game folder named in settings.json.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/hex.hpp"
#include "core/update/state.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

const std::string kConfig = "Name=Obryn\r\nInjectedFiles=Core.dll\r\n";
const FileSet kMod = {
    {"Obryn.launchconfig", kConfig},
    {"Obryn.module", "[module]\nname=Obryn\n"},
    {"Obryn/data/main.sga", std::string(100000, 'm')},
};
// 2.0 changes one file and adds one; the big one stays as it was.
FileSet mod_v2() {
  FileSet v = kMod;
  v["Obryn.module"] = "[module]\nname=Obryn\nversion=2\n";
  v["Obryn/data/extra.sga"] = std::string(3000, 'e');
  return v;
}
const FileSet kHud = {
    {"Obryn_DLLs/Hud.dll", "hud library"},
    {"Obryn/ui/panel.txt", "hud panel"},
};

ordered_json channel(const char* id, const char* version, bool is_default) {
  return {{"id", id}, {"version", version}, {"default", is_default}};
}

std::string catalogue(const ordered_json& channels = ordered_json::array({channel("main", "1.0", true)})) {
  ordered_json doc = {
      {"schema", 1},
      {"title", "t"},
      {"channels", channels},
      {"components", {{{"id", "hud"}, {"version", "hud-1"}, {"inject", "Hud.dll"}, {"default", false}}}},
  };
  return doc.dump(2) + "\n";
}

json summary(std::uint64_t updated, std::uint64_t removed, std::uint64_t downloaded) {
  return json{{"downloaded", downloaded}, {"from_cache", 0}, {"from_lan", 0},
              {"removed", removed},       {"reused", 0},     {"updated", updated}};
}

// A damage that a look at size and modification time cannot see.
void damage_keeping_size_and_time(const fs::path& file, std::size_t at) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string bytes = read_file(file);
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x55;
  write_file(file, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

class UpdateProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    fs::create_directories(config());
    game_.file("DOW2.exe", "game");
    publisher_.publish("1.0", kMod);
    publisher_.publish("2.0", mod_v2());
    publisher_.publish("hud-1", kHud);
    mirror_.publish(catalogue());
  }

  void start(bool with_game = true) {
    json settings = {{"extra_mirror", mirror_.base_url()}, {"lan_share", false}};
    if (with_game) settings["game_dir"] = game_.path().string();
    write_file(config() / "settings.json", settings.dump());
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    auto r = session_->execute(R"JS(
      window.seen = { done: [], progress: [], net: [] };
      window.pageBridge.event.listen('update_done', (e) => window.seen.done.push(e.payload));
      window.pageBridge.event.listen('progress', (e) =>
          window.seen.progress.push({ keys: Object.keys(e.payload), value: e.payload }));
      window.pageBridge.event.listen('net', (e) => window.seen.net.push(e.payload));
      return true;
    )JS");
    ASSERT_TRUE(r) << r.error();
  }

  fs::path config() const { return home_.path() / ".config" / "ObrynLauncher"; }

  json seen() {
    auto r = session_->execute("return window.seen;");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }

  std::size_t done_count() {
    auto r = session_->execute("return window.seen.done.length;");
    EXPECT_TRUE(r) << r.error();
    return r && r->is_number() ? r->get<std::size_t>() : 0;
  }

  // Waits for the `count`-th update_done and answers it.
  json wait_done(std::size_t count) {
    if (!eventually([&] { return done_count() >= count; })) {
      ADD_FAILURE() << "no update_done #" << count;
      return json();
    }
    return seen()["done"][count - 1];
  }

  // Calls a command that starts a job and answers the job's update_done.
  json run(const std::string& cmd, const json& args) {
    const std::size_t before = done_count();
    PageAnswer started = invoke(cmd, args);
    EXPECT_TRUE(started.ok) << cmd << ": " << started.value;
    if (!started.ok) return json();
    EXPECT_EQ(started.value, nullptr);
    return wait_done(before + 1);
  }
  json update(bool repair = false, bool components_only = false) {
    json args = {{"repair", repair}};
    if (components_only) args["componentsOnly"] = true;
    return run("start_update", args);
  }

  json status() { return invoke("get_status").value; }
  json hud_status() {
    const json s = status();
    for (const auto& c : s["components"])
      if (c["id"] == "hud") return c;
    ADD_FAILURE() << "no hud in get_status: " << s.dump();
    return json();
  }

  FixtureMirror mirror_;
  Publisher publisher_{mirror_.server};
  GameFolder game_;
};

TEST_F(UpdateProgramTest, InstallThenAddOnThroughThePage) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);

  PageAnswer started = invoke("start_update", {{"repair", false}});
  EXPECT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value, nullptr);
  json done = wait_done(1);
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["summary"]["updated"], 3);
  for (const auto& [path, bytes] : kMod) EXPECT_EQ(game_.read(path), bytes) << path;

  json status = invoke("get_status").value;
  EXPECT_EQ(status["busy"], false);
  EXPECT_EQ(status["last_error"], "");
  EXPECT_EQ(status["installed_version"], "1.0");
  EXPECT_EQ(status["installed_channel"], "main");
  EXPECT_EQ(status["costs"], (json{{"1.0", 0}}));

  json s = seen();
  // The refresh's lines, then the job's: "start" and its mirror attempts.
  auto net = s["net"].get<std::vector<std::string>>();
  auto at = std::find(net.begin(), net.end(), "start");
  ASSERT_NE(at, net.end());
  ASSERT_NE(at + 1, net.end());
  EXPECT_EQ(at[1], "try\t" + net::mirror_host(mirror_.base_url()) + "\t1\t5");
  ASSERT_FALSE(s["progress"].empty());
  // The page gets the progress record's keys in their declared order.
  EXPECT_EQ(s["progress"].back()["keys"],
            (json{"phase", "file", "files_done", "files_total", "bytes_done", "bytes_total", "downloaded",
                  "reused", "from_cache", "mirror"}));
  EXPECT_EQ(s["progress"].back()["value"]["phase"], "done");
  EXPECT_EQ(s["progress"].back()["value"]["mirror"], net::mirror_host(mirror_.base_url()));

  EXPECT_EQ(invoke("set_component", {{"id", "hud"}, {"on", true}}).value, nullptr);
  ASSERT_TRUE(invoke("start_update", {{"repair", false}, {"componentsOnly", true}}).ok);
  done = wait_done(2);
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(game_.read("Obryn_DLLs/Hud.dll"), "hud library");
  EXPECT_EQ(game_.read("Obryn.launchconfig"), "Name=Obryn\r\nInjectedFiles=Core.dll, Hud.dll\r\n");
  EXPECT_EQ(invoke("cancel_update").value, nullptr);
}

// The failure that decided is the serving mirror's: a server that answers a range with the whole
// file, and a mirror that drops in the middle of a file, are named with what happened there,
// not the last built-in mirror tried after them; the page words it, the log keeps the reason.
class ServingMirrorFails : public UpdateProgramTest {
 protected:
  void expect_named(bool whole_file, const char* kind, const std::string& page_words, const std::string& logged) {
    for (const auto& [path, contents] : kMod) {
      Answer served = Answer::ok(contents);
      if (whole_file) served.ignore_range();
      else served.cut_after(contents.size() / 2);
      mirror_.server.route("/blobs/" + hex_lower(sha256(contents)), served);
    }
    start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
    json done = update();
    const std::string host = net::mirror_host(mirror_.base_url());
    EXPECT_EQ(done["ok"], false) << done;
    EXPECT_EQ(done["failure"]["kind"], kind) << done;
    EXPECT_EQ(done["failure"]["mirror"], host) << done;
    EXPECT_EQ(done["failure"]["tried"], 4) << done;
    EXPECT_TRUE(done["error"].get<std::string>().starts_with("Network: " + host + ": ")) << done;
    std::string notice;
    ASSERT_TRUE(eventually([&] {
      // The job's notice: the one that carries its Details (another notice may stand before it).
      auto r = session_->execute(
          "return document.getElementById('jobDetails') ? document.getElementById('toast').firstChild.textContent : '';");
      notice = r && r->is_string() ? r->get<std::string>() : std::string();
      return !notice.empty();
    }));
    const std::string lead = whole_file ? host : "Download from " + host;
    EXPECT_TRUE(notice.starts_with(lead + page_words)) << notice;
    EXPECT_NE(notice.find("4 other mirror(s) were tried as well."), std::string::npos) << notice;
    EXPECT_EQ(notice.find("blobs/"), std::string::npos) << "a blob's address is never the headline: " << notice;
    const std::string log = read_file(config() / "community.log");
    EXPECT_NE(log.find("mirror " + host + logged), std::string::npos) << log;
    EXPECT_NE(log.find(done["error"].get<std::string>()), std::string::npos) << log;
  }
};

TEST_F(ServingMirrorFails, AServerAnsweringARangeWithTheWholeFileIsSaidToHaveNoRangeSupport) {
  expect_named(true, "no_ranges", " has no range support (HTTP 200)", ": no range support (HTTP 200)");
}

TEST_F(ServingMirrorFails, AMirrorThatDropsMidFileIsNamedNotTheLastFallback) {
  expect_named(false, "network", " failed: the connection broke off in the middle of the file", ": ");
}

TEST_F(UpdateProgramTest, RefusalsReachThePageAsText) {
  // The page's start-up refresh is held at the catalogue until the first refusal is seen.
  Gate gate;
  mirror_.server.route("/launcher.json", gate.holding(Answer::ok(catalogue()), is_reach_probe));
  start(false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gate.wait_held(60s)) << "the start-up refresh never asked";
  PageAnswer refused = invoke("start_update", {{"repair", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.type, "object");
  EXPECT_EQ(refused.value, "no connection to the update server yet");

  gate.open();
  ASSERT_TRUE(eventually([&] { return status()["config_loaded"] == true; })) << status();
  refused = invoke("switch_to", {{"id", "main"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "game folder not found");
  EXPECT_EQ(invoke("get_status").value["busy"], false);
}

TEST_F(UpdateProgramTest, NewVersionOnTheChannelIsPlannedAndInstalled) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(update()["ok"], true);

  mirror_.publish(catalogue(ordered_json::array({channel("main", "2.0", true)})));
  json refreshed = invoke("refresh").value;
  EXPECT_EQ(refreshed["target_version"], "2.0");
  EXPECT_EQ(refreshed["installed_version"], "1.0");
  EXPECT_EQ(refreshed["update_available"], true);
  // Only the changed file and the new one are to be fetched.
  const FileSet v2 = mod_v2();
  const std::uint64_t to_v2 = v2.at("Obryn.module").size() + v2.at("Obryn/data/extra.sga").size();
  EXPECT_EQ(refreshed["costs"], (json{{"2.0", to_v2}}));

  json done = update();
  EXPECT_EQ(done, (json{{"ok", true}, {"summary", summary(2, 0, to_v2)}}));
  for (const auto& [path, bytes] : v2) EXPECT_EQ(game_.read(path), bytes) << path;

  json s = status();
  EXPECT_EQ(s["installed_version"], "2.0");
  EXPECT_EQ(s["installed_channel"], "main");
  EXPECT_EQ(s["update_available"], false);
  EXPECT_EQ(s["busy"], false);
  EXPECT_EQ(s["last_error"], "");
  EXPECT_EQ(s["costs"], (json{{"2.0", 0}}));
  json last = seen()["progress"].back()["value"];
  EXPECT_EQ(last["phase"], "done");
  EXPECT_EQ(last["files_done"], 2);
  EXPECT_EQ(last["files_total"], 2);
}

TEST_F(UpdateProgramTest, OnlyARepairSeesDamageThatKeepsSizeAndTime) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(update()["ok"], true);

  const std::string sga = "Obryn/data/main.sga";
  damage_keeping_size_and_time(game_ / sga, 5000);
  if (HasFatalFailure()) return;
  const std::string damaged = game_.read(sga);
  ASSERT_NE(damaged, kMod.at(sga));

  json plain = update(false);
  EXPECT_EQ(plain["ok"], true) << plain;
  EXPECT_EQ(plain["summary"]["updated"], 0);
  EXPECT_EQ(game_.read(sga), damaged);

  json repaired = update(true);
  EXPECT_EQ(repaired["ok"], true) << repaired;
  EXPECT_EQ(repaired["summary"]["updated"], 1);
  EXPECT_EQ(repaired["summary"]["removed"], 0);
  for (const auto& [path, bytes] : kMod) EXPECT_EQ(game_.read(path), bytes) << path;
  json s = status();
  EXPECT_EQ(s["installed_version"], "1.0");
  EXPECT_EQ(s["last_error"], "");
}

TEST_F(UpdateProgramTest, SwitchingChannelsAndBack) {
  mirror_.publish(
      catalogue(ordered_json::array({channel("main", "1.0", true), channel("beta", "2.0", false)})));
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(update()["ok"], true);
  EXPECT_EQ(status()["prev_channel"], nullptr);

  json done = run("switch_to", {{"id", "beta"}});
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["summary"]["updated"], 2);
  for (const auto& [path, bytes] : mod_v2()) EXPECT_EQ(game_.read(path), bytes) << path;
  json s = status();
  EXPECT_EQ(s["channel"], "beta");
  EXPECT_EQ(s["installed_channel"], "beta");
  EXPECT_EQ(s["installed_version"], "2.0");
  EXPECT_EQ(s["prev_channel"], "main");
  EXPECT_EQ(s["busy"], false);
  // The choice outlives the program.
  json saved = json::parse(read_file(config() / "settings.json"));
  EXPECT_EQ(saved["channel"], "beta");
  EXPECT_EQ(saved["prev_channel"], "main");

  // The way back drops the file that only the other channel has.
  done = run("switch_to", {{"id", "main"}});
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["summary"]["removed"], 1);
  for (const auto& [path, bytes] : kMod) EXPECT_EQ(game_.read(path), bytes) << path;
  EXPECT_FALSE(game_.has("Obryn/data/extra.sga"));
  s = status();
  EXPECT_EQ(s["channel"], "main");
  EXPECT_EQ(s["installed_channel"], "main");
  EXPECT_EQ(s["installed_version"], "1.0");
  EXPECT_EQ(s["prev_channel"], "beta");
}

TEST_F(UpdateProgramTest, AddOnOnThenOffRestoresWhatItReplaced) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(update()["ok"], true);
  game_.file("Obryn/ui/panel.txt", "original panel");
  // The player's own files named like a set-aside copy of the add-on's: never the launcher's.
  const std::map<std::string, std::string> players_old = {{"Obryn/ui/panel.txt.old", "the player's old panel"},
                                                          {"Obryn_DLLs/Hud.dll.old", "the player's old library"}};
  for (const auto& [path, bytes] : players_old) game_.file(path, bytes);
  const std::string backup = ".obryn_launcher/backup/hud";
  const std::string injected = "Name=Obryn\r\nInjectedFiles=Core.dll, Hud.dll\r\n";

  EXPECT_EQ(invoke("set_component", {{"id", "hud"}, {"on", true}}).value, nullptr);
  json hud = hud_status();
  EXPECT_EQ(hud["enabled"], true);
  EXPECT_EQ(hud["installed"], "");
  // The switch-on counts the files it placed and the bytes it downloaded; the switch-off the
  // files it took out.
  json done = update(false, true);
  EXPECT_EQ(done, (json{{"ok", true}, {"summary", summary(kHud.size(), 0, kHud.at("Obryn_DLLs/Hud.dll").size() + kHud.at("Obryn/ui/panel.txt").size())}}));
  for (const auto& [path, bytes] : kHud) EXPECT_EQ(game_.read(path), bytes) << path;
  EXPECT_EQ(game_.read(backup + "/Obryn/ui/panel.txt"), "original panel");
  EXPECT_FALSE(game_.has(backup + "/Obryn_DLLs/Hud.dll"));
  EXPECT_EQ(game_.read("Obryn.launchconfig"), injected);
  EXPECT_EQ(hud_status()["installed"], "hud-1");
  for (const auto& [path, bytes] : players_old) EXPECT_EQ(game_.read(path), bytes) << path << " after on";
  // After the mod's own run the library is still injected.
  ASSERT_EQ(update()["ok"], true);
  EXPECT_EQ(game_.read("Obryn.launchconfig"), injected);

  EXPECT_EQ(invoke("set_component", {{"id", "hud"}, {"on", false}}).value, nullptr);
  done = update(false, true);
  EXPECT_EQ(done, (json{{"ok", true}, {"summary", summary(0, kHud.size(), 0)}}));
  EXPECT_FALSE(game_.has("Obryn_DLLs/Hud.dll"));
  EXPECT_EQ(game_.read("Obryn/ui/panel.txt"), "original panel");
  for (const auto& [path, bytes] : players_old) EXPECT_EQ(game_.read(path), bytes) << path << " after off";
  EXPECT_FALSE(game_.has(backup));
  EXPECT_EQ(game_.read("Obryn.launchconfig"), kConfig);
  hud = hud_status();
  EXPECT_EQ(hud["enabled"], false);
  EXPECT_EQ(hud["installed"], "");
  done = update();
  EXPECT_EQ(done["summary"]["updated"], 0) << done;
  EXPECT_EQ(game_.read("Obryn.launchconfig"), kConfig);
}

// The game folder on a small file system of its own, for as long as the test holds it; none
// where this process may not mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

  // Writes to `file` until the file system is full.
  void fill(const fs::path& file) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The add-on cannot go while the game folder's file system is full: its library leaves the
// launch configuration first, and already the record of that rewrite cannot be written. The sync
// answers that and keeps the add-on's record and the copy of the player's file; once there is
// room the next sync puts the file back.
TEST_F(UpdateProgramTest, AnAddOnSyncOnAFullGameFolderAnswersTheFailureAndTheNextOneGivesTheFileBack) {
  SmallFileSystem small(game_.path());
  if (!small.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  game_.file("DOW2.exe", "game");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(update()["ok"], true);
  const std::string panel(300000, 'o');
  game_.file("Obryn/ui/panel.txt", panel);
  EXPECT_EQ(invoke("set_component", {{"id", "hud"}, {"on", true}}).value, nullptr);
  ASSERT_EQ(update(false, true)["ok"], true);
  ASSERT_EQ(game_.read("Obryn/ui/panel.txt"), kHud.at("Obryn/ui/panel.txt"));

  ASSERT_NO_FATAL_FAILURE(small.fill(game_ / "filler"));
  EXPECT_EQ(invoke("set_component", {{"id", "hud"}, {"on", false}}).value, nullptr);
  json done = update(false, true);
  EXPECT_EQ(done["ok"], false) << done;
  EXPECT_EQ(done["error"], "Disk: state.json: cannot be written: No space left on device");
  EXPECT_EQ(game_.read(".obryn_launcher/backup/hud/Obryn/ui/panel.txt"), panel);
  EXPECT_TRUE(game_.has(".obryn_launcher/component-hud.json"));
  EXPECT_EQ(game_.read("Obryn.launchconfig"), "Name=Obryn\r\nInjectedFiles=Core.dll, Hud.dll\r\n");

  fs::remove(game_ / "filler");
  done = update(false, true);
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(game_.read("Obryn/ui/panel.txt"), panel);
  EXPECT_FALSE(game_.has("Obryn_DLLs/Hud.dll"));
  EXPECT_FALSE(game_.has(".obryn_launcher/backup/hud"));
  EXPECT_FALSE(game_.has(".obryn_launcher/component-hud.json"));
  EXPECT_EQ(game_.read("Obryn.launchconfig"), kConfig);
}

// The launch configuration that the add-on step edited and re-recorded counts as unchanged: it is
// neither fetched again nor overwritten (which would drop the add-on's library from its list
// whenever a job stopped before the add-on step).
TEST_F(UpdateProgramTest, AnInjectedLaunchConfigurationIsNotFetchedAgain) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  ASSERT_EQ(update()["ok"], true);
  EXPECT_EQ(invoke("set_component", {{"id", "hud"}, {"on", true}}).value, nullptr);
  ASSERT_EQ(update(false, true)["ok"], true);
  const std::string config_blob = "/blobs/" + hex_lower(sha256(kConfig));
  const std::size_t fetched = mirror_.server.requests_to(config_blob).size();

  json done = update();
  EXPECT_EQ(done, (json{{"ok", true}, {"summary", summary(0, 0, 0)}}));
  EXPECT_EQ(mirror_.server.requests_to(config_blob).size(), fetched);
  EXPECT_EQ(game_.read("Obryn.launchconfig"), "Name=Obryn\r\nInjectedFiles=Core.dll, Hud.dll\r\n");
}

TEST_F(UpdateProgramTest, CancelWhileABlobIsOnItsWay) {
  const std::string blob = "/blobs/" + hex_lower(sha256(kMod.at("Obryn/data/main.sga")));
  // Long enough that only the cancel can end the job before it.
  mirror_.server.route(blob, Answer::ok(kMod.at("Obryn/data/main.sga")).after(60s));
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);

  const std::size_t before = done_count();
  ASSERT_EQ(invoke("start_update", {{"repair", false}}).value, nullptr);
  ASSERT_TRUE(eventually([&] { return !mirror_.server.requests_to(blob).empty(); }))
      << "the blob was never asked for";
  EXPECT_EQ(status()["busy"], true);
  PageAnswer second = invoke("start_update", {{"repair", false}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "already running");
  EXPECT_EQ(invoke("switch_to", {{"id", "main"}}).value, "already running");

  PageAnswer cancelled = invoke("cancel_update");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, nullptr);
  json done = wait_done(before + 1);
  EXPECT_EQ(done, (json{{"cancelled", true}, {"error", "Cancelled"}, {"ok", false}}));
  json s = status();
  EXPECT_EQ(s["busy"], false);
  EXPECT_EQ(s["last_error"], "Cancelled");
  EXPECT_EQ(s["installed_version"], "");
  EXPECT_EQ(done_count(), before + 1);

  // The next start keeps the files that were in place before the cancel. Which of the small
  // files made it depends on which request went first: until one range has come through, the
  // workers ask the mirror one at a time, so the stalled blob can hold them back.
  std::size_t kept = 0;
  for (const auto& [path, bytes] : kMod)
    if (fs::exists(game_.path() / path) && game_.read(path) == bytes) ++kept;
  EXPECT_LT(kept, kMod.size());
  publisher_.publish("1.0", kMod);
  json again = update();
  EXPECT_EQ(again["ok"], true) << again;
  EXPECT_EQ(again["summary"]["updated"], kMod.size() - kept) << again;
  for (const auto& [path, bytes] : kMod) EXPECT_EQ(game_.read(path), bytes) << path;
  EXPECT_EQ(status()["last_error"], "");
}

}  // namespace
}  // namespace obryn::test
