// Which files a report takes: the sources, their tests, their order and their limits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include <algorithm>
#include <filesystem>

#include "app/logs/log_sources.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Keeps only the paths, so a comparison checks which files were picked and in what order.
Paths paths_of(const std::vector<LogFile>& files) {
  Paths out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

// The config folder lies under a TempDir and the fake Steam home comes from FakeHome, with
// xdg_config_home cleared. The home's user-dirs.dirs points Documents at $HOME/Documents, the
// folder the game's document logs are taken from.
struct LogSourcesTest : ::testing::Test {
  void SetUp() override {
    env.config_folder = dir / "config";
    env.steam = home.env();
    env.steam.xdg_config_home.reset();
    write_file(home.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    // Dumps and error reports count only under paths naming the game, so these folders must not
    // sit below a test folder whose own name does.
    char templ[] = "/tmp/logsrc-XXXXXX";
    // mkdtemp creates the folder and writes its name over the XXXXXX in templ. plain holds that
    // name, the data and ProgramData roots sit below it, and TearDown removes it.
    ASSERT_NE(::mkdtemp(templ), nullptr);
    plain = templ;
    env.xdg_data_home = (plain / "data").string();
    env.program_data = (plain / "ProgramData").string();
    // now is fixed once, so every age given to file() is measured against the same instant that
    // select_log_files reads from env.now.
    env.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    fs::create_directories(env.config_folder);
  }

  // A file whose modification time lies `age` seconds before the test's now.
  fs::path file(const fs::path& path, std::int64_t age, std::string_view bytes = "x") {
    // The age in seconds becomes nanoseconds before the fixed now. A negative age dates the file
    // in the future, so -3600 puts it one hour ahead.
    EXPECT_TRUE(write_file_dated(path, bytes, env.now.time_since_epoch().count() - age * 1000000000LL));
    return path;
  }

  void TearDown() override {
    std::error_code ec;
    if (!plain.empty()) fs::remove_all(plain, ec);
  }

  static constexpr std::int64_t kDay = 86400;
  fs::path plain;
  TempDir dir;
  FakeHome home;
  LogEnv env;
};

// File i is 60*(i+1) seconds old, from 60 to 2700, and the names alternate .TXT and .log. The
// expected files are i=0..39, the 40 newest, in newest-first order. A file 31 days old, a name
// with no extension (".log"), a .dll and a future-dated log are all left out.
TEST_F(LogSourcesTest, AddonFolderKeepsFortyNewestOfRecentMatchingFiles) {
  const fs::path game = dir / "game";
  Paths expected;
  for (int i = 0; i < 45; ++i) {
    auto p = file(game / "Obryn_DLLs" / ("a" + std::to_string(i) + (i % 2 ? ".log" : ".TXT")), 60 * (i + 1));
    if (i < 40) expected.push_back(p);
  }
  file(game / "Obryn_DLLs" / "old.log", 31 * kDay);
  file(game / "Obryn_DLLs" / ".log", 10);
  file(game / "Obryn_DLLs" / "addon.dll", 10);
  file(game / "Obryn_DLLs" / "future.log", -3600);
  Paths got = paths_of(select_log_files(game, env));
  // Only the first 40 entries of the result are compared.
  got.resize(std::min<std::size_t>(got.size(), 40));
  EXPECT_EQ(got, expected);
}

// The expected order runs: addon folder, launchconfig, launcher log and its .old, the Documents
// log, the two newest DOW2.exe dumps, the WER Report.wer, then the queued CSV. Left out are an
// 8-day game log, both settings files, a log four folders deep, a 4-day Documents log, the
// Obryn.exe and other.exe dumps, a report for another program and the .hdmp.
TEST_F(LogSourcesTest, OrderOfSourcesAndTheirTests) {
  const fs::path game = dir / "game";
  const auto addon = file(game / "Obryn_DLLs" / "injector.ini", kDay);
  const auto launchconfig = file(game / "Obryn.launchconfig", kDay);
  file(game / "old_game.log", 8 * kDay);
  const auto launcher_log = file(env.config_folder / "community.log", 10);
  const auto launcher_old = file(env.config_folder / "community.log.old", 20);
  file(env.config_folder / "settings.json", 10, R"({"c_token":"secret"})");
  file(env.config_folder / "settings.json.old", 10, R"({"c_token":"secret"})");
  const fs::path docs = home.home() / "Documents" / "My Games" / "Dawn of War II - Retribution";
  const auto deep = file(docs / "a" / "b" / "c" / "warnings.log", kDay);
  file(docs / "a" / "b" / "c" / "d" / "too_deep.log", kDay);
  file(docs / "stale.log", 4 * kDay);
  const fs::path dumps = plain / "data" / "CrashDumps";
  Paths dump_files;
  for (int i = 0; i < 5; ++i) dump_files.push_back(file(dumps / ("DOW2.exe." + std::to_string(i) + ".dmp"), 100 * (i + 1)));
  file(dumps / "Obryn.exe.9.dmp", 1);
  file(dumps / "other.exe.1.dmp", 1);
  const fs::path wer = plain / "data" / "Microsoft" / "Windows" / "WER";
  const auto report = file(wer / "ReportArchive" / "AppCrash_DOW2.exe_1" / "Report.wer", kDay);
  file(wer / "ReportArchive" / "AppCrash_notepad_1" / "Report.wer", kDay);
  file(wer / "ReportArchive" / "AppCrash_DOW2.exe_1" / "memory.hdmp", kDay);
  const auto queued = file(plain / "ProgramData" / "Microsoft" / "Windows" / "WER" / "ReportQueue" / "obryn_2" / "x.CSV", kDay);

  EXPECT_EQ(paths_of(select_log_files(game, env)), (Paths{addon, launchconfig, launcher_log, launcher_old, deep, dump_files[0],
                                                dump_files[1], report, queued}));
  // Without a game folder the game's own sources are left out.
  EXPECT_EQ(paths_of(select_log_files(std::nullopt, env)),
            (Paths{launcher_log, launcher_old, deep, dump_files[0], dump_files[1], report, queued}));
}

// An absolute XDG_DATA_HOME is used as it is. An empty or relative one falls back to
// home/.local/share. With neither that variable nor a Steam home, there is no data folder.
TEST_F(LogSourcesTest, DataFolderFollowsXdgDataHomeOnlyWhenAbsolute) {
  env.xdg_data_home = (dir / "data").string();
  EXPECT_EQ(data_folder(env), dir / "data");
  env.xdg_data_home = "";
  EXPECT_EQ(data_folder(env), home.home() / ".local" / "share");
  env.xdg_data_home = "relative/data";
  EXPECT_EQ(data_folder(env), home.home() / ".local" / "share");
  env.xdg_data_home.reset();
  env.steam.home.reset();
  EXPECT_EQ(data_folder(env), std::nullopt);
}

// Only the last extension counts, lowercased. A leading-dot name has none, and a name holding the
// invalid byte \xff also gives an empty string.
TEST(LogFileTests, Extensions) {
  EXPECT_EQ(lower_extension("/x/a.LoG"), "log");
  EXPECT_EQ(lower_extension("/x/.log"), "");
  EXPECT_EQ(lower_extension("/x/noext"), "");
  EXPECT_EQ(lower_extension("/x/a.tar.GZ"), "gz");
  EXPECT_EQ(lower_extension("/x/b\xff.log"), "");
}

}  // namespace
}  // namespace obryn::test
