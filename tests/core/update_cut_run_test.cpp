// A run cut after it placed some of a new version's files: whatever cut it, the next run to
// any version leaves exactly that version's files, no temporary and an exact record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "core/update/run.hpp"
#include "tests/support/update_child.hpp"
#include "tests/support/update_rig.hpp"
#include "tests/support/eventually.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::FileSet;
using test::noise;
using test::UpdateRig;

const FileSet kV1 = {
    {"Obryn.module", "[module]\nversion=1\n"},
    {"Obryn/a.dat", noise(5000, 1)},
};

// Adds a small and a large file; the run is cut once the small one is in place.
FileSet v2_files() {
  FileSet v2 = kV1;
  v2["Obryn.module"] = "[module]\nversion=2\n";
  v2["Obryn/new/n1.dat"] = noise(3000, 2);
  v2["Obryn/new/n2.dat"] = noise(600000, 3);
  return v2;
}

FileSet v3_files() {
  FileSet v3 = kV1;
  v3["Obryn.module"] = "[module]\nversion=3\n";
  v3["Obryn/b.dat"] = noise(4000, 4);
  return v3;
}

constexpr std::string_view kFirst = "Obryn/new/n1.dat";

// Every entry below the game folder but folders, with its contents' digest, outside the
// launcher's own folders (its record and blob cache).
std::map<std::string, std::string> game_files(const UpdateRig& rig) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(rig.game.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), rig.game.path()).generic_string();
    if (it->is_directory() && (rel == ".obryn_launcher" || rel == ".obryn_cache")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink() || !it->is_directory()) out[rel] = it->is_regular_file() ? hex_lower(sha256(rig.game.read(rel))) : "<other>";
  }
  return out;
}

// Every temporary of a rebuild or of a record write anywhere below the game folder.
std::vector<std::string> temporaries(const UpdateRig& rig) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(rig.game.path())) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".obrynupd") || name.starts_with("state.tmp")) out.push_back(name);
  }
  return out;
}

// Waits until the run has placed the small new file, so the cut falls between it and the next one
// whatever the run's threads do; the ceiling only ends a run that never places it.
void wait_for_first(const UpdateRig& rig) {
  test::eventually([&] { return rig.game.has(kFirst); }, 5min);
  ASSERT_TRUE(rig.game.has(kFirst));
}

// The run in a process of its own that kills itself once it has written into the large file's
// temporary (tests/core/update_child_main.cpp).
std::string run_killed(const UpdateRig& rig, const std::string& manifest) {
  return test::run_killed({OBRYN_UPDATE_CHILD, rig.game.path(), rig.server.base_url(), manifest, "n2.dat.obrynupd",
                           std::string(kFirst), ""});
}

enum class Cut { FailedFetch, Cancel, Killed };

TEST(UpdateCutRun, NextRunToAnyVersionLeavesExactlyItsFiles) {
  const std::vector<std::pair<Cut, std::string>> cuts = {
      {Cut::FailedFetch, "failed fetch"}, {Cut::Cancel, "cancel"}, {Cut::Killed, "killed between two files"}};
  const std::vector<std::pair<std::string, FileSet>> targets = {{"back to 1.0", kV1}, {"on to 3.0", v3_files()}};
  for (const auto& [cut, cut_name] : cuts) {
    for (const auto& [target_name, want] : targets) {
      SCOPED_TRACE(cut_name + ", " + target_name);
      UpdateRig rig;
      auto v1 = rig.publisher.publish("1.0", kV1);
      ASSERT_TRUE(rig.run(v1));
      auto v2 = rig.publisher.publish("2.0", v2_files());
      // The job loads each version through the manifest cache: the next run tells the files the
      // cut run placed (recorded with no digest yet) by it.
      rig.game.file(".obryn_cache/manifests/2.0.manifest", rig.publisher.manifest_bytes("2.0"));
      rig.game.file(".obryn_cache/manifests/2.0.manifest.sig", rig.publisher.signature("2.0"));
      const std::string version = target_name == "back to 1.0" ? "1.0" : "3.0";
      const Manifest to = version == "1.0" ? v1 : rig.publisher.publish("3.0", want);

      const std::string n2_blob = "/blobs/" + hex_lower(sha256(v2_files().at("Obryn/new/n2.dat")));
      if (cut == Cut::FailedFetch) rig.server.route(n2_blob, Answer::status_only(500));
      rig.before_sources = [&, cut](const PendingFile& p) {
        if (p.file.path != "Obryn/new/n2.dat") return;
        wait_for_first(rig);
        if (cut == Cut::Cancel) rig.mirrors.cancel->store(true);
      };
      if (cut == Cut::Killed) {
        ASSERT_EQ(run_killed(rig, rig.publisher.manifest_bytes("2.0")), "killed");
        ASSERT_TRUE(rig.game.has("Obryn/new/n2.dat.obrynupd"));
      } else {
        auto cut_run = rig.run(v2);
        ASSERT_FALSE(cut_run);
        EXPECT_EQ(cut_run.error().kind, cut == Cut::Cancel ? UpdateError::Kind::Cancelled : UpdateError::Kind::Network);
      }
      ASSERT_TRUE(rig.game.has(kFirst));
      rig.mirrors.cancel->store(false);
      rig.before_sources = {};

      auto got = rig.run(to);
      ASSERT_TRUE(got) << got.error().display();
      std::map<std::string, std::string> want_files;
      for (const auto& [p, b] : want) want_files[p] = hex_lower(sha256(b));
      EXPECT_EQ(game_files(rig), want_files);
      EXPECT_EQ(temporaries(rig), std::vector<std::string>{});
      rig.expect_installed(to, want);
    }
  }
}

// A player's tool, or a run cut at the wrong moment on another system, can leave any kind of
// entry at a temporary's name; a FIFO there is never opened, only removed.
TEST(UpdateCutRun, FifoAtATemporarysNameIsCleared) {
  UpdateRig rig;
  auto v1 = rig.publisher.publish("1.0", kV1);
  ASSERT_TRUE(rig.run(v1));
  ASSERT_EQ(::mkfifo((rig.game / "Obryn/a.dat.obrynupd").c_str(), 0644), 0);
  auto got = rig.run(v1);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_FALSE(rig.game.has("Obryn/a.dat.obrynupd"));
  rig.expect_installed(v1, kV1);
}

}  // namespace
}  // namespace obryn
