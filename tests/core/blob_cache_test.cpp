/*
 * Tests the content-addressed cache in .obryn_cache, where each blob is named by the lower-hex
 * SHA-256 of its bytes. store_blob keeps a game file's current bytes there, try_blob_cache puts a
 * cached blob in place of a pending file, and prune_cache trims blobs to a byte limit. Each test
 * makes a fresh GameFolder, opens it as a GameDir and locates the file by relative path. It then
 * calls the function with the real disk or a FaultyDisk that limits space, fails a call, or runs
 * code at the link moment. Results are checked by reading blobs back by name and by lstat on
 * inode, link count and modification time.
 */
#include "core/update/blob_cache.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/update/state.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/game_folder.hpp"

namespace obryn {
namespace {

// Dereferences the open result directly, so each test relies on its fresh folder opening.
GameDir open_game(const test::GameFolder& game) { return *GameDir::open(game.path()); }

// Stores the file at `rel` as the run does, through its folder.
void store(const test::GameFolder& game, std::string_view rel, const std::optional<Sha256Digest>& digest) {
  auto dir = open_game(game);
  auto at = dir.locate(rel, false);
  ASSERT_TRUE(at);
  // store_blob gets the located parent folder's handle and leaf name, not a path; ASSERT_TRUE
  // returns early from this void helper if locating fails.
  store_blob(real_disk(), dir, at->dir.get(), at->name, digest);
}

// Blobs sit directly under .obryn_cache, so this gives the path as it would be for these exact
// bytes, e.g. 64 hex digits after the folder name.
std::string blob_rel(std::string_view contents) { return ".obryn_cache/" + hex_lower(sha256(contents)); }

void set_mtime(const std::filesystem::path& p, std::int64_t seconds) {
  // UTIME_OMIT in the first entry leaves the access time alone, the second sets the modification
  // time to whole seconds, and AT_SYMLINK_NOFOLLOW changes a link itself rather than its target.
  const struct timespec t[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(StoreBlob, KeepsTheOldContentsWhenTheFileIsReplaced) {
  test::GameFolder game;
  auto local = game.file("Obryn/a.sga", "old contents");
  store(game, "Obryn/a.sga", std::nullopt);
  // The swap renames a new file over the stored one; the blob must still hold the old bytes.
  auto fresh = game.file("Obryn/a.sga.obrynupd", "new contents");
  // rename replaces the directory entry and never rewrites the old inode, so the blob keeps the
  // old bytes whether it is a second name or a copy.
  std::filesystem::rename(fresh, local);
  EXPECT_EQ(game.read(blob_rel("old contents")), "old contents");
}

TEST(StoreBlob, AFileWithAnotherNameIsCopiedNotShared) {
  test::GameFolder game;
  auto local = game.file("Obryn/a.sga", "shared");
  // The second name makes the inode's link count 2, so the cache must copy; a shared inode would
  // let the in-place write below change the blob.
  std::filesystem::create_hard_link(local, game / "elsewhere");
  // Passing the known digest covers the path where the hash is given rather than computed.
  store(game, "Obryn/a.sga", sha256(std::string_view("shared")));
  test::write_file(game / "elsewhere", "edited in place");  // truncates the shared inode
  EXPECT_EQ(game.read(blob_rel("shared")), "shared");
}

TEST(StoreBlob, ExistingBlobIsOnlyMadeYoung) {
  test::GameFolder game;
  auto blob = game.file(blob_rel("same"), "same");
  // Backdating to second 1000 makes a refresh visible as a later mtime, which prune_cache treats
  // as the blob's age.
  set_mtime(blob, 1000);
  game.file("x", "same");
  store(game, "x", std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(blob.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000);
  EXPECT_EQ(game.read("x"), "same");
}

// The outside file's lstat is taken right after the racing action and is the baseline for
// expect_untouched.
struct OutsideFile {
  std::filesystem::path path;
  struct stat before {};
};

// lstat describes a symbolic link itself, not its target; on failure it records an error and
// returns a zeroed stat.
struct stat lstat_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Bytes, names and modification time as they were; the cache holds none of its names.
void expect_untouched(const test::GameFolder& game, const OutsideFile& outside, std::string_view bytes) {
  EXPECT_EQ(test::read_file(outside.path), bytes);
  const struct stat now = lstat_of(outside.path);
  // A changed link count means the cache added or removed a name of the outside file.
  EXPECT_EQ(now.st_nlink, outside.before.st_nlink) << "names";
  EXPECT_EQ(now.st_mtim.tv_sec, outside.before.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, outside.before.st_mtim.tv_nsec);
  // Comparing inode numbers catches a cache entry that is any name of the outside file.
  for (const auto& e : std::filesystem::directory_iterator(game / ".obryn_cache"))
    EXPECT_NE(lstat_of(e.path()).st_ino, now.st_ino) << "the cache shares " << e.path();
}

// Another process acts on the stored file's name between the checks and the link: the cache
// may link the opened file only while that name holds it and nothing else names it.
TEST(StoreBlob, TheFileRenamedAtTheLinkIsNeverSharedWithAFileOutside) {
  using Act = std::function<void(const std::filesystem::path& name, const std::filesystem::path& outside)>;
  struct Row {
    const char* what;
    Act act;
    const char* outside_bytes;  // the file outside as the row leaves it
  };
  const std::vector<Row> rows = {
      {"the file moved out of the game folder (a name outside, ours removed)",
       [](const auto& name, const auto& outside) {
         std::filesystem::create_hard_link(name, outside);
         std::filesystem::remove(name);
       },
       "old"},
      {"the file given a second name outside", [](const auto& name, const auto& outside) {
         std::filesystem::create_hard_link(name, outside);
       },
       "old"},
      {"its name swapped for a second name of an outside file",
       [](const auto& name, const auto& outside) {
         test::write_file(outside, "outside");
         std::filesystem::remove(name);
         std::filesystem::create_hard_link(outside, name);
       },
       "outside"},
      {"its name swapped for a link to an outside file",
       [](const auto& name, const auto& outside) {
         test::write_file(outside, "outside");
         std::filesystem::remove(name);
         std::filesystem::create_symlink(outside, name);
       },
       "outside"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::GameFolder game;
    const auto name = game.file("Obryn/a.sga", "old");
    OutsideFile outside{game.outside() / "taken"};
    test::FaultyDisk disk;
    // Runs the row's action only when the disk reports the Link moment, after store_blob's checks
    // and before its link.
    disk.at_moment = [&](test::DiskMoment moment, const std::string&) {
      if (moment != test::DiskMoment::Link) return;
      row.act(name, outside.path);
      // Setting both times to second 1000000 and taking the stat after the action means any later
      // link, touch or write shows as a change.
      const struct timespec long_ago[2] = {{1000000, 0}, {1000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, outside.path.c_str(), long_ago, 0), 0);
      outside.before = lstat_of(outside.path);
    };
    auto dir = open_game(game);
    auto at = dir.locate("Obryn/a.sga", false);
    ASSERT_TRUE(at);
    store_blob(disk, dir, at->dir.get(), at->name, std::nullopt);
    // A zero inode means the hook never ran, so the race was never exercised.
    ASSERT_NE(outside.before.st_ino, 0u) << "no link was tried";
    expect_untouched(game, outside, row.outside_bytes);
    // Even when the name is lost, the blob for the old bytes must still be written from the file
    // opened before the action.
    EXPECT_EQ(game.read(blob_rel("old")), "old");
  }
}

// A name in the cache that holds something other than a blob of the cache's own is not made
// young, not replaced and not followed.
TEST(StoreBlob, ABlobNameHoldingAnOutsideFileIsLeftAsItIs) {
  struct Row {
    const char* what;
    bool hard;  // a second name of the outside file, else a link to it
  };
  for (const Row row : {Row{"a second name of an outside file", true}, Row{"a link to an outside file", false}}) {
    SCOPED_TRACE(row.what);
    test::GameFolder game;
    game.file("Obryn/a.sga", "same");
    OutsideFile outside{game.outside() / "same"};
    test::write_file(outside.path, "same");
    // The old mtime shows whether the cache refreshed the existing entry through the blob name.
    set_mtime(outside.path, 1000000);
    game.folder(".obryn_cache");
    if (row.hard)
      std::filesystem::create_hard_link(outside.path, game / blob_rel("same"));
    else
      game.link(blob_rel("same"), outside.path);
    outside.before = lstat_of(outside.path);
    store(game, "Obryn/a.sga", std::nullopt);
    EXPECT_EQ(test::read_file(outside.path), "same");
    const struct stat now = lstat_of(outside.path);
    EXPECT_EQ(now.st_nlink, outside.before.st_nlink);
    // An unchanged mtime proves the entry was neither made young through the name nor replaced.
    EXPECT_EQ(now.st_mtim.tv_sec, 1000000);
    EXPECT_EQ(game.read("Obryn/a.sga"), "same");
  }
}

// The expected size and SHA-256 come from `contents`; the second PendingFile member is left empty.
PendingFile pending_for(std::string_view path, std::string_view contents) {
  ManifestFile f;
  f.path = std::string(path);
  f.size = contents.size();
  f.sha256 = sha256(contents);
  return PendingFile{f, std::nullopt};
}

TEST(TryBlobCache, GoodBlobIsSwappedInAndTheOldFileKept) {
  test::GameFolder game;
  game.file(blob_rel("v2 bytes"), "v2 bytes");
  game.file("Obryn/m.module", "v1 bytes");
  auto dir = open_game(game);
  auto place = *dir.locate("Obryn/m.module", false);
  // The result must be truthy, and its value then says whether the blob supplied the file.
  auto got = try_blob_cache(real_disk(), dir, pending_for("Obryn/m.module", "v2 bytes"), place);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(game.read("Obryn/m.module"), "v2 bytes");
  // The replaced local bytes are now in the cache under their own hash.
  EXPECT_EQ(game.read(blob_rel("v1 bytes")), "v1 bytes");
  EXPECT_EQ(game.read(blob_rel("v2 bytes")), "v2 bytes");  // using a blob keeps it
  // The temporary .obrynupd name used for the swap is gone after success.
  EXPECT_FALSE(game.has("Obryn/m.module.obrynupd"));
}

TEST(TryBlobCache, MissingOrCorruptBlobFailsIntoTheNextSource) {
  test::GameFolder game;
  game.file("Obryn/m.module", "v1 bytes");
  auto dir = open_game(game);
  auto place = *dir.locate("Obryn/m.module", false);
  auto want = pending_for("Obryn/m.module", "v2 bytes");
  auto got = try_blob_cache(real_disk(), dir, want, place);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);

  // "v2 byteZ" has the right size but the wrong hash, and the other is too long; each bad blob is
  // deleted, no temporary is left and the local file stays v1.
  for (std::string bad : {"v2 byteZ", "v2 bytes and more"}) {
    game.file(blob_rel("v2 bytes"), bad);
    got = try_blob_cache(real_disk(), dir, want, place);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got) << bad;
    EXPECT_FALSE(game.has(blob_rel("v2 bytes"))) << bad;
    EXPECT_FALSE(game.has("Obryn/m.module.obrynupd")) << bad;
    EXPECT_EQ(game.read("Obryn/m.module"), "v1 bytes");
  }
}

TEST(TryBlobCache, AGoodBlobSurvivesOurOwnWriteFailure) {
  struct Row {
    const char* why;
    std::optional<std::uint64_t> space;
    std::error_code sync_error;
  };
  const std::vector<Row> rows = {
      {"the copy fills the disk", 100000, {}},
      {"the flush fails", std::nullopt, {EIO, std::system_category()}},
  };
  for (const auto& row : rows) {
    test::GameFolder game;
    // 300000 bytes exceed the 100000-byte space limit in the first row, so the copy into the
    // temporary fails partway.
    const std::string v2 = std::string(300000, 'b');
    game.file(blob_rel(v2), v2);
    game.file("Obryn/m.module", "v1 bytes");
    auto dir = open_game(game);
    auto place = *dir.locate("Obryn/m.module", false);
    test::FaultyDisk disk;
    if (row.space) disk.limit_space(*row.space);
    if (row.sync_error)
      disk.refuse = test::refuse_at(test::DiskCall::Sync, [error = row.sync_error](const std::string&) { return error; });
    auto got = try_blob_cache(disk, dir, pending_for("Obryn/m.module", v2), place);
    ASSERT_TRUE(got) << row.why;
    EXPECT_FALSE(*got) << row.why;
    // Unlike a corrupt blob, a good one is kept when our own write fails.
    EXPECT_EQ(game.read(blob_rel(v2)), v2) << row.why;
    EXPECT_FALSE(game.has("Obryn/m.module.obrynupd")) << row.why;
    EXPECT_EQ(game.read("Obryn/m.module"), "v1 bytes") << row.why;
  }
}

TEST(PruneCache, OldestThenSmallestGoFirstAndFoldersStay) {
  struct Blob {
    std::string name;
    std::size_t size;
    std::int64_t mtime;
  };
  const std::vector<Blob> blobs = {
      {"c", 30, 300}, {"a", 10, 100}, {"b2", 20, 200}, {"b1", 5, 200}, {"d", 40, 400},
  };
  struct Row {
    std::uint64_t limit;
    std::vector<std::string> kept;
  };
  // Sizes total 10+30+20+5+40=105, so 105 keeps all; 95 drops a (mtime 100); 90 then drops b1, the
  // smaller of the two at 200; 70 drops b2; 40 drops c; 0 drops everything.
  const std::vector<Row> rows = {
      {1000, {"a", "b1", "b2", "c", "d"}},
      {105, {"a", "b1", "b2", "c", "d"}},
      {95, {"b1", "b2", "c", "d"}},
      {90, {"b2", "c", "d"}},        // b1 (smaller) goes before b2 of the same age
      {70, {"c", "d"}},
      {40, {"d"}},
      {0, {}},
  };
  for (const auto& row : rows) {
    test::GameFolder game;
    // This 500-byte file in a subfolder is never deleted and not counted; counting it would force
    // drops in the 105 row.
    game.file(".obryn_cache/manifests/1.manifest", std::string(500, 'm'));
    for (const auto& b : blobs) set_mtime(game.file(".obryn_cache/" + b.name, std::string(b.size, 'x')), b.mtime);
    prune_cache(open_game(game), row.limit);
    std::vector<std::string> kept;
    for (const auto& b : blobs)
      if (game.has(".obryn_cache/" + b.name)) kept.push_back(b.name);
    // Sorting makes the comparison independent of directory order.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, row.kept) << row.limit;
    EXPECT_TRUE(game.has(".obryn_cache/manifests/1.manifest"));
  }
}

}  // namespace
}  // namespace obryn
