// The update job through the built program and the page's bridge: a signed catalogue, manifests
// and blobs on a loopback mirror, a fake game folder named in settings.json.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/net/mirror_list.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const FileSet kMod = {
    {"Obryn.launchconfig", "Name=Obryn\r\nInjectedFiles=Core.dll\r\n"},
    {"Obryn.module", "[module]\nname=Obryn\n"},
    {"Obryn/data/main.sga", std::string(100000, 'm')},
};
const FileSet kHud = {{"Obryn_DLLs/Hud.dll", "hud library"}};

std::string catalogue() {
  nlohmann::ordered_json doc = {
      {"schema", 1},
      {"title", "t"},
      {"channels", {{{"id", "main"}, {"version", "1.0"}, {"default", true}}}},
      {"components", {{{"id", "hud"}, {"version", "hud-1"}, {"inject", "Hud.dll"}, {"default", false}}}},
  };
  return doc.dump(2) + "\n";
}

class UpdateProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    fs::create_directories(config());
    game_.file("DOW2.exe", "game");
    publisher_.publish("1.0", kMod);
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

  // Waits for the `count`-th update_done and answers it.
  json wait_done(std::size_t count) {
    for (int i = 0; i < 400; ++i) {
      json s = seen();
      if (s.is_object() && s["done"].size() >= count) return s["done"][count - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no update_done";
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

TEST_F(UpdateProgramTest, RefusalsReachThePageAsText) {
  start(false);
  if (HasFatalFailure()) return;
  PageAnswer refused = invoke("start_update", {{"repair", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.type, "string");
  EXPECT_EQ(refused.value, "no connection to the update server yet");

  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  refused = invoke("switch_to", {{"id", "main"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "game folder not found");
  EXPECT_EQ(invoke("get_status").value["busy"], false);
}

}  // namespace
}  // namespace obryn::test
