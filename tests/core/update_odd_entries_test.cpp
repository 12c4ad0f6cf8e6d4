// Whatever the player (or a tool) leaves at a game file's place that is not a regular file: a
// FIFO would hold a plain open until a writer comes, a link to /dev/zero never ends, a link out
// of the game folder would let its target pass for the file. The run must never read such an
// entry, must end, and must leave the right regular file in its place; a link is replaced
// itself and nothing outside the game folder changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "core/update/run.hpp"
#include "core/update/swap.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::FileSet;
using test::noise;
using test::UpdateRig;

const FileSet& odd_v1() {
  static const FileSet files = {
      {"Obryn/Obryn.module", "[module]\nname=Obryn\n"},
      {"Obryn/a.dat", noise(300000, 1)},
      // Empty: an unrecorded install hashes whatever has the manifest's size, and a FIFO or a
      // device reports 0.
      {"Obryn/user.cfg", ""},
  };
  return files;
}

FileSet odd_v2() {
  FileSet v2 = odd_v1();
  v2["Obryn/a.dat"] = noise(300000, 2);
  return v2;
}

void make_socket(const fs::path& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(s);
}

struct Entry {
  std::string name;
  // Puts the entry at `rel`; `right` is what the file should hold when the run is done.
  std::function<void(const test::GameFolder&, const std::string& rel, const std::string& right)> plant;
};

const std::vector<Entry> kEntries = {
    {"FIFO", [](const auto& g, const auto& rel, const auto&) { ASSERT_EQ(::mkfifo((g / rel).c_str(), 0644), 0); }},
    {"link to /dev/zero", [](const auto& g, const auto& rel, const auto&) { g.link(rel, "/dev/zero"); }},
    {"link to the right contents outside",
     [](const auto& g, const auto& rel, const auto& right) {
       test::write_file(g.outside() / "kept-elsewhere", right);
       g.link(rel, g.outside() / "kept-elsewhere");
     }},
    {"socket", [](const auto& g, const auto& rel, const auto&) { make_socket(g / rel); }},
    {"folder holding the player's file",
     [](const auto& g, const auto& rel, const auto&) { g.file(rel + "/notes.txt", "the player's"); }},
};

struct Mode {
  std::string name;
  std::string rel;  // where the entry goes
  // Installs what the mode starts from and plants the entry; answers the manifest to run.
  std::function<Manifest(UpdateRig&, const Entry&, const std::string& rel)> prepare;
  bool repair = false;
  FileSet want;
};

void plant_at(const UpdateRig& rig, const Entry& entry, const std::string& rel, const std::string& right) {
  fs::remove(rig.game / rel);
  entry.plant(rig.game, rel, right);
}

const std::vector<Mode> kModes = {
    {"update", "Obryn/a.dat",
     [](UpdateRig& rig, const Entry& entry, const std::string& rel) {
       EXPECT_TRUE(rig.run(rig.publisher.publish("1.0", odd_v1())));
       plant_at(rig, entry, rel, odd_v2().at(rel));
       return rig.publisher.publish("2.0", odd_v2());
     },
     false, odd_v2()},
    // The right file waits in the blob cache, so the cache's swap meets the entry (an update
    // fetches and meets it in the delta download's swap).
    {"repair", "Obryn/a.dat",
     [](UpdateRig& rig, const Entry& entry, const std::string& rel) {
       auto m = rig.publisher.publish("1.0", odd_v1());
       EXPECT_TRUE(rig.run(m));
       plant_at(rig, entry, rel, odd_v1().at(rel));
       rig.game.file(".obryn_cache/" + hex_lower(sha256(odd_v1().at(rel))), odd_v1().at(rel));
       return m;
     },
     true, odd_v1()},
    {"unrecorded install", "Obryn/user.cfg",
     [](UpdateRig& rig, const Entry& entry, const std::string& rel) {
       test::write_files(rig.game.path(), odd_v1());
       plant_at(rig, entry, rel, odd_v1().at(rel));
       return rig.publisher.publish("1.0", odd_v1());
     },
     false, odd_v1()},
};

TEST(UpdateOddEntries, EntryAtAFilesPlaceIsReplacedUnread) {
  for (const auto& mode : kModes) {
    for (const auto& entry : kEntries) {
      SCOPED_TRACE(mode.name + ", " + entry.name);
      UpdateRig rig;
      const Manifest m = mode.prepare(rig, entry, mode.rel);
      const auto outside = rig.game.outside_snapshot();

      auto got = rig.run(m, mode.repair);
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rig.game / mode.rel)));
      if (mode.repair) {
        EXPECT_EQ(got->from_cache, mode.want.at(mode.rel).size());
      }
      rig.expect_installed(m, mode.want);
      EXPECT_EQ(rig.game.outside_snapshot(), outside);
      // A folder is moved aside whole, never emptied.
      if (entry.name.starts_with("folder")) {
        EXPECT_EQ(rig.game.read(aside_name_for(mode.rel) + "/notes.txt"), "the player's");
      }
    }
  }
}

// Bytes this process has asked the kernel to read so far, every thread together.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST(UpdateOddEntries, CancelStopsTheReadingOfALargeFileAtOnce) {
  // A damaged large file: a repair hashes it in the checking and cuts it into chunks again for
  // its delta download. Sparse, so it costs no disk.
  constexpr std::uint64_t kLarge = 512u << 20;
  for (const std::string phase : {"checking", "downloading"}) {
    SCOPED_TRACE(phase);
    UpdateRig rig;
    auto m = rig.publisher.publish("1.0", odd_v1());
    ASSERT_TRUE(rig.run(m));
    {
      int fd = ::open((rig.game / "Obryn/a.dat").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLarge)), 0);
      ::close(fd);
    }
    std::uint64_t read_at_cancel = 0;
    rig.on_report = [&](const ProgressRecord& r) {
      if (r.phase == phase && r.file == "Obryn/a.dat" && !rig.mirrors.cancel->load()) {
        read_at_cancel = bytes_read_so_far();
        rig.mirrors.cancel->store(true);
      }
    };
    auto got = rig.run(m, true);
    const std::uint64_t read_after = bytes_read_so_far() - read_at_cancel;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), UpdateError::cancelled());
    ASSERT_TRUE(rig.mirrors.cancel->load());
    EXPECT_LT(read_after, kLarge / 4);
    EXPECT_EQ(fs::file_size(rig.game / "Obryn/a.dat"), kLarge);
    EXPECT_FALSE(rig.game.has("Obryn/a.dat.obrynupd"));
  }
}

}  // namespace
}  // namespace obryn
