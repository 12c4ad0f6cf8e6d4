// Symbolic links planted in the game folder, which the user (or anything running as the user)
// can write: the update run must never delete, truncate or write through them to a place
// outside the game folder.
#include <gtest/gtest.h>

#include <functional>

#include "core/update/run.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/publisher.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::FileSet;
using test::noise;

// The first release: a module file, a large archive the next release changes and a file the next
// release drops. It is built once, as a static, and reused by every row.
const FileSet& links_v1() {
  static const FileSet files = {
      {"Obryn/Obryn.module", "[module]\nname=Obryn\n"},
      {"Obryn/data/big.sga", noise(400000, 1)},
      {"Obryn/old/gone.txt", "dropped by the next version"},
  };
  return files;
}

// An update from v1 to v2 adds nothing, changes the archive and the module, and removes gone.txt.
// The archive keeps its 400000-byte size but takes different noise.
FileSet links_v2() {
  FileSet v2 = links_v1();
  v2.erase("Obryn/old/gone.txt");
  v2["Obryn/data/big.sga"] = noise(400000, 2);
  v2["Obryn/Obryn.module"] = "[module]\nname=Obryn 2\n";
  return v2;
}

// A loopback mirror that serves whatever the publisher publishes, a game folder with an outside
// area, and a mirror list naming only that server. Each row builds a fresh one.
struct LinkRig {
  test::LoopbackServer server;
  test::Publisher publisher{server};
  test::GameFolder game;
  net::MirrorList mirrors = net::make_mirror_list(std::vector<std::string>{server.base_url()});

  // A cache_limit of 0 lets a row have the blob cache pruned to nothing.
  std::expected<UpdateSummary, UpdateError> run(const Manifest& m, std::uint64_t cache_limit = kDefaultCacheLimit) {
    return run_update(game_target(game.path()), mirrors, m, UpdateOptions{"stable", cache_limit, false}, {});
  }
  // Replaces the entry at `rel` (file or folder) by a link to `target`.
  void plant(std::string_view rel, const fs::path& target) const {
    // remove_all clears a whole folder as well as a file, so folders such as Obryn/data can become
    // links.
    fs::remove_all(game / rel);
    game.link(rel, target);
  }
};

TEST(UpdateLinks, PlantedLinksNeverReachOutsideTheGameFolder) {
  struct Row {
    std::string name;
    std::function<void(LinkRig&)> prepare;  // may install v1 first
    bool to_v2;                          // else a fresh install of v1
    // Set in the rows where a linked parent folder would make new or updated files land outside;
    // the run must then stop with a Disk error.
    bool fails_with_disk_error;
    std::uint64_t cache_limit = kDefaultCacheLimit;
  };
  // A failed ASSERT here returns only from this lambda, not from the test body.
  auto install_v1 = [](LinkRig& r) { ASSERT_TRUE(r.run(r.publisher.publish("1.0", links_v1()))); };
  const std::vector<Row> rows = {
      {"link at a game file", [](LinkRig& r) { r.plant("Obryn/Obryn.module", r.game.outside() / "canary"); }, false,
       false},
      {"link at a fetched file's temporary",
       [](LinkRig& r) {
         r.game.folder("Obryn/data");
         // The temporary's name (the file name plus .obrynupd) holds a link to the canary before
         // the fetch starts.
         r.game.link("Obryn/data/big.sga.obrynupd", r.game.outside() / "canary");
       },
       false, false},
      {"link at a cached file's temporary",
       [](LinkRig& r) {
         // The module's v1 bytes are seeded in the blob cache under their lower-case hex SHA-256,
         // so a fresh install copies the module from the cache into the linked temporary name.
         r.game.file(".obryn_cache/" + hex_lower(sha256(links_v1().at("Obryn/Obryn.module"))), links_v1().at("Obryn/Obryn.module"));
         r.game.folder("Obryn");
         r.game.link("Obryn/Obryn.module.obrynupd", r.game.outside() / "canary");
       },
       false, false},
      {"link at an updated file's temporary",
       [&](LinkRig& r) {
         install_v1(r);
         r.game.link("Obryn/data/big.sga.obrynupd", r.game.outside() / "canary");
       },
       true, false},
      {"blob in the cache linked to a file outside",
       [](LinkRig& r) {
         r.game.folder(".obryn_cache");
         // The blob's own cache name leads outside, so the run must neither read it as the blob
         // nor write through it.
         r.game.link(".obryn_cache/" + hex_lower(sha256(links_v1().at("Obryn/Obryn.module"))), r.game.outside() / "canary");
       },
       false, false},
      {"parent folder of new files linked outside", [](LinkRig& r) { r.plant("Obryn/data", r.game.outside()); }, false,
       true},
      {"parent folder of updated files linked outside",
       [&](LinkRig& r) {
         install_v1(r);
         // An outside copy of the archive under the same name: replacing it through the linked
         // folder would show in the snapshot.
         test::write_file(r.game.outside() / "big.sga", r.game.read("Obryn/data/big.sga"));
         r.plant("Obryn/data", r.game.outside());
       },
       true, true},
      {"cache folder linked outside, pruned to nothing",
       [&](LinkRig& r) {
         install_v1(r);
         // With the limit of 0 the prune would delete every blob; through this link, those
         // deletions would hit the outside folder.
         r.plant(".obryn_cache", r.game.outside());
       },
       true, false, 0},
      {"stale file's folder linked outside",
       [&](LinkRig& r) {
         install_v1(r);
         // Deleting the stale file through the linked Obryn/old would delete this outside file.
         test::write_file(r.game.outside() / "gone.txt", "not ours");
         r.plant("Obryn/old", r.game.outside());
       },
       true, false},
      {"stale file linked outside",
       [&](LinkRig& r) {
         install_v1(r);
         r.plant("Obryn/old/gone.txt", r.game.outside() / "canary");
       },
       true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LinkRig rig;
    test::write_file(rig.game.outside() / "canary", "canary");
    row.prepare(rig);
    // This snapshot is taken after prepare, so the outside files a row writes itself are part of
    // what must stay unchanged.
    const auto before = rig.game.outside_snapshot();
    const FileSet files = row.to_v2 ? links_v2() : links_v1();
    auto m = rig.publisher.publish(row.to_v2 ? "2.0" : "1.0", files);
    auto got = rig.run(m, row.cache_limit);
    EXPECT_EQ(rig.game.outside_snapshot(), before);
    if (row.fails_with_disk_error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, UpdateError::Kind::Disk) << got.error().display();
      continue;
    }
    ASSERT_TRUE(got) << got.error().display();
    for (const auto& [path, bytes] : files) {
      // Each release file must end up a regular file holding the release bytes: a link at its name
      // is replaced, never followed.
      EXPECT_FALSE(fs::is_symlink(rig.game / path)) << path;
      EXPECT_EQ(rig.game.read(path), bytes) << path;
    }
    // A link at a dropped file's place is nothing the launcher placed: it stays, as a link.
    if (row.to_v2 && fs::is_symlink(rig.game / "Obryn/old/gone.txt")) continue;
    // A stale file under a real folder must be removed. Under a linked Obryn/old the file is
    // outside, and the snapshot check has already covered it.
    if (row.to_v2 && !fs::is_symlink(rig.game / "Obryn/old")) EXPECT_FALSE(rig.game.has("Obryn/old/gone.txt"));
  }
}

}  // namespace
}  // namespace obryn
