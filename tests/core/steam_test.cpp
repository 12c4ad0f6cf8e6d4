/*
 * Tests how Steam installations and game data are found from a fake home folder. Roots come from
 * candidate folders: links are collapsed to one canonical path, and a folder needs steamapps to
 * count. Libraries are read from each root's libraryfolders.vdf. A game is found by a marker file
 * in steamapps/common. The Documents folder comes from the game's Proton prefix first, then the
 * XDG user-dirs file. FakeHome creates real roots, libraries and games under a temporary base and
 * supplies the SteamEnv each call reads, so each test builds its own tree.
 */
#include "core/game/steam.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {
namespace fs = std::filesystem;
using test::FakeHome;
using test::write_file;

constexpr const char* kFlatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";

// fs::canonical resolves every link and throws if the path does not exist, so expected roots are
// compared in their resolved form.
fs::path canon(const fs::path& p) { return fs::canonical(p); }

TEST(SteamRoots, NoHomeFolderGivesNothing) {
  SteamEnv env;
  EXPECT_TRUE(steam_roots(env).empty());
  EXPECT_TRUE(steam_libraries(env).empty());
  EXPECT_FALSE(find_game_in_steam(env, "Game", "game.exe"));
  EXPECT_FALSE(documents_dir(env));
  // An empty home path is treated like no home at all.
  env.home = fs::path();
  EXPECT_TRUE(steam_roots(env).empty());
}

TEST(SteamRoots, LinksToOneInstallationGiveOneCanonicalRoot) {
  FakeHome fake;
  const fs::path real = fake.add_root(".local/share/Steam");
  fake.link(".steam/steam", real);
  // A relative link resolves from the link's own folder; both links and the real folder reduce to
  // one root.
  fake.link(".steam/root", "../.local/share/Steam");
  EXPECT_EQ(steam_roots(fake.env()), std::vector<fs::path>{canon(real)});
}

TEST(SteamRoots, CandidatesInOrderAndOnlyWithSteamapps) {
  FakeHome fake;
  fs::create_directories(fake.home() / ".steam/root");  // no steamapps: not a root
  fake.link(".steam/steam", fake.home() / "gone");      // dangling link: not a root
  const fs::path flatpak = fake.add_root(kFlatpak);
  const fs::path native = fake.add_root(".local/share/Steam");
  // Native comes first even though the Flatpak root was made first, so the order follows the
  // candidate list, not creation order.
  EXPECT_EQ(steam_roots(fake.env()), (std::vector<fs::path>{canon(native), canon(flatpak)}));
}

struct LibraryLineCase {
  const char* name;
  std::string text;
  std::vector<fs::path> expected;
};

// Taken together the cases show the rules. The key must be exactly "path", lowercase and quoted.
// The value is trimmed of Unicode blanks and of all surrounding quotes. A backslash pair collapses
// to one (a\\b\\\\c gives a\b\\c). Only absolute paths are kept, so drive letters, relative paths
// and empty values drop out.
TEST(LibraryPathsFromText, Table) {
  const std::vector<LibraryLineCase> cases = {
      {"tab separated", "\t\t\"path\"\t\t\"/mnt/games/SteamLibrary\"\n", {"/mnt/games/SteamLibrary"}},
      {"backslash pairs become one", R"("path" "/mnt/a\\b\\\\c")", {R"(/mnt/a\b\\c)"}},
      {"capital key does not count", "\"Path\" \"/mnt/x\"\n\"PATH\" \"/mnt/y\"", {}},
      {"unquoted key does not count", "path \"/mnt/x\"", {}},
      {"any depth, file order", "a{\n b{\n  \"path\" \"/one\"\n }\n}\n\"path\" \"/two\"\r\n",
       {"/one", "/two"}},
      {"all surrounding quotes stripped", "\"path\"  \"\"/q\"\"  ", {"/q"}},
      {"unicode space trimmed", "\u3000\"path\"\u00a0\"/u\"\u2003", {"/u"}},
      {"key glued to value", "\"path\"\"/glued\"", {"/glued"}},
      {"relative path skipped", "\"path\" \"games/lib\"\n\"path\" \".\"\n\"path\" \"/abs\"", {"/abs"}},
      {"empty value skipped", "\"path\" \"\"", {}},
      {"windows path skipped", R"("path" "D:\\SteamLibrary")", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_paths_from_text(c.text), c.expected) << c.name;
  }
}

TEST(SteamLibraries, RootThenItsLibrariesWithoutRepeats) {
  FakeHome fake;
  const fs::path native = fake.add_root(".local/share/Steam");
  const fs::path flatpak = fake.add_root(kFlatpak);
  const fs::path shared = fake.add_library("shared");
  const fs::path own = fake.add_library("own");
  const fs::path bare = fake.base() / "no-steamapps";
  fs::create_directories(bare);
  // The root's own path with a trailing slash is dropped as a repeat of the root, the folder
  // without steamapps is not a library, and the relative entry is skipped.
  FakeHome::write_library_folders(
      native, {canon(native).string() + "/", shared.string(), bare.string(), "relative/lib"});
  // The second root names the shared library again, spelt differently, then its own.
  FakeHome::write_library_folders(flatpak, {shared.string() + "//.", own.string()});

  // Each root is followed by the libraries it adds; the shared library, named again as
  // "shared//.", appears only once.
  EXPECT_EQ(steam_libraries(fake.env()),
            (std::vector<fs::path>{canon(native), shared, canon(flatpak), own}));
}

TEST(SteamLibraries, UnreadableListsAreSkipped) {
  FakeHome fake;
  const fs::path native = fake.add_root(".local/share/Steam");
  const fs::path flatpak = fake.add_root(kFlatpak);
  const fs::path lib = fake.add_library("lib");
  // One invalid UTF-8 byte after a valid path line makes the whole list unusable: lib is absent
  // from the expected result.
  write_file(native / "steamapps/libraryfolders.vdf", "\"path\" \"" + lib.string() + "\"\n\xff");
  // A folder at the list's name must be skipped without failing the other root.
  fs::create_directories(flatpak / "steamapps/libraryfolders.vdf");  // a folder, not a file
  EXPECT_EQ(steam_libraries(fake.env()), (std::vector<fs::path>{canon(native), canon(flatpak)}));
}

// has_marker is true only for a regular file directly inside the folder, reached through a symlink
// if needed. Folders, dangling links, names with a slash, ".." and "" are refused.
TEST(HasMarker, OnlyRegularFilesThroughLinks) {
  test::TempDir dir;
  write_file(dir / "DOW2.exe", "MZ");
  fs::create_directories(dir / "folder.exe");
  fs::create_symlink(dir / "DOW2.exe", dir / "link.exe");
  fs::create_symlink(dir / "missing", dir / "dangling.exe");
  write_file(dir / "sub/inner.exe", "MZ");

  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"DOW2.exe", true},   {"folder.exe", false},  {"link.exe", true},
      {"dangling.exe", false}, {"absent.exe", false}, {"sub/inner.exe", false},
      {"..", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_marker(dir.path(), c.name), c.expected) << c.name;
  // A folder that does not exist gives false rather than an error.
  EXPECT_FALSE(has_marker(dir / "no-such-folder", "DOW2.exe"));
}

TEST(FindGameInSteam, FirstLibraryHoldingTheMarker) {
  FakeHome fake;
  const fs::path root = fake.add_root(".local/share/Steam");
  const fs::path first = fake.add_library("first");
  const fs::path second = fake.add_library("second");
  const fs::path third = fake.add_library("third");
  FakeHome::write_library_folders(root, {first.string(), second.string(), third.string()});
  // The root holds the folder but not the marker; the first library holds a folder as marker.
  fs::create_directories(root / "steamapps/common/Game");
  // A folder with the marker's name is no marker, so the first library does not match.
  fs::create_directories(first / "steamapps/common/Game/game.exe");
  // Both second and third hold the game; the earlier library in file order wins.
  const fs::path want = FakeHome::add_game(second, "Game", "game.exe");
  FakeHome::add_game(third, "Game", "game.exe");

  EXPECT_EQ(find_game_in_steam(fake.env(), "Game", "game.exe"), want);
  EXPECT_FALSE(find_game_in_steam(fake.env(), "Game", "other.exe"));
  EXPECT_FALSE(find_game_in_steam(fake.env(), "Other", "game.exe"));
}

TEST(FindGameInSteam, FolderNamesThatLeaveCommonAreRefused) {
  FakeHome fake;
  const fs::path root = fake.add_root(".local/share/Steam");
  write_file(root / "steamapps/game.exe", "MZ");
  write_file(root / "outside/game.exe", "MZ");
  // Each folder name here would reach outside steamapps/common. The marker files written above
  // would otherwise be found by ".." or "../../outside", so a false result proves the refusal.
  for (const char* folder : {"..", "../../outside", "/", ""}) {
    EXPECT_FALSE(find_game_in_steam(fake.env(), folder, "game.exe")) << folder;
  }
}

TEST(FindGameInSteam, NonUtf8PathsDoNotBreakTheLookup) {
  FakeHome fake;
  // A home folder whose name is not UTF-8: roots and libraries still work as byte paths,
  // but no game folder is offered that settings.json could not hold.
  SteamEnv env;
  env.home = fake.base() / "h\xff\xfe";
  fs::create_directories(*env.home / ".local/share/Steam/steamapps");
  const fs::path root = canon(*env.home / ".local/share/Steam");
  FakeHome::add_game(root, "Game", "game.exe");
  const fs::path clean = fake.add_library("clean");
  FakeHome::write_library_folders(root, {clean.string()});

  EXPECT_EQ(steam_libraries(env), (std::vector<fs::path>{root, clean}));
  // The game in the non-UTF-8 root is not offered, though that root is still listed.
  EXPECT_FALSE(find_game_in_steam(env, "Game", "game.exe"));
  const fs::path game = FakeHome::add_game(clean, "Game", "game.exe");
  // The same game in a library with a UTF-8 path is found.
  EXPECT_EQ(find_game_in_steam(env, "Game", "game.exe"), game);
}

// The game folder lib/steamapps/common/Game has lib as its third parent. The prefix is looked up
// under steamapps/compatdata/<app id>/pfx/drive_c/users/steamuser/Documents there, and it must
// already exist.
TEST(PrefixDocuments, ThirdParentIsTheLibrary) {
  FakeHome fake;
  const fs::path lib = fake.add_library("lib");
  const fs::path game = FakeHome::add_game(lib, "Game", "game.exe");
  const fs::path docs =
      lib / "steamapps/compatdata/56400/pfx/drive_c/users/steamuser/Documents";
  EXPECT_FALSE(prefix_documents(game, 56400)) << "missing prefix";
  fs::create_directories(docs);
  EXPECT_EQ(prefix_documents(game, 56400), docs);
  // A trailing slash does not shift which parent counts as the library.
  EXPECT_EQ(prefix_documents(game.string() + "/", 56400), docs);
  EXPECT_FALSE(prefix_documents(game, 56401));
  // This path has no such prefix, so nothing is returned.
  EXPECT_FALSE(prefix_documents("/games/x", 56400));
}

struct UserDirsCase {
  const char* name;
  std::string file;  // empty: no user-dirs.dirs
  std::string expected;  // relative to home when it starts with "~/"; empty: none
};

// The entry counts only when quoted and starting with "$HOME/" (with something after it) or "/". A
// backslash escapes a space. A missing entry never falls back to ~/Documents.
TEST(DocumentsDir, XdgUserDirsEntry) {
  const std::vector<UserDirsCase> cases = {
      {"relative to home", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
      {"absolute", "# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/docs\"",
       "/data/docs"},
      {"escaped space", "XDG_DOCUMENTS_DIR=\"$HOME/My\\ Docs\"", "~/My Docs"},
      {"home alone is no entry", "XDG_DOCUMENTS_DIR=\"$HOME/\"", ""},
      {"other values ignored", "XDG_DOCUMENTS_DIR=\"Documents\"\nXDG_DOCUMENTS_DIR=$HOME/x", ""},
      {"commented out", "#XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", ""},
      {"missing entry, no fallback", "XDG_MUSIC_DIR=\"$HOME/Music\"", ""},
      {"missing file", "", ""},
  };
  for (const auto& c : cases) {
    FakeHome fake;
    if (!c.file.empty()) write_file(fake.home() / ".config/user-dirs.dirs", c.file);
    // Documents exists in every case, so a fallback to it would show up as a wrong result.
    fs::create_directories(fake.home() / "Documents");
    std::optional<fs::path> want;
    if (c.expected.starts_with("~/")) {
      want = fake.home() / c.expected.substr(2);
    } else if (!c.expected.empty()) {
      want = fs::path(c.expected);
    }
    EXPECT_EQ(documents_dir(fake.env()), want) << c.name;
  }
}

TEST(DocumentsDir, ConfigFolderFromXdgConfigHomeOnlyWhenAbsolute) {
  FakeHome fake;
  write_file(fake.home() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/home-config\"");
  write_file(fake.base() / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/xdg-config\"");
  SteamEnv env = fake.env();
  env.xdg_config_home = (fake.base() / "cfg").string();
  EXPECT_EQ(documents_dir(env), fake.home() / "xdg-config");
  // A relative XDG_CONFIG_HOME is ignored, and ~/.config is read instead.
  env.xdg_config_home = "cfg";
  EXPECT_EQ(documents_dir(env), fake.home() / "home-config");
}

TEST(DocumentsDir, PrefixOfTheGameInSteamComesFirst) {
  FakeHome fake;
  write_file(fake.home() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"");
  const fs::path root = fake.add_root(".local/share/Steam");
  const fs::path lib = fake.add_library("lib");
  FakeHome::write_library_folders(root, {lib.string()});
  FakeHome::add_game(lib, "Dawn of War II - Retribution", "DOW2.exe");
  // The game exists but its prefix does not, so the user-dirs entry is used.
  EXPECT_EQ(documents_dir(fake.env()), fake.home() / "Docs") << "no prefix yet";
  const fs::path docs = lib / "steamapps/compatdata/56400/pfx/drive_c/users/steamuser/Documents";
  fs::create_directories(docs);
  // Once the game's prefix Documents exists it is preferred over the user-dirs entry.
  EXPECT_EQ(documents_dir(fake.env()), docs);
}

}  // namespace
}  // namespace obryn
