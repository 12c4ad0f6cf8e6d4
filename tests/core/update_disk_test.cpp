// The update run on a disk that fails: full while the new file is written, losing data on
// the flush, refusing the rename that puts the new file in place. Each failure must reach the
// user as the system's text and leave the installed files as they were (or, for the rename, as
// the fallback leaves them).
#include <gtest/gtest.h>

#include <cerrno>

#include "core/update/swap.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

using test::FaultyDisk;
using test::FileSet;
using test::noise;
using Rig = test::UpdateRig;

const std::string kBig = "Obryn/data/big.sga";

std::error_code sys(int error) { return {error, std::system_category()}; }

// v1 installed and recorded; v2 changes one chunk in the middle of the 2 MiB archive, so that
// only it is rebuilt: most of it copied from the installed copy, the changed chunk fetched.
struct Changed {
  Rig rig;
  FileSet v2files = test::update_v1();
  Manifest v1, v2;
  std::string state_before;
  Changed() {
    v1 = rig.publisher.publish("1.0", test::update_v1());
    EXPECT_TRUE(rig.run(v1));
    std::string& big = v2files[kBig];
    for (std::size_t k = 0; k < 64; ++k) big[big.size() / 2 + k] ^= 0x5A;
    v2 = rig.publisher.publish("2.0", v2files);
    state_before = test::read_file(state_path(rig.target()));
  }
  // The failed run changed nothing the user has: every v1 file, no temporary; the record
  // names what it was to write.
  void expect_untouched(const std::string& why, const std::string& written = kBig) const {
    for (const auto& [p, b] : test::update_v1()) EXPECT_EQ(rig.game.read(p), b) << p << ", " << why;
    EXPECT_FALSE(rig.game.has(kBig + ".obrynupd")) << why;
    EXPECT_EQ(test::read_file(state_path(rig.target())), test::cut_record(state_before, {written})) << why;
  }
};

TEST(UpdateDisk, FullDiskEndsTheRunWithTheSystemsTextAndKeepsTheInstall) {
  struct Row {
    const char* why;
    bool new_file;        // the file is fetched whole, written from memory
    std::uint64_t space;  // what the disk still takes
  };
  const std::vector<Row> rows = {
      {"a new file fills the disk part-way", true, 200000},
      {"a full disk before the first byte", true, 0},
      {"the copy from the installed file fills the disk", false, 100000},
  };
  for (const auto& row : rows) {
    Changed c;
    Manifest v2 = c.v2;
    if (row.new_file) {
      FileSet files = test::update_v1();
      files["Obryn/data/new.sga"] = noise(400000, 11);
      v2 = c.rig.publisher.publish("2.1", files);
    }
    FaultyDisk disk;
    disk.limit_space(row.space);
    c.rig.disk = &disk;
    auto got = c.rig.run(v2);
    ASSERT_FALSE(got) << row.why;
    EXPECT_EQ(got.error().display(),
              "Disk: " + std::string(row.new_file ? "Obryn/data/new.sga" : kBig) + ": No space left on device")
        << row.why;
    c.expect_untouched(row.why, row.new_file ? "Obryn/data/new.sga" : kBig);
    EXPECT_FALSE(c.rig.game.has("Obryn/data/new.sga")) << row.why;
    EXPECT_FALSE(c.rig.game.has("Obryn/data/new.sga.obrynupd")) << row.why;
    EXPECT_EQ(disk.renames.load(), 0) << row.why;
  }
}

TEST(UpdateDisk, FailedFlushOfTheRebuiltFileEndsTheRunBeforeTheSwap) {
  Changed c;
  FaultyDisk disk;
  disk.refuse = test::refuse_at(test::DiskCall::Sync, [](const std::string&) { return sys(EIO); });
  c.rig.disk = &disk;
  auto got = c.rig.run(c.v2);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "Disk: " + kBig + ": Input/output error");
  EXPECT_EQ(disk.syncs.load(), 1);
  EXPECT_EQ(disk.renames.load(), 0);
  c.expect_untouched("flush");
}

TEST(UpdateDisk, RefusedRenameOfTheRebuiltFile) {
  const std::string temp_name = "big.sga.obrynupd";
  struct Row {
    const char* why;
    // Answers the refusal of the n-th rename (from 1) of `from`'s file name.
    std::function<std::error_code(int n, const std::string& from)> refuse;
    const char* error;  // empty: the run succeeds
    bool local_is_new;  // else: local is v1, or missing when `aside_holds_v1`
    bool aside_holds_v1;
  };
  const std::vector<Row> rows = {
      {"every rename refused", [](int, const std::string&) { return sys(EBUSY); },
       "Disk: Obryn/data/big.sga: Device or resource busy (is the game running?)", false, false},
      {"the first refused, the old file moved aside",
       [](int n, const std::string&) { return n == 1 ? sys(ETXTBSY) : std::error_code(); }, "", true, true},
      // The text names the first refusal; local is gone, its contents kept under the aside name.
      {"both renames of the temporary refused",
       [temp_name](int n, const std::string& from) {
         return from == temp_name ? sys(n == 1 ? EBUSY : ETXTBSY) : std::error_code();
       },
       "Disk: Obryn/data/big.sga: Device or resource busy (is the game running?)", false, true},
  };
  for (const auto& row : rows) {
    Changed c;
    FaultyDisk disk;
    int n = 0;
    disk.refuse = test::refuse_at(test::DiskCall::Rename, [&](const std::string& from) {
      return row.refuse(++n, std::filesystem::path(from).filename().string());
    });
    c.rig.disk = &disk;
    // The player's own file under a name beside the file is never the swap's to move or delete.
    c.rig.game.file(kBig + ".old", "the player's own");
    auto got = c.rig.run(c.v2);
    EXPECT_FALSE(c.rig.game.has(kBig + ".obrynupd")) << row.why;
    EXPECT_EQ(c.rig.game.read(kBig + ".old"), "the player's own") << row.why;
    if (*row.error == '\0') {
      ASSERT_TRUE(got) << row.why << ": " << got.error().display();
      c.rig.expect_installed(c.v2, c.v2files);
    } else {
      ASSERT_FALSE(got) << row.why;
      EXPECT_EQ(got.error().display(), row.error) << row.why;
      EXPECT_EQ(test::read_file(state_path(c.rig.target())), test::cut_record(c.state_before, {kBig})) << row.why;
      if (row.aside_holds_v1)
        EXPECT_FALSE(c.rig.game.has(kBig)) << row.why;
      else
        EXPECT_EQ(c.rig.game.read(kBig), test::update_v1().at(kBig)) << row.why;
    }
    // A run that ends well leaves no aside name: the old contents are in the blob cache.
    if (row.aside_holds_v1 && *row.error != '\0')
      EXPECT_EQ(c.rig.game.read(aside_name_for(kBig)), test::update_v1().at(kBig)) << row.why;
    else
      EXPECT_FALSE(c.rig.game.has(aside_name_for(kBig))) << row.why;
    if (row.aside_holds_v1)
      EXPECT_EQ(c.rig.game.read(".obryn_cache/" + hex_lower(sha256(test::update_v1().at(kBig)))), test::update_v1().at(kBig))
          << row.why;
  }
}

TEST(UpdateDisk, RefusedRenameOfAFileFromTheCacheKeepsItsTemporary) {
  Changed c;
  // The new contents wait in the blob cache, so no mirror is asked.
  c.rig.game.file(".obryn_cache/" + hex_lower(sha256(c.v2files.at(kBig))), c.v2files.at(kBig));
  FaultyDisk disk;
  disk.refuse = test::refuse_at(test::DiskCall::Rename, [](const std::string&) { return sys(EACCES); });
  c.rig.disk = &disk;
  c.rig.server.clear_requests();
  auto got = c.rig.run(c.v2);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "Disk: " + kBig + ": Permission denied");
  EXPECT_EQ(disk.renames.load(), 1);
  EXPECT_EQ(c.rig.server.request_count(), 0u);
  EXPECT_EQ(c.rig.game.read(kBig + ".obrynupd"), c.v2files.at(kBig));
  EXPECT_EQ(c.rig.game.read(kBig), test::update_v1().at(kBig));
  EXPECT_EQ(test::read_file(state_path(c.rig.target())), test::cut_record(c.state_before, {kBig}));
}

}  // namespace
}  // namespace obryn
