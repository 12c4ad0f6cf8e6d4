// scripts/try.sh as the README gives it, in its form without a window, with this build's
// launcher and helper (OBRYN_TRY_PROGRAMS: the script then builds nothing) and the key this
// build trusts as the try-out's key: the mirror it writes is served and reached, the install
// completes, the newer version it publishes on a second run updates the install, partly as a
// delta, and nothing is written outside the try-out's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fake_programs.hpp"
#include "tests/support/program_runner.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/test_keys.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every entry below `root` with its contents ("<dir>" for folders, the target for links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) out[rel] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) out[rel] = "<dir>";
    else out[rel] = read_file(entry.path());
  }
  return out;
}

class TryOutTest : public ProgramTest {
 protected:
  // The launcher starts only once the script has laid out the try-out's home.
  void SetUp() override {
    write_file(player_ / ".config/ObrynLauncher/settings.json", R"({"extra_mirror":"https://mirror.player.example/","lang":"de"})");
    write_file(player_ / ".cache/kept.txt", "the player's");
    // The key the launcher under test trusts stands in for the one the script makes.
    write_file(key_, to_base64(catalogue_seed) + "\n");
    before_ = snapshot(player_);
  }

  void TearDown() override {
    session_.reset();
    script_.stop();
    if (HasFailure()) {
      std::cerr << "--- script.log\n" << script_log() << "--- program.log\n" << log_text() << "---\n";
    }
  }

  std::string script_log() const {
    std::error_code ec;
    return fs::exists(home_ / "script.log", ec) ? read_file(home_ / "script.log") : std::string();
  }

  // Runs `bash scripts/try.sh [--newer] --no-window` until it says "ready"; answers what it
  // printed, by name.
  std::map<std::string, std::string> run_script(bool newer) {
    std::error_code ec;
    fs::remove(home_ / "script.log", ec);
    std::vector<std::string> argv = {"/bin/bash", std::string(OBRYN_SOURCE_DIR) + "/scripts/try.sh"};
    if (newer) argv.push_back("--newer");
    argv.push_back("--no-window");
    const auto env = environment_with({{"HOME", player_.string()},
                                       {"XDG_CONFIG_HOME", (player_ / ".config").string()},
                                       {"XDG_CACHE_HOME", (player_ / ".cache").string()},
                                       {"OBRYN_TRY_PROGRAMS", fs::path(OBRYN_PROGRAM_PATH).parent_path().string()},
                                       {"OBRYN_TRY_KEY", key_.string()},
                                       {"OBRYN_TRY_DIR", try_.string()}});
    auto started = ChildProcess::start(argv, env, home_ / "script.log");
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    script_ = std::move(*started);
    std::map<std::string, std::string> said;
    const bool ready = eventually([&] {
      const std::string log = script_log();
      if (log.find("\nready\n") == std::string::npos) return false;
      std::size_t at = 0;
      while (at < log.size()) {
        const std::size_t lf = log.find('\n', at);
        const std::string line = log.substr(at, lf - at);
        if (const std::size_t colon = line.find(": "); colon != std::string::npos)
          said[line.substr(0, colon)] = line.substr(colon + 2);
        at = lf == std::string::npos ? log.size() : lf + 1;
      }
      return true;
    }, std::chrono::seconds(120));
    EXPECT_TRUE(ready) << "the script never said ready:\n" << script_log();
    return said;
  }

  // The launcher as the script's form without a window says to start it: in the try-out's home,
  // with its search path.
  void prepare(WebDriverOptions& options) override {
    options.env = private_home_env(said_.at("home"));
    options.env["PATH"] = said_.at("path");
  }

  void start_launcher(const std::map<std::string, std::string>& said) {
    said_ = said;
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    collect_update_done();
  }

  json status() { return invoke("get_status").value; }

  // Starts the job and answers its update_done.
  json update() {
    auto count = [&] {
      auto r = session_->execute("return window.done.length;");
      return r && r->is_number() ? r->get<std::size_t>() : std::size_t{0};
    };
    const std::size_t before = count();
    PageAnswer started = invoke("start_update", {{"repair", false}});
    EXPECT_TRUE(started.ok) << started.value;
    if (!started.ok) return json();
    if (!eventually([&] { return count() > before; }, std::chrono::seconds(120))) return json();
    auto done = session_->execute("return window.done[window.done.length - 1];");
    return done ? *done : json();
  }

  // The version the catalogue the launcher holds offers, once its start-up refresh has read it.
  std::string offered_version() {
    std::string version;
    eventually([&] {
      const json s = status();
      version = s.value("config_loaded", false) ? s.value("target_version", std::string()) : std::string();
      return !version.empty();
    });
    return version;
  }

  fs::path player_ = home_ / "player";
  fs::path try_ = home_ / "try";
  fs::path key_ = home_ / "test.key";
  std::map<std::string, std::string> before_;
  std::map<std::string, std::string> said_;
  ChildProcess script_;
};

TEST_F(TryOutTest, InstallsThenUpdatesFromTheMirrorItWrites) {
  auto said = run_script(false);
  ASSERT_EQ(said["version"], "1.0") << script_log();
  ASSERT_TRUE(said["mirror"].starts_with("http://127.0.0.1:")) << said["mirror"];
  const fs::path home = said["home"];
  const fs::path game = said["game"];
  ASSERT_EQ(home, try_ / "home");
  ASSERT_TRUE(game.string().starts_with(home.string() + "/")) << game;
  EXPECT_TRUE(fs::exists(try_ / "mirror/launcher.json"));
  EXPECT_TRUE(fs::exists(try_ / "mirror/1.0.manifest.sig"));

  start_launcher(said);
  if (HasFatalFailure()) return;
  // The launcher found the stand-in game and read the signed catalogue from the script's server.
  ASSERT_EQ(offered_version(), "1.0") << status().dump();
  json s = status();
  EXPECT_EQ(s["game_dir"], game.string());
  json done = update();
  ASSERT_EQ(done["ok"], true) << done;
  EXPECT_GT(done["summary"]["downloaded"].get<std::uint64_t>(), 8u << 20) << done;
  EXPECT_EQ(status()["installed_version"], "1.0");
  EXPECT_TRUE(fs::exists(game / "Obryn/data/main.sga"));
  const std::string first_large = read_file(game / "Obryn/data/main.sga");
  EXPECT_EQ(first_large.size(), 8u << 20);

  // Run again with --newer, as the README says, after the window has closed. The script ends
  // with its server when told to (the minute only bounds a hang).
  session_.reset();
  EXPECT_EQ(script_.stop(60000), 0);
  said = run_script(true);
  ASSERT_EQ(said["version"], "1.1") << script_log();
  start_launcher(said);
  if (HasFatalFailure()) return;
  ASSERT_EQ(offered_version(), "1.1") << status().dump();
  EXPECT_EQ(status()["update_available"], true);
  done = update();
  ASSERT_EQ(done["ok"], true) << done;
  // The large file changed in one stretch: far less than the whole of it is fetched again.
  EXPECT_LT(done["summary"]["downloaded"].get<std::uint64_t>(), 2u << 20) << done;
  s = status();
  EXPECT_EQ(s["installed_version"], "1.1");
  EXPECT_EQ(s["update_available"], false);
  EXPECT_EQ(read_file(game / "Obryn.module"), "[module]\nname=Obryn\nversion=1.1\n");
  const std::string newer_large = read_file(game / "Obryn/data/main.sga");
  EXPECT_EQ(newer_large.size(), first_large.size());
  EXPECT_NE(newer_large, first_large);
  EXPECT_TRUE(fs::exists(game / "Obryn/data/extra.sga"));

  session_.reset();
  EXPECT_EQ(script_.stop(60000), 0);
  // The player's home is as it was: no file, folder or setting of theirs written.
  EXPECT_EQ(snapshot(player_), before_);
  // Beside the try-out's folder and the key, the script left nothing in the test's folder
  // but the logs it was given.
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(home_.path())) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"player", "try", "test.key", "script.log", "program.log"}));
  // The launcher's configuration went to the try-out's home.
  const json settings = json::parse(read_file(home / ".config/ObrynLauncher/settings.json"));
  EXPECT_EQ(settings["extra_mirror"], said["mirror"]);
  EXPECT_EQ(settings["lan_share"], false);
}

}  // namespace
}  // namespace obryn::test
