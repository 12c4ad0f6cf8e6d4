// A take-out that fails part-way: every part that failed is answered, naming its file, and what
// was already seen to is not done again: a copy given back is not put back over the player's
// later edit, a file deleted is not deleted again once the player put one of theirs there.
#include "core/update/addon_takeout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/update/housekeeping.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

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

// The first take-out fails where each row says after it has seen to some of the paths; the
// player then edits the .ini that came back and puts a library of their own where hud's was.
// The next take-out answers success and keeps both.
TEST(AddonTakeOutParts, APathSeenToIsNotSeenToAgainAfterAFailure) {
  struct Row {
    std::string what;
    std::function<void(TakeOutFolder&)> fault;
    std::string failure;
  };
  const std::vector<Row> rows = {
      {"no room for the second copy back",
       [](TakeOutFolder& f) { f.disk.limit_space(kPlayersKeys.size()); },
       "Disk: " + kPresetsIni + ": cannot be put back from the backup of hud: No space left on device"},
      {"the add-on's library cannot be deleted",
       [](TakeOutFolder& f) {
         f.disk.unlink_error = [lib = f.at(kTuningDll)](const std::string& file) {
           return file == lib ? std::make_error_code(std::errc::read_only_file_system) : std::error_code{};
         };
       },
       "Disk: " + kTuningDll + ": cannot be deleted: Read-only file system"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TakeOutFolder f;
    row.fault(f);
    EXPECT_EQ(f.take_out(), row.failure);
    f.disk.limit_space(std::uint64_t{1} << 40);
    f.disk.unlink_error = nullptr;

    EXPECT_EQ(f.game.read(kKeysIni), kPlayersKeys);
    f.game.file(kKeysIni, "[Keys]\r\nedited since\r\n");
    const bool library_gone = !f.game.has(kTuningDll);
    if (library_gone) f.game.file(kTuningDll, "the player's own library");

    EXPECT_EQ(f.take_out(), "ok");
    EXPECT_EQ(f.game.read(kKeysIni), "[Keys]\r\nedited since\r\n");
    EXPECT_EQ(f.game.read(kPresetsIni), kPlayersPresetsIni);
    if (library_gone) EXPECT_EQ(f.game.read(kTuningDll), "the player's own library");
    else EXPECT_FALSE(f.game.has(kTuningDll));
    EXPECT_FALSE(f.game.has(".obryn_launcher/component-hud.json"));
    EXPECT_FALSE(f.game.has(".obryn_launcher/backup/hud"));
  }
}

// The backup folder that cannot be emptied once everything is back: the take-out says so, naming
// the folder, and the next one empties it.
TEST(AddonTakeOutParts, ABackupFolderThatCannotBeEmptiedIsAnswered) {
  TakeOutFolder f;
  int listed = 0;
  // The first listing of the folder is the reading's; the one that fails is the emptying's.
  f.disk.list_error = [&, folder = f.at(kHudCopies + "Obryn_DLLs")](const std::string& path) {
    return path == folder && ++listed > 1 ? std::make_error_code(std::errc::io_error) : std::error_code{};
  };
  EXPECT_EQ(f.take_out(), "Disk: .obryn_launcher/backup/hud/Obryn_DLLs: cannot be deleted: Input/output error");
  EXPECT_EQ(f.game.read(kKeysIni), kPlayersKeys);
  EXPECT_EQ(f.game.read(kPresetsIni), kPlayersPresetsIni);
  f.disk.list_error = nullptr;
  EXPECT_EQ(f.take_out(), "ok");
  EXPECT_FALSE(f.game.has(".obryn_launcher/backup/hud"));
  EXPECT_EQ(f.game.read(kKeysIni), kPlayersKeys);
}

}  // namespace
}  // namespace obryn
