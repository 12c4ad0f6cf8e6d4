// A take-out that fails part-way: every part that failed is answered, naming its file, and what
// was already seen to is not done again: a copy given back is not put back over the player's
// later edit, a file deleted is not deleted again once the player put one of theirs there.
#include "core/update/addon_takeout.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/first_install_backup.hpp"
#include "core/update/housekeeping.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/manifest_builder.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/update_child.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::DiskCall;
using test::disk_call_name;
using test::kDiskCalls;

const std::string kKeysIni = "Obryn_DLLs/Keys.ini";        // the player's; hud wrote over it
const std::string kPresetsIni = "Obryn_DLLs/Presets.ini";  // the player's; hud wrote over it
const std::string kTuningDll = "Obryn_DLLs/Tuning.dll";    // hud's own
const std::string kPlayersKeys = "[Keys]\r\nmine\r\n";
const std::string kPlayersPresetsIni = "[Presets]\r\n" + std::string(4000, 'p') + "\r\n";
const std::string kHudCopies = ".obryn_launcher/backup/hud/";

// hud installed over two files of the player's, with a library of its own.
struct TakeOutFolder {
  test::GameFolder game;
  test::FaultyDisk disk;

  virtual ~TakeOutFolder() = default;  // a folder of a step is held by this type whatever its kind
  TakeOutFolder() {
    game.file("DOW2.exe", "game");
    State hud{"hud-1", "", {}};
    for (const auto& [path, bytes] : {std::pair{kKeysIni, std::string("[Keys]\r\nhud\r\n")},
                                      std::pair{kPresetsIni, std::string("[Presets]\r\nhud\r\n")},
                                      std::pair{kTuningDll, std::string("hud's library")}}) {
      game.file(path, bytes);
      hud.files.push_back(StateFile{path, bytes.size(), 1, to_hex(sha256(bytes))});
    }
    game.file(kHudCopies + kKeysIni, kPlayersKeys);
    game.file(kHudCopies + kPresetsIni, kPlayersPresetsIni);
    EXPECT_TRUE(write_state(*component_target(game.path(), "hud"), hud));
  }

  std::string at(const std::string& rel) const { return fs::weakly_canonical(game / rel).string(); }
  std::string take_out() {
    auto out = take_out_addon(game.path(), "hud", disk);
    return out ? "ok" : out.error().display();
  }
};

// The steps that put a copy back or keep one, each met by a fault at every call it makes through
// its disk in turn, or killed before each of its writes, renames, deletions and flushes (in a
// program of its own); then the player edits what stands where a copy went back (a take-out) or
// where the add-on is about to write (the backup before a run); then the same step with the
// fault gone. After each, the failure was said or the step ended exact, and no file of the
// player's is lost or has an old copy put over it: an edit made after a copy came back stays.
enum class AddonStep { TakeOut, Retire, BackUp };

const std::string kExtraIni = "Obryn_DLLs/Extra.ini";  // the player's; hud's next version adds it
const std::string kPlayersExtra = "[Extra]\r\nmine\r\n";

std::string edited_text(const std::string& path) { return path + " edited after the try\r\n"; }

// hud's next version, about to be installed again over a run of it cut after its backup (the
// rename of Keys.ini failed): Presets.ini and its library are in place, Keys.ini is still the
// player's.
struct CutRunFolder : TakeOutFolder {
  Manifest next;

  CutRunFolder() {
    next.version = "hud-2";
    for (const auto& [path, bytes] : {std::pair{kKeysIni, std::string("[Keys]\r\nhud 2\r\n")},
                                      std::pair{kPresetsIni, std::string("[Presets]\r\nhud 2\r\n")},
                                      std::pair{kTuningDll, std::string("hud's library 2")},
                                      std::pair{kExtraIni, std::string("[Extra]\r\nhud 2\r\n")}})
      next.files.push_back(ManifestFile{path, bytes.size(), sha256(bytes), {}});
    game.file(kKeysIni, kPlayersKeys);
    game.file(kPresetsIni, "[Presets]\r\nhud 2\r\n");
    game.file(kTuningDll, "hud's library 2");
    game.file(kExtraIni, kPlayersExtra);
    State cut{"hud-1", "", {}};
    for (const auto& path : {kKeysIni, kPresetsIni, kTuningDll}) cut.files.push_back(StateFile{path, 0, 0, ""});
    EXPECT_TRUE(write_state(*component_target(game.path(), "hud"), cut));
  }
};

// hud's library injected beside the game files' own, their launch configuration recorded by
// them: the retirement takes hud's library out of the list and keeps the record of the
// rewritten file exact.
const std::string kLaunchConfig = "Obryn.launchconfig";
const std::string kCoreDll = "Obryn_DLLs/Core.dll";
const std::string kInjectedBefore = "[Game]\r\nInjectedFiles=Core.dll, Tuning.dll\r\n";
const std::string kInjectedAfter = "[Game]\r\nInjectedFiles=Core.dll\r\n";

struct RetireFolder : TakeOutFolder {
  RetireFolder() {
    game.file(kLaunchConfig, kInjectedBefore);
    game.file(kCoreDll, "core library");
    State files{"1.0", "stable", {}};
    for (const auto& path : {kLaunchConfig, kCoreDll}) {
      const auto meta = file_size_mtime(game / path);
      files.files.push_back(StateFile{path, meta->size, meta->mtime, to_hex(sha256(game.read(path)))});
    }
    EXPECT_TRUE(write_state(game_target(game.path()), files));
  }
};

// Whether the launch configuration lists only the game files' library, its record holds the
// file's real size and time and the digest it was given, and no temporary of a rewrite or of a
// record write is left.
bool launch_config_exact(const TakeOutFolder& f) {
  if (f.game.read(kLaunchConfig) != kInjectedAfter) return false;
  auto record = read_state_checked(*GameDir::open(f.game.path()), game_target(f.game.path()));
  if (!record) return false;
  const auto meta = file_size_mtime(f.game / kLaunchConfig);
  if (!meta) return false;
  bool recorded = false;
  for (const auto& file : record->files)
    if (file.path == kLaunchConfig)
      recorded = file.size == meta->size && file.mtime == meta->mtime && file.sha == to_hex(sha256(kInjectedBefore));
  for (const auto& folder : {f.game.path(), f.game / ".obryn_launcher"})
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.find(".obryntmp.") != std::string::npos || name.starts_with("state.tmp")) return false;
    }
  return recorded;
}

// What a take-out kept aside, by path, below ".obryn_cache/old-addons-*".
std::map<std::string, std::string> aside_copies(const test::GameFolder& game) {
  std::map<std::string, std::string> out;
  if (!fs::exists(game / ".obryn_cache")) return out;
  for (const auto& folder : fs::directory_iterator(game / ".obryn_cache"))
    for (const auto& e : fs::recursive_directory_iterator(folder.path()))
      if (e.is_regular_file()) out[fs::relative(e.path(), folder.path()).generic_string()] = test::read_file(e.path());
  return out;
}

std::string run_addon_step(AddonStep step, TakeOutFolder& f, const Manifest& next) {
  switch (step) {
    case AddonStep::TakeOut: return f.take_out();
    case AddonStep::Retire: {
      std::vector<TakeOutFailure> failed;
      (void)retire_obsolete_addons(f.game.path(), {}, &failed, f.disk);
      return failed.empty() ? "ok" : failed.front().error.display();
    }
    case AddonStep::BackUp: {
      auto done = back_up_before_install(f.game.path(), "hud", next, f.disk);
      return done ? "ok" : done.error().display();
    }
  }
  return "?";
}

// After a first try of `step` that answered `first`: the player's edits, the next try, and what
// must hold then.
void edits_then_exact(AddonStep step, TakeOutFolder& f, const Manifest& next, const std::string& first) {
  std::map<std::string, std::string> want = {{kKeysIni, kPlayersKeys}, {kPresetsIni, kPlayersPresetsIni}};
  if (step == AddonStep::BackUp) {
    // A run over the player's file: the backup must hold what stands there when it writes.
    f.game.file(kKeysIni, edited_text(kKeysIni));
  } else {
    if (first == "ok") {
      for (const auto& [path, bytes] : want) EXPECT_EQ(f.game.read(path), bytes) << path << " after ok";
      EXPECT_FALSE(f.game.has(kTuningDll));
    }
    for (auto& [path, bytes] : want) {
      if (f.game.read(path) != bytes) continue;  // not given back yet
      bytes = edited_text(path);
      f.game.file(path, bytes);
    }
  }
  // The player's newer file where a copy was to go back is no failure: it stays, the copy is
  // kept aside, and the step completes in this one try.
  const std::string again = run_addon_step(step, f, next);
  ASSERT_EQ(again, "ok");

  const std::string copies = ".obryn_launcher/backup/hud/";
  if (step == AddonStep::BackUp) {
    EXPECT_EQ(f.game.read(copies + kKeysIni), edited_text(kKeysIni));
    EXPECT_EQ(aside_copies(f.game), (std::map<std::string, std::string>{{kKeysIni, kPlayersKeys}}));
    EXPECT_EQ(f.game.read(copies + kPresetsIni), kPlayersPresetsIni);
    EXPECT_EQ(f.game.read(copies + kExtraIni), kPlayersExtra);
    EXPECT_FALSE(f.game.has(copies + kTuningDll));
  } else {
    for (const auto& [path, bytes] : want) EXPECT_EQ(f.game.read(path), bytes) << path;
    EXPECT_FALSE(f.game.has(kTuningDll));
    if (step == AddonStep::Retire) EXPECT_TRUE(launch_config_exact(f));
    EXPECT_FALSE(f.game.has(".obryn_launcher/component-hud.json"));
    EXPECT_FALSE(f.game.has(".obryn_launcher/backup/hud"));
    // An edit made where a copy had gone back kept that copy aside, never lost.
    for (const auto& [path, bytes] : aside_copies(f.game))
      EXPECT_EQ(bytes, path == kKeysIni ? kPlayersKeys : kPlayersPresetsIni) << path;
  }
  for (const auto& e : fs::directory_iterator(f.game / "Obryn_DLLs")) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".obryn"), std::string::npos) << name;
  }
}

// Whether everything the step was asked to do is done: the add-on out, each file of the
// player's back (or, before a run, each in the backup), nothing of the add-on left.
bool step_done(AddonStep step, const TakeOutFolder& f) {
  if (step == AddonStep::BackUp)
    return f.game.has(kHudCopies + kKeysIni) && f.game.read(kHudCopies + kKeysIni) == kPlayersKeys &&
           f.game.has(kHudCopies + kExtraIni) && f.game.read(kHudCopies + kExtraIni) == kPlayersExtra &&
           f.game.has(kHudCopies + kPresetsIni) && f.game.read(kHudCopies + kPresetsIni) == kPlayersPresetsIni;
  if (step == AddonStep::Retire && !launch_config_exact(f)) return false;
  return !f.game.has(".obryn_launcher/component-hud.json") && !f.game.has(".obryn_launcher/backup/hud") &&
         !f.game.has(kTuningDll) && f.game.has(kKeysIni) && f.game.read(kKeysIni) == kPlayersKeys &&
         f.game.has(kPresetsIni) && f.game.read(kPresetsIni) == kPlayersPresetsIni;
}

// Whether a failure names the file or folder it met, by its path below the game folder:
// "Disk: {path}: …" with the path in the add-on's folders, the state folder or the cache, or the
// game folder itself (its listing), its launch configuration, or the game files' record as its
// writer names it.
bool names_a_file(const std::string& said, const std::string& game) {
  for (const std::string& at : {std::string("Obryn_DLLs/"), std::string(".obryn_launcher"), std::string(".obryn_cache"),
                                game + ":", kLaunchConfig + ":", std::string("state.json:")})
    if (said.starts_with("Disk: " + at) && said.find(": ", 6) != std::string::npos) return true;
  return false;
}

std::unique_ptr<TakeOutFolder> folder_for_step(AddonStep step) {
  if (step == AddonStep::BackUp) return std::make_unique<CutRunFolder>();
  if (step == AddonStep::Retire) return std::make_unique<RetireFolder>();
  return std::make_unique<TakeOutFolder>();
}

const std::vector<std::pair<AddonStep, std::string>> kAddonSteps = {
    {AddonStep::TakeOut, "take-out"}, {AddonStep::Retire, "retirement"}, {AddonStep::BackUp, "backup before a run"}};

TEST(AddonTakeOutParts, EachCallOfAStepFailsInTurnAndTheNextTryEndsExact) {
  for (const auto& [step, step_name] : kAddonSteps) {
    std::map<DiskCall, int> made;
    {
      auto clean = folder_for_step(step);
      const Manifest next = step == AddonStep::BackUp ? static_cast<CutRunFolder&>(*clean).next : Manifest{};
      ASSERT_EQ(run_addon_step(step, *clean, next), "ok") << step_name;
      for (DiskCall call : kDiskCalls) made[call] = clean->disk.calls(call);
    }
    for (DiskCall call : kDiskCalls) {
      test::each_failed_call({call}, made[call], {EMFILE, EIO, ENOSPC}, [&](const std::string& what, const test::NthCall& fault) {
        SCOPED_TRACE(step_name + ", " + disk_call_name(call) + " " + what + " (of " + std::to_string(made[call]) + ")");
        auto f = folder_for_step(step);
        const Manifest next = step == AddonStep::BackUp ? static_cast<CutRunFolder&>(*f).next : Manifest{};
        f->disk.refuse = fault.refusal();
        const std::string first = run_addon_step(step, *f, next);
        f->disk.refuse = nullptr;
        // The answer says what happened: "ok" only over a step done, a failure only over one
        // that is not, naming the file it met and the cause.
        // (Before a run a failed flush leaves every copy in place, only not known to be on
        // disk: there "ok" must mean done, and a failure is the flush's.)
        if (step == AddonStep::BackUp) {
          if (first == "ok") EXPECT_TRUE(step_done(step, *f));
        } else {
          EXPECT_EQ(first == "ok", step_done(step, *f)) << first;
        }
        if (first != "ok") {
          EXPECT_NE(first.find(fault.error().message()), std::string::npos) << first;
          EXPECT_TRUE(names_a_file(first, f->game.path().string())) << first;
        }
        EXPECT_NO_FATAL_FAILURE(edits_then_exact(step, *f, next, first));
      });
    }
  }
}

TEST(AddonTakeOutParts, AStepKilledAtEachWriteRenameDeletionOrFlushEndsExactNextTime) {
  for (const auto& [step, step_name] : kAddonSteps) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(step_name + ", killed before change " + std::to_string(n));
      auto f = folder_for_step(step);
      const Manifest next = step == AddonStep::BackUp ? static_cast<CutRunFolder&>(*f).next : Manifest{};
      std::vector<std::string> args;
      const std::string game = f->game.path().string();
      switch (step) {
        case AddonStep::TakeOut: args = {"take-out", game, "hud"}; break;
        case AddonStep::Retire: args = {"retire", game}; break;
        case AddonStep::BackUp: {
          const fs::path manifest = f->game.outside() / "hud-2.manifest";
          test::write_file(manifest, test::write_manifest(next));
          args = {"back-up", game, "hud", manifest.string()};
          break;
        }
      }
      const std::string ended = test::run_killed_at_call(OBRYN_UPDATE_CHILD, n, args);
      ASSERT_TRUE(ended == "killed" || ended == "ended") << ended;
      EXPECT_NO_FATAL_FAILURE(edits_then_exact(step, *f, next, ended == "ended" ? "ok" : "killed"));
      if (ended == "ended") break;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers need a pipe of their own to check a virtual call (see addon_reading_test.cpp).
constexpr int kFewestDescriptors = 3;
#else
constexpr int kFewestDescriptors = 1;
#endif

TEST(AddonTakeOutParts, AStepWithFewDescriptorsLeftAnswersAndTheNextTryEndsExact) {
  for (const auto& [step, step_name] : kAddonSteps) {
    if (step == AddonStep::Retire) continue;  // the take-out's own reading and steps
    for (int left = kFewestDescriptors; left <= 16; ++left) {
      SCOPED_TRACE(step_name + " with " + std::to_string(left) + " descriptors left");
      auto f = folder_for_step(step);
      const Manifest next = step == AddonStep::BackUp ? static_cast<CutRunFolder&>(*f).next : Manifest{};
      std::vector<std::string> args = {step == AddonStep::BackUp ? "back-up" : "take-out", f->game.path().string(),
                                       "hud"};
      if (step == AddonStep::BackUp) {
        const fs::path manifest = f->game.outside() / "hud-2.manifest";
        test::write_file(manifest, test::write_manifest(next));
        args.push_back(manifest.string());
      }
      const std::string answer = test::run_with_few_descriptors(OBRYN_UPDATE_CHILD, left, args);
      if (answer != "ok") {
        EXPECT_TRUE(answer.starts_with("Disk: ")) << answer;
      }
      EXPECT_NO_FATAL_FAILURE(edits_then_exact(step, *f, next, answer));
    }
  }
}

// hud and bar both write over Keys.ini (bar's record keeps it); each backup holds a copy of it.
// A copy that cannot be read while it is handed over, and a stale copy that cannot be deleted
// before a run, are answered naming the file; neither backup's copy is replaced or lost.
TEST(AddonTakeOutParts, ACopyThatCannotBeReadOrDeletedIsAnswered) {
  struct Row {
    std::string what;
    std::function<std::string(TakeOutFolder&)> step;
    std::string failure;
  };
  const auto refuse = [](const std::string& file) {
    return [file](const std::string& path) {
      return path == file ? std::make_error_code(std::errc::io_error) : std::error_code{};
    };
  };
  const std::vector<Row> rows = {
      {"hud's copy unreadable as it goes to bar",
       [&](TakeOutFolder& f) {
         f.disk.refuse = test::refuse_at(DiskCall::Open, refuse(f.at(kHudCopies + kKeysIni)));
         return f.take_out();
       },
       "Disk: " + kKeysIni + ": cannot be handed from the backup of hud to the backup of bar: Input/output error"},
      {"a stale copy of bar's path that stays",
       [&](TakeOutFolder& f) {
         // A run of hud that no longer lists Keys.ini left its copy behind.
         const auto hud = *component_target(f.game.path(), "hud");
         State record = *read_state_checked(*GameDir::open(f.game.path()), hud);
         std::erase_if(record.files, [](const StateFile& file) { return file.path == kKeysIni; });
         EXPECT_TRUE(write_state(hud, record));
         f.disk.refuse = test::refuse_at(DiskCall::Unlink, refuse(f.at(kHudCopies + kKeysIni)));
         Manifest next{"hud-2", {ManifestFile{kKeysIni, 1, sha256(std::string_view("k")), {}}}};
         auto done = back_up_before_install(f.game.path(), "hud", next, f.disk);
         return done ? std::string("ok") : done.error().display();
       },
       "Disk: " + kKeysIni + ": cannot be copied into the backup of hud: Input/output error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TakeOutFolder f;
    // bar wrote over Keys.ini after hud: the path is bar's.
    const std::string bars = "[Keys]\r\nbar\r\n";
    f.game.file(kKeysIni, bars);
    f.game.file(".obryn_launcher/backup/bar/" + kKeysIni, "[Keys]\r\nhud\r\n");
    EXPECT_TRUE(write_state(*component_target(f.game.path(), "bar"),
                            State{"bar-1", "", {StateFile{kKeysIni, bars.size(), 1, to_hex(sha256(bars))}}}));
    EXPECT_EQ(row.step(f), row.failure);
    EXPECT_EQ(f.game.read(kHudCopies + kKeysIni), kPlayersKeys);
    EXPECT_EQ(f.game.read(".obryn_launcher/backup/bar/" + kKeysIni), "[Keys]\r\nhud\r\n");
    EXPECT_EQ(f.game.read(kKeysIni), bars);
  }
}

// The backup folder that cannot be emptied once everything is back: the take-out says so, naming
// the folder, and the next one empties it.
TEST(AddonTakeOutParts, ABackupFolderThatCannotBeEmptiedIsAnswered) {
  TakeOutFolder f;
  int listed = 0;
  // The first listing of the folder is the reading's; the one that fails is the emptying's.
  f.disk.refuse = test::refuse_at(DiskCall::List, [&, folder = f.at(kHudCopies + "Obryn_DLLs")](const std::string& path) {
    return path == folder && ++listed > 1 ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  EXPECT_EQ(f.take_out(), "Disk: .obryn_launcher/backup/hud/Obryn_DLLs: cannot be deleted: Input/output error");
  EXPECT_EQ(f.game.read(kKeysIni), kPlayersKeys);
  EXPECT_EQ(f.game.read(kPresetsIni), kPlayersPresetsIni);
  f.disk.refuse = nullptr;
  EXPECT_EQ(f.take_out(), "ok");
  EXPECT_FALSE(f.game.has(".obryn_launcher/backup/hud"));
  EXPECT_EQ(f.game.read(kKeysIni), kPlayersKeys);
}


// A run cut before its record was whole records its paths with no digest. What stands at such a
// path is the add-on's only where a signed manifest gives it those bytes: a file the player put
// there since stays, as the backup before a run tells it.
TEST(AddonTakeOut, APathRecordedWithNoDigestIsTheAddonsOnlyByItsSignedManifest) {
  test::GameFolder game;
  game.file("DOW2.exe", "game");
  const std::string library = "hud's library 2";
  Manifest next;
  next.version = "hud-2";
  next.files.push_back(ManifestFile{kTuningDll, library.size(), sha256(library), {}});
  next.files.push_back(ManifestFile{kExtraIni, 6, sha256("hud 2\n"), {}});
  const std::string bytes = test::write_manifest(next);
  game.file(".obryn_cache/manifests/hud-2.manifest", bytes);
  game.file(".obryn_cache/manifests/hud-2.manifest.sig", test::sign_with_test_key(bytes));
  game.file(kTuningDll, library);
  game.file(kExtraIni, kPlayersExtra);
  State cut{"hud-1", "", {StateFile{kTuningDll, 0, 0, ""}, StateFile{kExtraIni, 0, 0, ""}}};
  ASSERT_TRUE(write_state(*component_target(game.path(), "hud"), cut));

  auto out = take_out_addon(game.path(), "hud");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->taken, std::vector<std::string>{kTuningDll});
  EXPECT_FALSE(game.has(kTuningDll));
  EXPECT_EQ(game.read(kExtraIni), kPlayersExtra);
  EXPECT_FALSE(fs::exists(state_path(*component_target(game.path(), "hud"))));
}

}  // namespace
}  // namespace obryn
