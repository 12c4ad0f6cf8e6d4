// The add-on steps that delete or overwrite files (the backup before a run, a take-out,
// retirement, housekeeping, the keeper check), each met by a listing that fails or a file of the
// player's that cannot be read: nothing is deleted or overwritten, the failure names the folder
// or file and why, and once the cause is gone the same step ends exactly where it would have.
#include "core/update/addon_reading.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/first_install_backup.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/keepers.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/manifest_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_child.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string kPresets = "Obryn_DLLs/Presets.ini";  // the player's; hud wrote over it
const std::string kHudDll = "Obryn_DLLs/Hud.dll";       // hud's own
const std::string kShared = "Obryn_DLLs/Shared.ini";    // hud and bar record it; hud's stands there
const std::string kTuning = "Obryn_DLLs/Tuning.ini";    // the player's; tuning's first run writes it
const std::string kPlayersPresets = "[Presets]\r\nmine\r\n";
const std::string kPlayersTuning = "[Tuning]\r\nZoom=3\r\n";
const std::string kHudBackup = ".obryn_launcher/backup/hud/";
const std::string kLeftBackup = ".obryn_launcher/backup/left/stale.ini";  // no record stands for it

StateFile recorded(const std::string& path, const std::string& bytes) {
  return StateFile{path, bytes.size(), 1, to_hex(sha256(bytes))};
}

// Every file below the game folder with its bytes.
Files files_of(const test::GameFolder& game) {
  Files out;
  for (const auto& entry : fs::recursive_directory_iterator(game.path()))
    if (!entry.is_directory()) {
      const std::string rel = fs::relative(entry.path(), game.path()).generic_string();
      out[rel] = game.read(rel);
    }
  return out;
}

// hud installed over the player's Presets.ini and with bar over Shared.ini; a backup left by a
// cut take-out; the player's Tuning.ini that the add-on tuning is about to write over.
struct Folder {
  test::GameFolder game;
  Manifest tuning;

  Folder() {
    game.file("DOW2.exe", "game");
    EXPECT_TRUE(write_state(game_target(game.path()), State{"1.0", "main", {}}));
    game.file(kPresets, "[Presets]\r\nhud\r\n");
    game.file(kHudBackup + kPresets, kPlayersPresets);
    game.file(kHudDll, "hud's library");
    game.file(kShared, "hud's shared");
    game.file(kLeftBackup, "left");
    game.file(kTuning, kPlayersTuning);
    EXPECT_TRUE(write_state(*component_target(game.path(), "hud"),
                            State{"hud-1", "", {recorded(kHudDll, "hud's library"), recorded(kPresets, "[Presets]\r\nhud\r\n"),
                                                recorded(kShared, "hud's shared")}}));
    EXPECT_TRUE(write_state(*component_target(game.path(), "bar"), State{"bar-1", "", {recorded(kShared, "bar's shared")}}));
    const std::string tuning_ini = "[Tuning]\r\nby=tuning\r\n";
    tuning.version = "tuning-1";
    tuning.files.push_back(ManifestFile{kTuning, tuning_ini.size(), sha256(tuning_ini),
                                        {ChunkRef{1, static_cast<std::uint32_t>(tuning_ini.size())}}});
  }
};

struct Step {
  std::string name;
  // Runs the step; the failure it answered, if any.
  std::function<std::optional<std::string>(Folder&, Disk&)> run;
  // The folder once the step is done, from the folder before it.
  std::function<Files(Files)> done;
  // The unreadable file that the step reads (full path's tail), and its failure text.
  std::string reads;
  std::string unreadable;
  // What the step still does when that file cannot be read.
  std::function<Files(Files)> despite = [](Files files) { return files; };
};

template <class T, class E>
std::optional<std::string> failure_of(const std::expected<T, E>& answer) {
  if (answer) return std::nullopt;
  return answer.error().display();
}

Files hud_out(Files files) {
  files[kPresets] = kPlayersPresets;
  files.erase(kHudDll);
  files.erase(kHudBackup + kPresets);
  files.erase(".obryn_launcher/component-hud.json");
  return files;  // Shared.ini stays bar's to put back
}

const std::vector<Step>& steps() {
  static const std::vector<Step> rows = {
      {"the backup before a run",
       [](Folder& f, Disk& disk) { return failure_of(back_up_before_install(f.game.path(), "tuning", f.tuning, disk)); },
       [](Files files) {
         files[".obryn_launcher/backup/tuning/" + kTuning] = kPlayersTuning;
         return files;
       },
       kTuning, "Disk: " + kTuning + ": cannot be copied into the backup of tuning: Permission denied"},
      {"a take-out", [](Folder& f, Disk& disk) { return failure_of(take_out_addon(f.game.path(), "hud", disk)); }, hud_out,
       kHudBackup + kPresets, "Disk: " + kPresets + ": cannot be put back from the backup of hud: Permission denied"},
      {"retirement",
       [](Folder& f, Disk& disk) -> std::optional<std::string> {
         std::vector<TakeOutFailure> failed;
         (void)retire_obsolete_addons(f.game.path(), {AddonFacts{"bar"}}, &failed, disk);
         if (failed.empty()) return std::nullopt;
         return failed.front().error.display();
       },
       [](Files files) {
         files = hud_out(std::move(files));
         files.erase(kLeftBackup);
         return files;
       },
       kHudBackup + kPresets, "Disk: " + kPresets + ": cannot be put back from the backup of hud: Permission denied",
       // The backups no record stands for go whichever add-on could not be taken out.
       [](Files files) {
         files.erase(kLeftBackup);
         return files;
       }},
      {"housekeeping",
       [](Folder& f, Disk& disk) -> std::optional<std::string> {
         auto dir = GameDir::open(f.game.path());
         auto reading = AddonReading::take(*dir, disk);
         if (!reading) return reading.error().display();
         return failure_of(drop_unrecorded_backups(*reading));
       },
       [](Files files) {
         files.erase(kLeftBackup);
         return files;
       },
       "", ""},
      {"the keeper check",
       [](Folder& f, Disk& disk) -> std::optional<std::string> {
         auto dir = GameDir::open(f.game.path());
         auto reading = AddonReading::take(*dir, disk);
         if (!reading) return reading.error().display();
         auto runs = keepers_before_going(*reading, {"hud"});
         if (!runs) return runs.error().display();
         // bar stays and its file is not the one standing at the path it shares with hud.
         EXPECT_EQ(*runs, (KeeperRuns{{"bar", {kShared}}}));
         return std::nullopt;
       },
       [](Files files) { return files; }, kShared, "Disk: " + kShared + ": cannot be read: Permission denied"},
  };
  return rows;
}

struct Fault {
  std::string name;
  std::string folder;  // the listing that fails (the listed folder's path below the game folder)
  int error = 0;
  std::string failure;  // what the step answers
};

TEST(AddonReading, AFailedListingOrAnUnreadableFileTouchesNothingAndTheNextTryEndsExact) {
  const std::vector<Fault> faults = {
      {"the state folder's readdir fails", ".obryn_launcher", EIO, "Disk: .obryn_launcher: cannot be read: Input/output error"},
      {"the backups folder's dup fails", ".obryn_launcher/backup", EMFILE,
       "Disk: .obryn_launcher/backup: cannot be read: Too many open files"},
      {"a folder in hud's backup does not open", kHudBackup + "Obryn_DLLs", ENFILE,
       "Disk: .obryn_launcher/backup/hud: cannot be read: Too many open files in system"},
      {"the player's file cannot be opened", "", EACCES, ""},
  };
  for (const auto& step : steps()) {
    for (const auto& fault : faults) {
      const bool unreadable = fault.folder.empty();
      if (unreadable && step.reads.empty()) continue;  // the step reads no file of the player's
      SCOPED_TRACE(step.name + ": " + fault.name);
      Folder f;
      const Files before = files_of(f.game);
      test::FaultyDisk disk;
      const std::string at = fs::weakly_canonical(f.game.path() / (unreadable ? step.reads : fault.folder)).string();
      const std::error_code error(fault.error, std::system_category());
      auto refuse = [at, error](const std::string& path) { return path == at ? error : std::error_code{}; };
      disk.refuse = test::refuse_at(unreadable ? test::DiskCall::Open : test::DiskCall::List, refuse);

      const auto failed = step.run(f, disk);
      EXPECT_EQ(failed, unreadable ? step.unreadable : fault.failure);
      EXPECT_EQ(files_of(f.game), unreadable ? step.despite(before) : before);

      disk.refuse = nullptr;
      const auto again = step.run(f, disk);
      EXPECT_FALSE(again) << *again;
      EXPECT_EQ(files_of(f.game), step.done(before));
    }
  }
}

// The take-out and the backup before a run in a program of their own with only a few
// descriptors left to open: whatever fails first (a dup, an open, a listing), the step answers
// it and loses no file of the player's; run again with descriptors to spare, it ends exact.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizers check a virtual call's object through a pipe of their own: with fewer than three
// descriptors left that check fails by itself and ends the program. The other builds run the
// fewest counts.
constexpr int kFewestLeft = 3;
#else
constexpr int kFewestLeft = 1;
#endif

TEST(AddonReading, FewDescriptorsLeftNeverReadAsAnEmptyFolder) {
  for (int left = kFewestLeft; left <= 16; ++left) {
    for (const std::string form : {"take-out", "back-up"}) {
      SCOPED_TRACE(form + " with " + std::to_string(left) + " descriptors left");
      Folder f;
      const Files before = files_of(f.game);
      const fs::path manifest = f.game.outside() / "tuning.manifest";
      test::write_file(manifest, test::write_manifest(f.tuning));
      std::vector<std::string> args = {form, f.game.path().string(), form == "take-out" ? "hud" : "tuning"};
      if (form == "back-up") args.push_back(manifest.string());
      const Step& step = steps()[form == "take-out" ? 1 : 0];

      const std::string answer = test::run_with_few_descriptors(OBRYN_UPDATE_CHILD, left, args);
      const Files now = files_of(f.game);
      if (answer == "ok") {
        EXPECT_EQ(now, step.done(before));
        continue;
      }
      EXPECT_TRUE(answer.starts_with("Disk: ")) << answer;
      // Every file of the player's is in the game folder or in a backup, byte for byte.
      for (const auto& [path, bytes] : {std::pair{kPresets, kPlayersPresets}, std::pair{kTuning, kPlayersTuning}}) {
        const bool kept = std::ranges::any_of(now, [&](const auto& file) {
          return (file.first == path || file.first.ends_with("/" + path)) && file.second == bytes;
        });
        EXPECT_TRUE(kept) << path << " after " << answer;
      }
      EXPECT_EQ(test::run_with_few_descriptors(OBRYN_UPDATE_CHILD, 1000, args), "ok");
      EXPECT_EQ(files_of(f.game), step.done(before));
    }
  }
}

}  // namespace
}  // namespace obryn
