// The download-cost plan: what each channel would still cost, worked out from the install
// state, the blob cache and the installed manifest; and where it runs (refresh, job end).
#include "app/update/cost_plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/catalogue/records.hpp"
#include "core/hash/sha256.hpp"
#include "core/update/blob_cache.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/catalogue_builders.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FileSet;

using test::noise;

// Builds an install-state entry whose size and lowercase hex SHA-256 digest are taken from the
// given bytes, so a row can say "recorded with the same digest" or with another one.
StateFile record(const std::string& path, const std::string& bytes) {
  return StateFile{path, bytes.size(), 1, hex_lower(sha256(bytes))};
}

// Each row isolates one rule of manifest_cost. For example, "new a!" is 6 bytes, so a changed file
// made of one small chunk costs 6; "now full" is 8 bytes and costs 8 because the installed
// empty.txt has no chunks to reuse; "ccc" costs 3.
TEST(ManifestCost, EachFileByTheFirstRuleThatHolds) {
  test::GameFolder game;
  const std::string big_old = noise(400000, 1);
  std::string big_new = big_old;
  // XOR with 0x5a changes one byte at offset 200000 of 400000, so only the chunk or chunks around
  // it differ from the installed file.
  big_new[200000] ^= 0x5a;  // one chunk in the middle changes
  const Manifest installed = test::manifest_of("1", {{"a.txt", "old a"}, {"big.sga", big_old}, {"empty.txt", ""}});

  struct Row {
    const char* what;
    FileSet target;
    State state;
    bool blob_cached;
    std::uint64_t cost;
  };
  const std::vector<Row> rows = {
      {"recorded with the same digest", {{"a.txt", "old a"}}, State{"1", "main", {record("a.txt", "old a")}}, false, 0},
      {"recorded with another digest, cached", {{"a.txt", "new a!"}}, State{"1", "main", {record("a.txt", "old a")}}, true, 0},
      {"not recorded, not cached, not installed", {{"c.txt", "ccc"}}, State{}, false, 3},
      {"changed, one small chunk", {{"a.txt", "new a!"}}, State{"1", "main", {record("a.txt", "old a")}}, false, 6},
      {"installed path without chunks", {{"empty.txt", "now full"}}, State{}, false, 8},
      {"the same chunks at another path cost in full", {{"copy.sga", big_old}}, State{}, false, big_old.size()},
  };
  for (const auto& row : rows) {
    const Manifest target = test::manifest_of("2", row.target);
    // The blob cache is cleared before every row, so a blob planted for one row cannot make a
    // later row free.
    fs::remove_all(blob_cache_folder(game.path()));
    // The cached blob is named by the target file's lowercase hex digest under .obryn_cache, and
    // its content "any" is never checked, so only its presence makes the row cost 0.
    if (row.blob_cached) game.file(".obryn_cache/" + hex_lower(target.files[0].sha256), "any");
    // The installed manifest is passed to every row; only the last row shows that chunks are
    // reused at the same path only, since copy.sga costs its full size.
    EXPECT_EQ(manifest_cost(game.path(), target, row.state, &installed), row.cost) << row.what;
  }

  // A changed chunk in the middle of a large file: only the new chunks are counted.
  const Manifest target = test::manifest_of("2", {{"big.sga", big_new}});
  std::uint64_t cost = manifest_cost(game.path(), target, State{}, &installed);
  EXPECT_GT(cost, 0u);
  // A one-byte change in a 400000-byte file must cost under 100000, a quarter of the file, so most
  // chunks are found in the installed manifest.
  EXPECT_LT(cost, big_new.size() / 4);
  // Without the installed manifest the same file costs its size.
  EXPECT_EQ(manifest_cost(game.path(), target, State{}, nullptr), big_new.size());
}

// Both versions share the same main.sga (noise seed 3) and differ only in Obryn.module, so moving
// from 1.0 to 2.0 costs just the module's bytes.
const FileSet kV1 = {{"Obryn.module", "[module]\nversion=1\n"}, {"Obryn/data/main.sga", noise(20000, 3)}};
const FileSet kV2 = {{"Obryn.module", "[module]\nversion=2\n"}, {"Obryn/data/main.sga", noise(20000, 3)}};

using test::channel;

// Each test gets a loopback server with versions 1.0 and 2.0 published, and a game folder holding
// DOW2.exe; app_with points extra_mirror at that server.
struct PlanTest : ::testing::Test {
  test::LoopbackServer server;
  test::Publisher publisher{server};
  test::GameFolder game;
  test::FakeServices fakes;

  void SetUp() override {
    fs::remove(config_dir() / "settings.json");
    game.file("DOW2.exe", "game");
    publisher.publish("1.0", kV1);
    publisher.publish("2.0", kV2);
  }

  std::shared_ptr<App> app_with(std::vector<Channel> channels) {
    Settings s;
    s.game_dir = game.path().string();
    s.extra_mirror = server.base_url();
    auto config = std::make_shared<LauncherConfig>();
    config->channels = std::move(channels);
    return std::make_shared<App>(s, config, std::vector<json>{}, false, fakes.services());
  }
  // .value() throws if the state cannot be read, which fails the test instead of comparing against
  // an empty state.
  State state() const { return read_state_checked(game_target(game.path())).value(); }
};

// The folder holds kV1's files but no state, so update_plan adopts them as the default channel's
// 1.0. Then 1.0 costs 0 and 2.0 costs the 19-byte "[module]\nversion=2\n".
TEST_F(PlanTest, AdoptsAHandInstalledModWithTheDefaultChannelFirst) {
  test::write_files(game.path(), kV1);
  // Listed first but not default: it would adopt the unchanged data file too.
  auto app = app_with({channel("beta", "2.0", false), channel("main", "1.0", true)});

  update_plan(*app);

  EXPECT_EQ(state().version, "1.0");
  EXPECT_EQ(state().channel, "main");
  EXPECT_EQ(state().files.size(), 2u);
  const std::uint64_t module_v2 = kV2.at("Obryn.module").size();
  EXPECT_EQ(app->costs.copy(), (std::map<std::string, std::uint64_t>{{"1.0", 0}, {"2.0", module_v2}}));
}

TEST_F(PlanTest, NoAdoptionWhileAJobRunsOrWithoutTheModuleFile) {
  for (bool busy : {true, false}) {
    test::GameFolder other;
    other.file("DOW2.exe", "game");
    FileSet files = kV1;
    if (!busy) files.erase("Obryn.module");
    test::write_files(other.path(), files);
    auto app = app_with({channel("main", "1.0", true)});
    // The settings are pointed at a fresh folder per loop, so one round's adoption cannot leak
    // into the next.
    app->settings.with([&](Settings& s) { s.game_dir = other.path().string(); });
    app->busy = busy;

    update_plan(*app);

    EXPECT_TRUE(read_state_checked(game_target(other.path())).value().files.empty()) << busy;
    std::uint64_t full = 0;
    for (const auto& [p, b] : kV1) full += b.size();
    EXPECT_EQ(app->costs.copy(), (std::map<std::string, std::uint64_t>{{"1.0", full}})) << busy;
  }
}

// Version 9.9 is never published, so "broken" cannot be loaded and is left out; "same" shares
// version 1.0, and the costs are keyed by version, so one entry remains.
TEST_F(PlanTest, UnloadableChannelsAreLeftOutAndMissingInputsKeepTheOldCosts) {
  auto app = app_with({channel("main", "1.0", true), channel("broken", "9.9", false), channel("same", "1.0", false)});
  update_plan(*app);
  auto costs = app->costs.copy();
  EXPECT_EQ(costs.size(), 1u);
  EXPECT_TRUE(costs.contains("1.0"));

  app->costs.set({{"kept", 7}});
  // With a game folder that does not exist, update_plan leaves the earlier costs as they were
  // instead of clearing them.
  app->settings.with([](Settings& s) { s.game_dir = "/nonexistent-obryn-game"; });
  update_plan(*app);
  EXPECT_EQ(app->costs.copy(), (std::map<std::string, std::uint64_t>{{"kept", 7}}));

  // An app built with a null catalogue also keeps its earlier costs.
  auto no_catalogue = std::make_shared<App>(app->settings.copy(), nullptr, std::vector<json>{}, false,
                                            fakes.services());
  no_catalogue->settings.with([&](Settings& s) { s.game_dir = game.path().string(); });
  no_catalogue->costs.set({{"kept", 7}});
  update_plan(*no_catalogue);
  EXPECT_EQ(no_catalogue->costs.copy(), (std::map<std::string, std::uint64_t>{{"kept", 7}}));

  // A catalogue without channels empties them.
  app = app_with({});
  app->costs.set({{"kept", 7}});
  update_plan(*app);
  EXPECT_TRUE(app->costs.copy().empty());
}

// Refresh reads the catalogue for 3.0 from the fixture mirror. The module's blob is cached, so the
// answer's cost for 3.0 is only main.sga's 20000 bytes.
TEST(RefreshPlan, RefreshWorksTheCostsOutFromTheNewCatalogue) {
  fs::remove(config_dir() / "settings.json");
  test::FixtureMirror mirror;
  test::Publisher publisher{mirror.server};
  publisher.publish("3.0", kV1);
  mirror.publish(test::catalogue_text("new", "3.0"));
  test::GameFolder game;
  game.file("DOW2.exe", "game");
  game.file(".obryn_cache/" + hex_lower(sha256(kV1.at("Obryn.module"))), "cached");
  test::FakeServices fakes;
  Settings s;
  s.game_dir = game.path().string();
  s.extra_mirror = mirror.base_url();
  auto app = test::make_app(fakes, s);

  auto r = test::call(app, "refresh");
  ASSERT_TRUE(r.answer) << r.failure.value_or("");
  EXPECT_EQ((*r.answer)["costs"], (json{{"3.0", kV1.at("Obryn/data/main.sga").size()}}));
}

}  // namespace
}  // namespace obryn
