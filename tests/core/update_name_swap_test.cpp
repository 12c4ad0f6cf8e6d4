// Another process replacing a name the run has already checked, at each moment of a file's
// rebuild: the temporary's name or the file's own name comes to hold a link to an outside
// file, a second name of an outside file or a FIFO, or the game folder's path comes to lead
// elsewhere. Nothing outside may gain a name or change, and a run that reports success must
// have put exactly the release where the game finds it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <set>

#include "core/update/run.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::DiskMoment;
using test::FileSet;
using test::noise;
using Rig = test::UpdateRig;

using test::kSubFile;
const std::string kTemp = "a.dat.obrynupd";

FileSet digests_of(const FileSet& files) {
  FileSet out;
  for (const auto& [path, bytes] : files) out[path] = hex_lower(sha256(bytes));
  return out;
}

enum class Source { Cache, Lan, Mirrors };
// The moments of one file's rebuild, and which name is replaced then.
enum class Moment { BeforeSources, FirstWrite, BeforeRename, AfterRename, CacheLink };
enum class Replacement { LinkToOutside, HardLinkOfOutside, Fifo, GameFolderLinked };

struct Outside {
  fs::path file;
  std::string bytes;
  timespec mtime{};
  nlink_t links = 0;  // after the replacement: what it may have at most afterwards
};

struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Puts the replacement at `name` (below the game folder), or moves the game folder away and
// leaves a link to the outside folder at its path.
void replace(Rig& rig, Replacement how, const fs::path& name, Outside& outside) {
  if (how == Replacement::GameFolderLinked) {
    fs::rename(rig.game.path(), rig.game.path().parent_path() / "moved");
    fs::create_directory_symlink(rig.game.outside(), rig.game.path());
  } else {
    fs::remove(name);
    if (how == Replacement::LinkToOutside) fs::create_symlink(outside.file, name);
    if (how == Replacement::HardLinkOfOutside) fs::create_hard_link(outside.file, name);
    if (how == Replacement::Fifo) {
      ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
    }
  }
  outside.links = lstat_of(outside.file).st_nlink;
}

// The regular files below `root` that are not the launcher's own, with the digests of their
// contents; a link or anything else that is no file shows as such.
FileSet tree_of(const fs::path& root) {
  FileSet out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (rel == ".obryn_cache" || rel == ".obryn_launcher") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      out[rel] = "<link>";
    else if (it->is_regular_file())
      out[rel] = hex_lower(sha256(test::read_file(it->path())));
    else if (!it->is_directory())
      out[rel] = "<other>";
  }
  return out;
}

std::set<ino_t> inode_numbers_below(const fs::path& root) {
  std::set<ino_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(lstat_of(e.path()).st_ino);
  return out;
}

TEST(UpdateNameSwap, ANameReplacedAfterItsCheckNeverReachesOutsideNorPassesForTheRelease) {
  const std::vector<std::pair<Source, const char*>> sources = {
      {Source::Cache, "blob cache"}, {Source::Lan, "LAN peer"}, {Source::Mirrors, "delta from the mirrors"}};
  const std::vector<std::pair<Moment, const char*>> moments = {
      {Moment::BeforeSources, "before the sources"},     {Moment::FirstWrite, "at the temporary's first write"},
      {Moment::BeforeRename, "before the rename"},       {Moment::AfterRename, "after the rename"},
      {Moment::CacheLink, "at the old file's cache link"}};
  const std::vector<std::pair<Replacement, const char*>> replacements = {
      {Replacement::LinkToOutside, "a link to an outside file"},
      {Replacement::HardLinkOfOutside, "a second name of an outside file"},
      {Replacement::Fifo, "a FIFO"},
      {Replacement::GameFolderLinked, "the game folder swapped for a link"}};
  const FileSet v2 = test::sub_folder_v2();
  for (const auto& [source, source_name] : sources) {
    for (const auto& [moment, moment_name] : moments) {
      for (const auto& [how, how_name] : replacements) {
        SCOPED_TRACE(std::string(source_name) + " / " + moment_name + " / " + how_name);
        Rig rig;
        test::FaultyDisk disk;
        rig.disk = &disk;
        ASSERT_TRUE(rig.run(rig.publisher.publish("1.0", test::sub_folder_v1())));
        const Manifest m = rig.publisher.publish("2.0", v2);
        if (source == Source::Cache) rig.game.file(".obryn_cache/" + hex_lower(sha256(v2.at(kSubFile))), v2.at(kSubFile));

        Outside outside{rig.game.outside() / "outside.dat", "the outside file's bytes"};
        test::write_file(outside.file, outside.bytes);
        test::write_file(rig.game.outside() / kSubFile, "the outside folder's own a.dat");
        const timespec long_ago{1000000, 0};
        const timespec times[2] = {long_ago, long_ago};
        ASSERT_EQ(::utimensat(AT_FDCWD, outside.file.c_str(), times, 0), 0);
        outside.mtime = lstat_of(outside.file).st_mtim;
        const auto outside_before = rig.game.outside_snapshot();

        // The file's folder as the run found it; the hook acts once, at the row's moment.
        const fs::path real = rig.game.path();
        bool done = false;
        auto act = [&](const std::string& name) {
          if (done) return;
          done = true;
          replace(rig, how, real / "Obryn/sub" / name, outside);
        };
        if (moment == Moment::BeforeSources)
          rig.before_sources = [&](const PendingFile& p) {
            if (p.file.path == kSubFile) act("a.dat");
          };
        disk.at_moment = [&](DiskMoment at, const std::string& name) {
          if (moment == Moment::FirstWrite && at == DiskMoment::Write) act(kTemp);
          if (moment == Moment::BeforeRename && at == DiskMoment::BeforeRename && name == kTemp) act(kTemp);
          if (moment == Moment::AfterRename && at == DiskMoment::AfterRename && name == "a.dat") act("a.dat");
          if (moment == Moment::CacheLink && at == DiskMoment::Link) act("a.dat");
        };
        LanSource lan;
        if (source == Source::Lan) {
          lan = [&](const PendingFile& p, const fs::path& temp, const std::atomic<bool>*, const CopyProgress&) {
            test::write_file(temp, v2.at(p.file.path));
            if (moment == Moment::FirstWrite) act(kTemp);
            return true;
          };
        }
        auto got = rig.run(m, false, lan);
        ASSERT_TRUE(done) << "the moment never came";
        // Where the real folder went, should the game folder have been swapped.
        const fs::path installed =
            how == Replacement::GameFolderLinked ? rig.game.path().parent_path() / "moved" : rig.game.path();

        if (!got && how != Replacement::GameFolderLinked) {
          EXPECT_EQ(got.error().display(), "Disk: " + kSubFile +
                                               " was replaced while the update was putting it in place, so the "
                                               "update stopped. Run the update again.");
          // What the stopped run left vouches for nothing: the next run puts the release there.
          disk.at_moment = nullptr;
          rig.before_sources = nullptr;
          ASSERT_TRUE(rig.run(m, false, lan)) << "the run after it";
          rig.expect_installed(m, v2);
        } else if (!got) {
          EXPECT_EQ(got.error().display(), "Disk: " + rig.game.path().string() +
                                               " was moved or replaced while the update was writing to it, so the "
                                               "update stopped. Run the update again.");
        } else {
          EXPECT_EQ(tree_of(rig.game.path()), digests_of(v2)) << "success without the release where the game finds it";
        }

        EXPECT_EQ(test::read_file(outside.file), outside.bytes);
        const struct stat now = lstat_of(outside.file);
        EXPECT_LE(now.st_nlink, outside.links) << "an outside file gained a name";
        EXPECT_EQ(now.st_mtim.tv_sec, outside.mtime.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, outside.mtime.tv_nsec);
        const fs::path cache = installed / ".obryn_cache";
        if (fs::exists(cache)) {
          EXPECT_FALSE(inode_numbers_below(cache).contains(now.st_ino)) << "the cache shares it";
        }
        EXPECT_EQ(rig.game.outside_snapshot(), outside_before);
      }
    }
  }
}

}  // namespace
}  // namespace obryn
