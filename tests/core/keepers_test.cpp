#include "core/update/keepers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/addon_reading.hpp"
#include "core/update/state.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

const std::string kKeptPath = "Obryn_DLLs/Shared.ini";

// The record of `id` ("" for the game files) listing kKeptPath with the digest of `bytes`.
void record_kept_path(const std::filesystem::path& game, const std::string& id, const std::string& bytes) {
  const InstallTarget target = id.empty() ? game_target(game) : *component_target(game, id);
  State s{"1", "x", {{kKeptPath, bytes.size(), 1, to_hex(sha256(bytes))}}};
  ASSERT_TRUE(write_state(target, s));
}

// `check` asked of a reading of the folder as it stands.
template <class Check>
auto on_reading(const std::filesystem::path& game, const Check& check) {
  auto dir = GameDir::open(game);
  EXPECT_TRUE(dir);
  auto reading = AddonReading::take(*dir);
  EXPECT_TRUE(reading);
  return check(*reading);
}

TEST(Keepers, OnlyAnInstallThatGoesAndLeavesItsFileToAnotherAsksForARun) {
  struct Row {
    std::string what;
    std::vector<std::string> recorders;  // each writes "{id}'s" at the path; "" is the game files
    std::vector<std::string> gone;       // records deleted after the snapshot
    std::optional<std::string> standing;  // the bytes at the path afterwards; none: no file
    KeeperRuns want;
  };
  const std::vector<Row> rows = {
      {"both stay: whatever ran last is theirs", {"one", "two"}, {}, "two's", {}},
      {"one went and left its file", {"one", "two"}, {"two"}, "two's", {{"one", {kKeptPath}}}},
      {"one went, the other's file stands", {"one", "two"}, {"two"}, "one's", {}},
      {"the game files keep it", {"", "over"}, {"over"}, "over's", {{"", {kKeptPath}}}},
      {"a file of any that stay will do", {"one", "three", "two"}, {"two"}, "three's", {}},
      {"nobody keeps it any more", {"one", "two"}, {"one", "two"}, "two's", {}},
      {"the file is gone", {"one", "two"}, {"two"}, std::nullopt, {{"one", {kKeptPath}}}},
  };
  // Asked ahead of the take-outs or found after them, the answer is the same.
  for (const auto& row : rows) {
    test::GameFolder game;
    for (const auto& id : row.recorders) record_kept_path(game.path(), id, id + "'s");
    if (row.standing) game.file(kKeptPath, *row.standing);
    const std::set<std::string> gone(row.gone.begin(), row.gone.end());
    const auto ahead = on_reading(game.path(), [&](const AddonReading& r) { return keepers_before_going(r, gone); });
    EXPECT_EQ(ahead.value_or(KeeperRuns{{"?", {}}}), row.want) << row.what;
    const SharedPaths before = on_reading(game.path(), [](const AddonReading& r) { return shared_paths(r); });
    ASSERT_EQ(before.size(), 1u) << row.what;
    for (const auto& id : row.gone) std::filesystem::remove(state_path(*component_target(game.path(), id)));
    const auto after = on_reading(game.path(), [&](const AddonReading& r) { return keepers_to_run(r, before); });
    EXPECT_EQ(after.value_or(KeeperRuns{{"?", {}}}), row.want) << row.what;
  }
}

// An add-on that stays with a record cut short cannot tell which paths it keeps: once one with
// a record goes, it runs first, listed with what its backup holds (or its record when nothing).
TEST(Keepers, AStayingAddonWhoseRecordCannotBeReadRunsBeforeOneGoes) {
  for (const bool holds_copy : {false, true}) {
    SCOPED_TRACE(holds_copy ? "its backup holds a copy" : "its backup holds nothing");
    test::GameFolder game;
    record_kept_path(game.path(), "going", "going's");
    game.file(kKeptPath, "going's");
    game.file(".obryn_launcher/component-cut.json", "{\"version\": \"1\", \"files\": [");
    if (holds_copy) game.file(".obryn_launcher/backup/cut/" + kKeptPath, "the player's");
    auto dir = GameDir::open(game.path());
    auto reading = AddonReading::take(*dir);
    ASSERT_TRUE(reading);
    const std::string listed = holds_copy ? kKeptPath : ".obryn_launcher/component-cut.json";
    EXPECT_EQ(keepers_before_going(*reading, {"going"}).value_or(KeeperRuns{}), (KeeperRuns{{"cut", {listed}}}));
    // Nothing with a record goes: nothing to finish first.
    EXPECT_EQ(keepers_before_going(*reading, {"absent"}).value_or(KeeperRuns{{"?", {}}}), KeeperRuns{});
  }
}

TEST(Keepers, APathOneInstallRecordsIsNoSharedPath) {
  test::GameFolder game;
  record_kept_path(game.path(), "one", "one's");
  EXPECT_TRUE(on_reading(game.path(), [](const AddonReading& r) { return shared_paths(r); }).empty());
}

}  // namespace
}  // namespace obryn
