// The injected list's edits keep the game files' record of each rewritten launch configuration
// exact: every call of an edit failed in turn, then a clean try; and the next try clears what a
// cut one left of its own, nothing else.
#include "core/update/injected_record.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/state.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

const std::string kConfig = "Obryn.launchconfig";
const std::string kBefore = "[Game]\r\nInjectedFiles=Core.dll, Fix.dll\r\n";
const std::string kAfter = "[Game]\r\nInjectedFiles=Core.dll\r\n";
const std::string kShipped = to_hex(sha256(kBefore));

struct ConfigFolder {
  test::GameFolder game;
  test::FaultyDisk disk;

  ConfigFolder() {
    game.file(kConfig, kBefore);
    const auto meta = file_size_mtime(game / kConfig);
    EXPECT_TRUE(write_state(game_target(game.path()), State{"1.0", "stable", {{kConfig, meta->size, meta->mtime, kShipped}}}));
  }

  std::string take_out_fix() {
    auto dir = GameDir::open(game.path());
    auto changed = set_injected_recorded(*dir, "Fix.dll", false, disk);
    return changed ? "ok" : changed.error().display();
  }

  // The list without the library, the record holding the file's size and time now and the
  // digest it was given, and no temporary of the launcher's in either folder.
  bool exact() const {
    if (game.read(kConfig) != kAfter) return false;
    auto record = read_state_checked(game_target(game.path()));
    const auto meta = file_size_mtime(game / kConfig);
    if (!record || !meta || record->files.size() != 1) return false;
    const StateFile& f = record->files.front();
    if (f.size != meta->size || f.mtime != meta->mtime || f.sha != kShipped) return false;
    for (const auto& folder : {game.path(), game / ".obryn_launcher"})
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".obryntmp.") != std::string::npos || name.starts_with("state.tmp")) return false;
      }
    return true;
  }
};

TEST(InjectedRecord, EachCallFailsInTurnAndTheNextTryEndsExact) {
  std::map<test::DiskCall, int> made;
  {
    ConfigFolder clean;
    ASSERT_EQ(clean.take_out_fix(), "ok");
    EXPECT_TRUE(clean.exact());
    for (auto call : test::kDiskCalls) made[call] = clean.disk.calls(call);
  }
  for (auto call : test::kDiskCalls) {
    test::each_failed_call({call}, made[call], {EIO, EMFILE, ENOSPC}, [&](const std::string& what, const test::NthCall& fault) {
      SCOPED_TRACE(std::string(test::disk_call_name(call)) + " " + what);
      ConfigFolder f;
      f.disk.refuse = fault.refusal();
      const std::string first = f.take_out_fix();
      f.disk.refuse = nullptr;
      // "ok" only once the list and the record are both right; a failure names what it met. (A
      // failed last flush leaves both right, only not known to be on disk: the failure is said.)
      if (call == test::DiskCall::Sync && first != "ok") EXPECT_NE(first.find("cannot be"), std::string::npos) << first;
      else EXPECT_EQ(first == "ok", f.exact()) << first;
      if (first != "ok") {
        EXPECT_NE(first.find(fault.error().message()), std::string::npos) << first;
        EXPECT_TRUE(first.starts_with("Disk: " + kConfig + ": ") || first.starts_with("Disk: state.json: ") ||
                    first.starts_with("Disk: .obryn_launcher") || first.starts_with("Disk: " + f.game.path().string() + ": "))
            << first;
      }
      // The next try finds the list already right when the file was rewritten, and still
      // completes the record.
      EXPECT_EQ(f.take_out_fix(), "ok");
      EXPECT_TRUE(f.exact());
    });
  }
}

TEST(InjectedRecord, TheNextTryClearsOnlyTheLaunchersOwnTemporaries) {
  ConfigFolder f;
  const std::string hex = "0123456789abcdef";
  const std::vector<std::string> ours = {kConfig + ".obryntmp." + hex, "Other.LaunchConfig.obryntmp." + hex,
                                         ".obryn_launcher/state.tmp." + hex};
  const std::vector<std::string> theirs = {kConfig + ".obryntmp.notours", "Notes.txt.obryntmp." + hex,
                                           kConfig + ".obryntmp", ".obryn_launcher/state.tmp",
                                           ".obryn_launcher/component-hud.tmp." + hex, ".obryn_launcher/state.tmp." + hex + "0"};
  for (const auto& rel : ours) f.game.file(rel, "cut");
  for (const auto& rel : theirs) f.game.file(rel, "kept");
  f.game.folder("Folder.launchconfig.obryntmp." + hex);
  ASSERT_EQ(f.take_out_fix(), "ok");
  for (const auto& rel : ours) EXPECT_FALSE(f.game.has(rel)) << rel;
  for (const auto& rel : theirs) EXPECT_EQ(f.game.read(rel), "kept") << rel;
  EXPECT_TRUE(fs::is_directory(f.game / ("Folder.launchconfig.obryntmp." + hex)));
}

}  // namespace
}  // namespace obryn
