/*
 * Exercises the install-state record. It covers the exact JSON written by state_json, and
 * write_state writing into .obryn_launcher without following planted links. It checks reading back
 * through parsed_state and read_state_checked, and which records and paths the reader accepts. It
 * then covers uninstall_files, which deletes recorded files inside the game folder and keeps the
 * record when a deletion fails. rerecord_file, component_ids and small helpers follow. GameFolder
 * builds a throwaway game folder with an outside() area that must stay untouched, and FaultyDisk
 * makes chosen system calls fail.
 */
#include "core/update/state.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/game_dir.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

using test::GameFolder;

// 64 characters, the length of a SHA-256 digest in hex; the content itself does not matter.
const std::string kSampleSha(64, 'a');

State sample() {
  // The first mtime is in nanoseconds and needs the full 64 bits. The second path holds quotes to
  // test escaping and has zero size and mtime.
  return State{"1.2.0", "stable",
               {{"Obryn/a.sga", 10, 1700000000123456789ULL, kSampleSha}, {"bin/\"q\".dll", 0, 0, kSampleSha}}};
}

// Two-space indentation, keys in the order version, channel, files, quotes in the path escaped,
// and no line feed at the end.
TEST(InstallState, WriterBytesAreExact) {
  const std::string want =
      "{\n"
      "  \"version\": \"1.2.0\",\n"
      "  \"channel\": \"stable\",\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"path\": \"Obryn/a.sga\",\n"
      "      \"size\": 10,\n"
      "      \"mtime\": 1700000000123456789,\n"
      "      \"sha\": \"" + kSampleSha + "\"\n"
      "    },\n"
      "    {\n"
      "      \"path\": \"bin/\\\"q\\\".dll\",\n"
      "      \"size\": 0,\n"
      "      \"mtime\": 0,\n"
      "      \"sha\": \"" + kSampleSha + "\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(state_json(sample()), want);
  // An empty file list is written as [] on one line.
  EXPECT_EQ(state_json(State{"v", "", {}}),
            "{\n  \"version\": \"v\",\n  \"channel\": \"\",\n  \"files\": []\n}");
}

TEST(InstallState, WriteThenReadRoundTrips) {
  GameFolder g;
  // A component named "lobbytally" gets its own record, component-lobbytally.json, beside the
  // game's state.json.
  auto target = *component_target(g.path(), "lobbytally");
  ASSERT_FALSE(g.has(".obryn_launcher"));
  ASSERT_TRUE(write_state(target, sample()));
  EXPECT_EQ(g.read(".obryn_launcher/component-lobbytally.json"), state_json(sample()));
  // No temporary file is left behind after a successful write.
  EXPECT_FALSE(g.has(".obryn_launcher/component-lobbytally.tmp"));
  EXPECT_EQ(read_state_checked(target).value(), sample());
}

TEST(InstallState, WriteFailureIsDiskError) {
  GameFolder g;
  // A plain file where the state folder belongs makes the write fail with "Not a directory",
  // reported as a Disk error that names state.json.
  g.file(".obryn_launcher", "not a folder");
  auto r = write_state(game_target(g.path()), sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Disk);
  EXPECT_EQ(r.error().display(), "Disk: state.json: cannot be written: Not a directory");
}

TEST(InstallState, WriteNeverFollowsPlantedLinks) {
  GameFolder g;
  test::write_file(g.outside() / "victim", "keep");
  g.folder(".obryn_launcher");
  // A link planted at the temporary name state.tmp must not be written through; the outside file
  // keeps its content.
  g.link(".obryn_launcher/state.tmp", g.outside() / "victim");
  ASSERT_TRUE(write_state(game_target(g.path()), sample()));
  EXPECT_EQ(test::read_file(g.outside() / "victim"), "keep");

  GameFolder h;
  // When the state folder itself is a link leading outside, the write fails and nothing lands
  // outside.
  h.link(".obryn_launcher", h.outside());
  EXPECT_FALSE(write_state(game_target(h.path()), sample()));
  EXPECT_TRUE(std::filesystem::is_empty(h.outside()));
}

TEST(InstallState, BadFilesReadAsEmptyState) {
  const std::string file = "{\"path\":\"a\",\"size\":1,\"mtime\":2,\"sha\":\"s\"}";
  // Each text makes parsed_state return nothing. The list covers non-objects, a wrong type,
  // duplicate keys at the top and inside an entry, and a missing sha. It also covers a negative
  // size, a fractional size, and 2^64, one past the largest 64-bit unsigned value. The last cases
  // are data after the value, files given as an object, and an unclosed object.
  const std::vector<std::string> bad = {
      "",
      "null",
      "[]x",
      "{\"version\":1}",
      "{\"version\":\"a\",\"version\":\"b\"}",
      "{\"files\":[{\"path\":\"a\",\"size\":1,\"mtime\":2}]}",
      "{\"files\":[{\"path\":\"a\",\"size\":1,\"mtime\":2,\"sha\":\"s\",\"sha\":\"t\"}]}",
      "{\"files\":[{\"path\":\"a\",\"size\":-1,\"mtime\":2,\"sha\":\"s\"}]}",
      "{\"files\":[{\"path\":\"a\",\"size\":1.5,\"mtime\":2,\"sha\":\"s\"}]}",
      "{\"files\":[{\"path\":\"a\",\"size\":18446744073709551616,\"mtime\":2,\"sha\":\"s\"}]}",
      "{\"files\":[" + file + "]} {}",
      "{\"files\":{}}",
      "{\"version\":\"1\"",
  };
  for (const auto& text : bad) EXPECT_FALSE(parsed_state(text)) << text;
}

// Only a record that is not there is none; one that is there and does not read is a failure,
// and so is a state folder that does not open.
TEST(InstallState, CheckedReadTellsNoRecordFromOneThatCannotBeRead) {
  struct Row {
    std::string what;
    std::function<void(const GameFolder&)> make;
    std::optional<std::errc> error;  // none: read as the empty State
  };
  const std::string record = ".obryn_launcher/state.json";
  const std::vector<Row> rows = {
      {"no state folder", [](const GameFolder&) {}, std::nullopt},
      {"no record", [](const GameFolder& g) { g.folder(".obryn_launcher"); }, std::nullopt},
      {"an empty record", [&](const GameFolder& g) { g.file(record, state_json(State{})); }, std::nullopt},
      {"cut short", [&](const GameFolder& g) { g.file(record, state_json(sample()).substr(0, 40)); }, std::errc::bad_message},
      {"no bytes at all", [&](const GameFolder& g) { g.file(record, ""); }, std::errc::bad_message},
      {"over the size cap",
       [&](const GameFolder& g) { std::filesystem::resize_file(g.file(record, "{}"), 65u << 20); },
       std::errc::file_too_large},
      {"a folder in its place", [&](const GameFolder& g) { g.folder(record); }, std::errc::is_a_directory},
      {"the state folder a link",
       [](const GameFolder& g) {
         g.folder("elsewhere");
         // A link in place of the state folder is not followed; the open reports not_a_directory.
         g.link(".obryn_launcher", g / "elsewhere");
       },
       std::errc::not_a_directory},
  };
  for (const auto& row : rows) {
    GameFolder g;
    row.make(g);
    // This overload reads through an already opened GameDir handle.
    auto dir = GameDir::open(g.path());
    ASSERT_TRUE(dir);
    const auto read = read_state_checked(*dir, game_target(g.path()));
    if (!row.error) {
      ASSERT_TRUE(read) << row.what << ": " << read.error().message();
      EXPECT_EQ(*read, State{}) << row.what;
    } else {
      ASSERT_FALSE(read) << row.what;
      EXPECT_EQ(read.error(), *row.error) << row.what << ": " << read.error().message();
    }
  }
}

TEST(InstallState, ReaderDefaultsUnknownKeysAndArrayForm) {
  // Missing keys default: channel to "" and files to an empty list.
  EXPECT_EQ(parsed_state("{\"version\":\"9\"}"), (State{"9", "", {}}));
  // Unknown keys are skipped at the top level and inside file entries, whatever their values hold.
  EXPECT_EQ(parsed_state("{\"x\":[1,{}],\"version\":\"9\",\"files\":[{\"path\":\"p\",\"extra\":0,"
                        "\"size\":1,\"mtime\":2,\"sha\":\"s\"}]}"),
            (State{"9", "", {{"p", 1, 2, "s"}}}));
  // The array form is positional: [version, channel, [[path, size, mtime, sha], ...]].
  EXPECT_EQ(parsed_state("[\"9\",\"c\",[[\"p\",1,2,\"s\"]]]"), (State{"9", "c", {{"p", 1, 2, "s"}}}));
}

TEST(InstallState, RecordsThatLeaveTheGameFolderAreDropped) {
  std::string files;
  // Parent climbs, absolute paths, a backslash (in JSON the two backslashes decode to one), a
  // drive letter, a double slash, a dot segment and an empty path are each dropped. The other
  // entries of the record still count.
  for (std::string p : {"../outside/x", "/etc/passwd", "a\\\\b", "c:/x", "a//b", "./a", "", "ok/file"}) {
    if (!files.empty()) files += ",";
    files += "{\"path\":\"" + p + "\",\"size\":1,\"mtime\":2,\"sha\":\"s\"}";
  }
  auto state = parsed_state("{\"version\":\"1\",\"files\":[" + files + "]}");
  EXPECT_EQ(state, (State{"1", "", {{"ok/file", 1, 2, "s"}}}));
}

TEST(InstallState, TargetsAndPaths) {
  std::filesystem::path game = "/g";
  EXPECT_EQ(state_path(game_target(game)), "/g/.obryn_launcher/state.json");
  // Space, slash and dot are removed from the component name. "../.." keeps nothing, so it has no
  // target.
  EXPECT_EQ(state_path(*component_target(game, "Lobby Tally/1.0")), "/g/.obryn_launcher/component-LobbyTally10.json");
  EXPECT_FALSE(component_target(game, "../.."));
  // local_path joins the text as given and does not treat a backslash as a separator.
  EXPECT_EQ(local_path(game, "a/b\\c.dll"), "/g/a/b\\c.dll");
}

TEST(InstallState, UninstallDeletesWhatIsLeftAndNothingOutside) {
  GameFolder g;
  test::write_file(g.outside() / "canary.dll", "keep");
  g.file("Obryn/a.dll");
  g.file("Obryn/c.dll");
  // "linked" leads to the outside area, so the entry "linked/canary.dll" would reach the canary if
  // the link were followed.
  g.link("linked", g.outside());
  g.folder("Obryn/folder.dll");
  State state{"1", "x",
              {{"Obryn/a.dll", 1, 1, kSampleSha},
               {"Obryn/gone.dll", 1, 1, kSampleSha},
               {"linked/canary.dll", 1, 1, kSampleSha},
               {"Obryn/folder.dll", 1, 1, kSampleSha},
               {"Obryn/c.dll", 1, 1, kSampleSha}}};
  auto target = *component_target(g.path(), "x");
  ASSERT_TRUE(write_state(target, state));
  // A hand-edited record that climbs out of the game folder.
  std::string text = g.read(".obryn_launcher/component-x.json");
  // 14 is the length of "Obryn/gone.dll". The reader drops the climbing replacement, so it is
  // never deleted.
  text.replace(text.find("Obryn/gone.dll"), 14, "../outside/canary.dll");
  g.file(".obryn_launcher/component-x.json", text);

  // Only a.dll and c.dll count. The link path is not followed, and the folder is neither deleted
  // nor reported as a failure. The record is removed because nothing failed.
  EXPECT_EQ(uninstall_files(target), (Uninstalled{2, {}}));
  EXPECT_FALSE(g.has("Obryn/a.dll"));
  EXPECT_FALSE(g.has("Obryn/c.dll"));
  EXPECT_TRUE(g.has("Obryn/folder.dll"));
  EXPECT_TRUE(g.has("Obryn"));
  EXPECT_FALSE(g.has(".obryn_launcher/component-x.json"));
  EXPECT_EQ(test::read_file(g.outside() / "canary.dll"), "keep");
}

// The record is what tells the launcher's files from the player's: one that cannot be read
// deletes nothing, and a file that does not go keeps the record for the next try. Each failure
// names the file, and the answer counts what did go.
TEST(InstallState, UninstallStopsAtWhatItCannotReadOrDelete) {
  struct Row {
    std::string what;
    std::function<void(test::GameFolder&, test::FaultyDisk&)> fault;
    std::string named;  // in the failure, or the one file that stayed
    bool deletes_b;     // whether b.dll goes before the failure
  };
  const std::vector<Row> rows = {
      {"the record cut short",
       [](test::GameFolder& g, test::FaultyDisk&) { g.file(".obryn_launcher/state.json", "{\"files\": [{\"pa"); },
       ".obryn_launcher/state.json: cannot be read", false},
      {"the record's open failing",
       [](test::GameFolder&, test::FaultyDisk& d) {
         // Only the record's open fails, with too many open files. Nothing is deleted and the
         // record stays.
         d.refuse = test::refuse_at(test::DiskCall::Open, [](const std::string& f) {
           return f.ends_with("/state.json") ? std::make_error_code(std::errc::too_many_files_open) : std::error_code{};
         });
       },
       ".obryn_launcher/state.json: cannot be read", false},
      {"a file that does not go",
       [](test::GameFolder&, test::FaultyDisk& d) {
         // Only a.dll's unlink fails. b.dll still goes, and the failure is listed as a file that
         // stayed instead of failing the whole call.
         d.refuse = test::refuse_at(test::DiskCall::Unlink, [](const std::string& f) {
           return f.ends_with("/a.dll") ? std::make_error_code(std::errc::read_only_file_system) : std::error_code{};
         });
       },
       "Obryn/a.dll: cannot be deleted", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameFolder g;
    g.file("Obryn/a.dll", "the mod's");
    g.file("Obryn/b.dll", "the mod's");
    const auto target = game_target(g.path());
    ASSERT_TRUE(write_state(target, State{"1", "main", {{"Obryn/a.dll", 1, 1, kSampleSha}, {"Obryn/b.dll", 1, 1, kSampleSha}}}));
    const std::string whole = g.read(".obryn_launcher/state.json");
    test::FaultyDisk disk;
    row.fault(g, disk);
    auto gone = uninstall_files(target, disk);
    if (row.deletes_b) {
      ASSERT_TRUE(gone);
      EXPECT_EQ(*gone, (Uninstalled{1, {FileStayed{"Obryn/a.dll", std::make_error_code(std::errc::read_only_file_system)}}}));
    } else {
      ASSERT_FALSE(gone);
      EXPECT_NE(gone.error().text.find(row.named), std::string::npos) << gone.error().text;
    }
    EXPECT_TRUE(g.has("Obryn/a.dll"));
    EXPECT_EQ(g.has("Obryn/b.dll"), !row.deletes_b);
    EXPECT_TRUE(g.has(".obryn_launcher/state.json"));

    // With the fault cleared and the full record restored, a second run finishes. It counts only
    // files still present: 1 when b.dll already went, otherwise 2. Then it removes the record.
    disk.refuse = nullptr;
    g.file(".obryn_launcher/state.json", whole);
    EXPECT_EQ(uninstall_files(target, disk), (Uninstalled{row.deletes_b ? 1u : 2u, {}}));
    EXPECT_FALSE(g.has("Obryn/a.dll"));
    EXPECT_FALSE(g.has(".obryn_launcher/state.json"));
  }
}

TEST(InstallState, RerecordUpdatesOnlyARecordedPresentFile) {
  GameFolder g;
  // Five bytes, so the refreshed size differs from the recorded 1.
  g.file("Obryn.launchconfig", "12345");
  auto target = game_target(g.path());
  State state{"1", "stable", {{"Obryn.launchconfig", 1, 1, kSampleSha}, {"gone", 1, 1, kSampleSha}}};
  ASSERT_TRUE(write_state(target, state));
  const std::string before = g.read(".obryn_launcher/state.json");

  rerecord_file(target, "gone");
  rerecord_file(target, "obryn.launchconfig");  // case matters
  // For a missing file, or a name that matches no entry exactly, the record stays byte for byte
  // the same.
  EXPECT_EQ(g.read(".obryn_launcher/state.json"), before);

  rerecord_file(target, "Obryn.launchconfig");
  auto now = file_size_mtime(g / "Obryn.launchconfig");
  ASSERT_TRUE(now);
  auto after = read_state_checked(target).value();
  // Size and mtime are refreshed from disk, but the sha is kept as recorded: the file is not
  // hashed again.
  EXPECT_EQ(after.files[0], (StateFile{"Obryn.launchconfig", 5, now->mtime, kSampleSha}));
  EXPECT_EQ(after.files[1], state.files[1]);
}

TEST(InstallState, ListComponentStatesJudgesNames) {
  GameFolder g;
  // Only component-<id>.json with a non-empty id counts. The name alone decides, so a folder named
  // like a record yields "dir". The order is not fixed, hence the sort.
  for (const char* name : {"state.json", "component-.json", "component-x.json.bak", "component-ab.json",
                           "component-x.json", "component-.tmp"})
    g.file(std::string(".obryn_launcher/") + name);
  g.folder(".obryn_launcher/component-dir.json");
  auto dir = GameDir::open(g.path());
  ASSERT_TRUE(dir);
  auto ids = component_ids(*dir, list_names).value();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ab", "dir", "x"}));
  GameFolder none;
  auto empty = GameDir::open(none.path());
  ASSERT_TRUE(empty);
  // A game folder without .obryn_launcher gives an empty list, not an error.
  EXPECT_EQ(component_ids(*empty, list_names), std::vector<std::string>{});
}

TEST(InstallState, SmallHelpers) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Two lower-case digits per byte, with leading zeros kept.
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(UpdateError::disk(std::make_error_code(std::errc::no_such_file_or_directory)).display(),
            "Disk: No such file or directory");

  GameFolder g;
  auto p = g.file("f", "abc");
  // UTIME_OMIT leaves the access time alone; the mtime becomes 12 s + 345 ns = 12'000'000'345 ns.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12, 345}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  EXPECT_EQ(file_size_mtime(p), (SizeMtime{3, 12'000'000'345ULL}));
  EXPECT_FALSE(file_size_mtime(g / "missing"));

  g.link("l", p);
  EXPECT_TRUE(cache_entry(std::filesystem::directory_entry(p)));
  // A link is refused even when it leads to a regular file.
  EXPECT_FALSE(cache_entry(std::filesystem::directory_entry(g / "l")));
  EXPECT_EQ(cache_entry(std::filesystem::directory_entry(p))->size, 3u);

  // True when the file was removed, false when nothing was there to remove.
  EXPECT_TRUE(remove_state_file(p));
  EXPECT_FALSE(remove_state_file(p));
}

}  // namespace
}  // namespace obryn
