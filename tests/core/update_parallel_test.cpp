// Update runs with many changed files, which the engine rebuilds several at a time.
#include <gtest/gtest.h>

#include <set>

#include "core/update/run.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

using test::Answer;
using test::FileSet;
using test::noise;
using test::UpdateRig;

// `count` archives of a few hundred KiB, and the next version of them with one edit each.
std::pair<FileSet, FileSet> two_versions(std::size_t count) {
  FileSet v1, v2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = "Obryn/data/pack" + std::to_string(i) + ".sga";
    const std::string bytes = noise(200000 + 30000 * i, 100 + i);
    v1[path] = bytes;
    std::string edited = bytes;
    edited.replace(bytes.size() / 2, 8, "CHANGED!");
    v2[path] = edited;
  }
  return {v1, v2};
}

bool has_temporary(const UpdateRig& rig, const FileSet& files) {
  for (const auto& [p, b] : files)
    if (rig.game.has(p + ".obrynupd")) return true;
  return false;
}

TEST(UpdateParallel, ManyFilesReportSteadilyAndCountEachFileOnce) {
  UpdateRig rig;
  auto [v1files, v2files] = two_versions(12);
  ASSERT_TRUE(rig.run(rig.publisher.publish("1.0", v1files)));
  auto v2 = rig.publisher.publish("2.0", v2files);
  auto got = rig.run(v2);
  ASSERT_TRUE(got) << got.error().display();
  rig.expect_installed(v2, v2files);
  EXPECT_EQ(got->updated, 12u);
  EXPECT_EQ(got->downloaded + got->reused, test::total_size(v2files));

  // Whatever order the files finish in, the page's counters never run backwards.
  std::uint64_t bytes = 0, files = 0;
  std::set<std::string> named;
  for (const auto& r : rig.reports) {
    if (r.phase != "downloading") continue;
    EXPECT_GE(r.bytes_done, bytes) << r.file;
    EXPECT_GE(r.files_done, files) << r.file;
    EXPECT_LE(r.bytes_done, r.bytes_total);
    bytes = r.bytes_done;
    files = r.files_done;
    named.insert(r.file);
  }
  EXPECT_EQ(named.size(), 12u);
  ASSERT_EQ(rig.count_phase("done"), 1u);
  EXPECT_EQ(rig.reports.back().files_done, 12u);
  EXPECT_EQ(rig.reports.back().reused, got->reused);
}

// Version 1.0 of eight archives installed, 2.0 published, and a first mirror that answers 500 to
// everything ahead of the rig's own.
class DeadFirstMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [v1files, v2] = two_versions(8);
    v2files = std::move(v2);
    ASSERT_TRUE(rig.run(rig.publisher.publish("1.0", v1files)));
    next = rig.publisher.publish("2.0", v2files);
    dead.fallback([](const test::RecordedRequest&) { return Answer::status_only(500); });
    rig.mirrors = net::make_mirror_list(std::vector<std::string>{dead.base_url(), rig.server.base_url()});
  }

  UpdateRig rig;
  FileSet v2files;
  Manifest next;
  test::LoopbackServer dead;
};

TEST_F(DeadFirstMirror, IsTriedOnceForTheWholeRun) {
  std::vector<std::string> lines;
  rig.mirrors.logger = [&](const std::string& line) { lines.push_back(line); };

  auto got = rig.run(next);
  ASSERT_TRUE(got) << got.error().display();
  rig.expect_installed(next, v2files);
  EXPECT_EQ(test::blob_requests(dead).size(), 1u);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find("fail") == 0; }),
            1);
  EXPECT_EQ(rig.mirrors.current, 1u);
  EXPECT_TRUE(rig.mirrors.failed.at(0));
}

// With every mirror failing, the threads waiting for the first range to come through do not go
// round the mirrors again once one thread has found them all failing: each mirror is asked once,
// and the failure answered is the first mirror's, with the other one counted.
TEST_F(DeadFirstMirror, WhenTheNextFailsTooEachIsAskedOnceAndTheFirstDecides) {
  for (const auto& f : next.files) rig.server.route("/blobs/" + hex_lower(f.sha256), Answer::status_only(503));
  const std::size_t asked_before = test::blob_requests(rig.server).size();

  auto got = rig.run(next);
  ASSERT_FALSE(got);
  EXPECT_EQ(test::blob_requests(dead).size(), 1u);
  EXPECT_EQ(test::blob_requests(rig.server).size() - asked_before, 1u);
  EXPECT_EQ(got.error().facts.value("mirror", ""), net::mirror_host(dead.base_url())) << got.error().display();
  EXPECT_EQ(got.error().facts.value("tried", -1), 1) << got.error().display();
}

TEST(UpdateParallel, AFileChangedAfterTheCheckingIsCutAgain) {
  UpdateRig rig;
  auto v1 = rig.publisher.publish("1.0", test::update_v1());
  ASSERT_TRUE(rig.run(v1));
  FileSet v2files = test::update_v1();
  std::string& big = v2files["Obryn/data/big.sga"];
  big.replace(1u << 20, 8, "CHANGED!");
  auto v2 = rig.publisher.publish("2.0", v2files);

  // The checking has cut the installed file; before its download starts, something shifts
  // every byte of it, so the offsets the checking found are wrong.
  bool shifted = false;
  rig.on_report = [&](const ProgressRecord& r) {
    if (r.phase == "downloading" && r.file == "Obryn/data/big.sga" && !shifted) {
      shifted = true;
      test::write_file(rig.game / "Obryn/data/big.sga", "shift" + test::update_v1().at("Obryn/data/big.sga"));
    }
  };
  auto got = rig.run(v2);
  ASSERT_TRUE(shifted);
  ASSERT_TRUE(got) << got.error().display();
  rig.expect_installed(v2, v2files);
  EXPECT_GT(got->reused, 0u);
}

TEST(UpdateParallel, OneFailingFileStopsTheRunAndLeavesNoTemporaries) {
  UpdateRig rig;
  auto [v1files, v2files] = two_versions(10);
  auto v1 = rig.publisher.publish("1.0", v1files);
  ASSERT_TRUE(rig.run(v1));
  const std::string state_before = test::read_file(state_path(rig.target()));
  auto v2 = rig.publisher.publish("2.0", v2files);
  rig.server.route("/blobs/" + hex_lower(v2.files[3].sha256), Answer::status_only(404));

  auto got = rig.run(v2);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, UpdateError::Kind::Network);
  EXPECT_EQ(rig.count_phase("done"), 0u);
  EXPECT_FALSE(has_temporary(rig, v2files));
  std::vector<std::string> written;
  for (const auto& f : v2.files) written.push_back(f.path);
  EXPECT_EQ(test::read_file(state_path(rig.target())), test::cut_record(state_before, written));
  for (const auto& [p, b] : v2files) {
    const std::string now = rig.game.read(p);
    EXPECT_TRUE(now == b || now == v1files.at(p)) << p;
  }
  EXPECT_EQ(rig.game.read(v2.files[3].path), v1files.at(v2.files[3].path));

  // The next run finishes the job.
  rig.server.route("/blobs/" + hex_lower(v2.files[3].sha256), Answer::ok(v2files.at(v2.files[3].path)));
  auto again = rig.run(v2);
  ASSERT_TRUE(again) << again.error().display();
  rig.expect_installed(v2, v2files);
}

}  // namespace
}  // namespace obryn
