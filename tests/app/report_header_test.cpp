// The report's head: add-on lines and what lies in the game folder.
#include <gtest/gtest.h>

#include "app/logs/report_header.hpp"
#include "core/update/state.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace {

// Builds a Component with only its id, version, default_ flag and inject name set.
Component addon(std::string id, std::string version, bool on, std::string inject) {
  Component c;
  c.id = std::move(id);
  c.version = std::move(version);
  c.default_ = on;
  c.inject = std::move(inject);
  return c;
}

TEST(ReportHeader, AddonLinesTellStateVersionsLibraryAndInjection) {
  GameFolder game;
  const std::vector<Component> components = {addon("tweaks", "1.3", true, "Tweaks.dll"),
                                             addon("extra", "1.3", true, "Extra.dll"),
                                             addon("plain", "0.9", false, "")};
  // An installed state of "1.2" for tweaks only; the other add-ons show "installed -".
  ASSERT_TRUE(write_state(*component_target(game.path(), "tweaks"), State{"1.2", "", {}}));
  game.file("Obryn_DLLs/Tweaks.dll");
  // The key and the names differ in case and carry spaces around the commas, yet the expected
  // lines show tweaks as injected.
  game.file("Obryn.launchconfig", "injectedfiles=Extra.dll\nInjectedFiles= a.dll ,  tweaks.DLL \n");
  // The override map turns extra off despite its default, so only tweaks shows "ON", along with
  // the DLL found under Obryn_DLLs.
  EXPECT_EQ(addon_lines(components, {{"extra", false}}, game.path()),
            (std::vector<std::string>{"tweaks: ON (latest 1.3, installed 1.2, dll, injected)",
                                      "extra: off (latest 1.3, installed -)", "plain: off (latest 0.9, installed -)"}));
  // With no game folder, each line is just the id and the latest version.
  EXPECT_EQ(addon_lines(components, {}, std::nullopt),
            (std::vector<std::string>{"tweaks: 1.3", "extra: 1.3", "plain: 0.9"}));
}

TEST(ReportHeader, LinesWithAndWithoutAGameFolder) {
  // Empty version and channel leave "Obryn  ()", the empty add-on list leaves a two-space line,
  // and absent folders show "-".
  EXPECT_EQ(report_header("", "", {}, std::nullopt),
            "Obryn Launcher 1.4.7 · linux · Obryn  ()\nadd-ons:\n  \ngame: \nquellkit: -\nObryn_DLLs: -\n\n");
  GameFolder game;
  // The expected listing "B.txt a b.txt" puts uppercase before lowercase and includes the
  // subfolder a.
  game.file("quellkit/b.txt");
  game.file("quellkit/B.txt");
  game.folder("quellkit/a");
  // Only the .dll files, in either case, are listed, with their byte sizes: 2 for "zz" and 1 for
  // "a".
  game.file("Obryn_DLLs/zeta.dll", "zz");
  game.file("Obryn_DLLs/Alpha.DLL", "a");
  game.file("Obryn_DLLs/notes.txt");
  EXPECT_EQ(report_header("2.0", "beta", {"x: 1", "y: 2"}, game.path()),
            "Obryn Launcher 1.4.7 · linux · Obryn 2.0 (beta)\nadd-ons:\n  x: 1\n  y: 2\ngame: " + game.path().string() +
                "\nquellkit: B.txt a b.txt\nObryn_DLLs: Alpha.DLL (1), zeta.dll (2)\n\n");
}

TEST(ReportHeader, LinkedFoldersOfTheGameFolderShowNothing) {
  GameFolder game;
  TempDir outside;
  write_file(outside / "elsewhere" / "private.dll", "p");
  // Both folders are symlinks leading outside the game folder; the expected header shows "-" for
  // each, so private.dll never appears.
  std::filesystem::create_directory_symlink(outside / "elsewhere", game.path() / "quellkit");
  std::filesystem::create_directory_symlink(outside / "elsewhere", game.path() / "Obryn_DLLs");
  EXPECT_EQ(report_header("2.0", "beta", {}, game.path()),
            "Obryn Launcher 1.4.7 · linux · Obryn 2.0 (beta)\nadd-ons:\n  \ngame: " + game.path().string() +
                "\nquellkit: -\nObryn_DLLs: -\n\n");
}

}  // namespace
}  // namespace obryn::test
