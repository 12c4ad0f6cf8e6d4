// An add-on's new version no longer ships files the player edited: the sync keeps each as the
// player left it and says so in its answer, with where a file of theirs that the add-on had
// replaced went; the launcher's own dropped file goes.
#include <filesystem>
#include <string>

#include "core/update/state.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

const std::string kFixIni = "Obryn_DLLs/Fix.ini";
const std::string kFixDat = "Obryn_DLLs/Fix.dat";
const std::string kFixDll = "Obryn_DLLs/Fix.dll";
const std::string kLaunchConfig = "Obryn.launchconfig";
const std::string kPlayers = "[Fix]\r\nmine, set by hand\r\n";
// The player's own file before fix came, which fix 1.5 wrote over; the player edits fix's.
const std::string kFixCfg = "Obryn_DLLs/Fix.cfg";
const std::string kOriginalCfg = "[Cfg]\r\nthe player's before fix\r\n";
const std::string kEditedCfg = "[Cfg]\r\nfix's, edited by the player\r\n";

class DroppedFileProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    fs::create_directories(config());
    game_.file("DOW2.exe", "game");
    game_.file(kFixCfg, kOriginalCfg);
    publisher_.publish("1.0", {{"Obryn.module", "[module]\nname=Obryn\n"}, {kLaunchConfig, "[Game]\r\nInjectedFiles=\r\n"}});
    publisher_.publish("fix-1.5", {{kFixDll, "fix library 1.5"}, {kFixIni, "[Fix]\r\nshipped\r\n"}, {kFixDat, "fix data"},
                                   {kFixCfg, "[Cfg]\r\nfix's\r\n"}});
    publisher_.publish("fix-1.6", {{kFixDll, "fix library 1.6"}});
    mirror_.publish(catalogue("fix-1.5"));
    const json settings = {{"extra_mirror", mirror_.base_url()}, {"lan_share", false},
                           {"game_dir", game_.path().string()}};
    write_file(config() / "settings.json", settings.dump());
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    collect_update_done();
  }

  std::string catalogue(const std::string& fix_version) const {
    const ordered_json doc = {
        {"schema", 1},
        {"title", "t"},
        {"channels", {{{"id", "main"}, {"version", "1.0"}, {"default", true}}}},
        {"components",
         {{{"id", "fix"}, {"version", fix_version}, {"inject", "Fix.dll"}, {"default", true}}}},
    };
    return doc.dump(2) + "\n";
  }

  fs::path config() const { return home_.path() / ".config" / "ObrynLauncher"; }

  std::size_t jobs_done() {
    auto r = session_->execute("return window.done.length;");
    return r && r->is_number() ? r->get<std::size_t>() : 0;
  }

  // Starts a job and waits for its update_done, answering that.
  json update(const json& args) {
    const std::size_t before = jobs_done();
    const PageAnswer started = invoke("start_update", args);
    EXPECT_TRUE(started.ok) << started.value;
    if (!eventually([&] { return jobs_done() > before; })) {
      ADD_FAILURE() << "no update_done\n" << log_text();
      return json();
    }
    auto r = session_->execute("return window.done[window.done.length - 1];");
    return r ? *r : json();
  }

  FixtureMirror mirror_;
  Publisher publisher_{mirror_.server};
  GameFolder game_;
};

TEST_F(DroppedFileProgramTest, TheFileThePlayerEditedStaysAndIsTold) {
  if (HasFatalFailure()) return;
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  const json installed = update({{"repair", false}});
  ASSERT_EQ(installed["ok"], true) << installed;
  ASSERT_EQ(game_.read(kFixIni), "[Fix]\r\nshipped\r\n");
  ASSERT_EQ(game_.read(kFixCfg), "[Cfg]\r\nfix's\r\n");
  game_.file(kFixIni, kPlayers);
  game_.file(kFixCfg, kEditedCfg);

  mirror_.publish(catalogue("fix-1.6"));
  ASSERT_EQ(invoke("refresh").value["config_loaded"], true);
  const json synced = update({{"repair", false}, {"componentsOnly", true}});
  ASSERT_EQ(synced["ok"], true) << synced;
  // The edited Fix.cfg stays too; the player's file from before fix, which its backup held,
  // is moved aside, and the answer says where.
  ASSERT_TRUE(synced["kept"].is_array() && synced["kept"].size() == 2) << synced;
  EXPECT_EQ(synced["kept"][0]["path"], kFixCfg);
  // The page names the folder as the player finds it: the whole path.
  const std::string where = synced["kept"][0]["where"].get<std::string>();
  const std::string under = (game_.path() / ".obryn_cache/old-addons-").string();
  ASSERT_TRUE(where.starts_with(under)) << where;
  const std::string aside = where.substr(game_.path().string().size() + 1);
  EXPECT_EQ(game_.read(aside + "/" + kFixCfg), kOriginalCfg);
  EXPECT_EQ(synced["kept"][1], (json{{"path", kFixIni}, {"where", ""}})) << synced;
  EXPECT_EQ(game_.read(kFixCfg), kEditedCfg);

  EXPECT_EQ(game_.read(kFixIni), kPlayers);
  EXPECT_FALSE(game_.has(kFixDat));
  EXPECT_EQ(game_.read(kFixDll), "fix library 1.6");
  const auto record = read_state_checked(*component_target(game_.path(), "fix"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "fix-1.6");
  ASSERT_EQ(record->files.size(), 1u);
  EXPECT_EQ(record->files.front().path, kFixDll);
  // The library stays injected, and the game files' record holds the rewritten list as it is.
  EXPECT_EQ(game_.read(kLaunchConfig), "[Game]\r\nInjectedFiles=Fix.dll\r\n");
  const auto game_files = read_state_checked(game_target(game_.path()));
  ASSERT_TRUE(game_files);
  const auto now = file_size_mtime(game_ / kLaunchConfig);
  ASSERT_TRUE(now);
  for (const auto& f : game_files->files) {
    if (f.path == kLaunchConfig) {
      EXPECT_EQ((SizeMtime{f.size, f.mtime}), *now);
    }
  }

  // The next sync has nothing more to say of it, and leaves it.
  const json again = update({{"repair", false}, {"componentsOnly", true}});
  ASSERT_EQ(again["ok"], true) << again;
  EXPECT_FALSE(again.contains("kept")) << again;
  EXPECT_EQ(game_.read(kFixIni), kPlayers);
  EXPECT_EQ(game_.read(kFixCfg), kEditedCfg);
}

}  // namespace
}  // namespace obryn::test
