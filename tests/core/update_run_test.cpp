#include "core/update/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "core/update/delta.hpp"
#include "tests/support/faulty_disk.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::blob_requests;
using test::FileSet;
using test::LoopbackServer;
using test::noise;
using test::total_size;
using test::UpdateRig;
using Rig = UpdateRig;


TEST(UpdateRun, FreshInstallFetchesEverythingAndReports) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", test::update_v1());
  auto got = rig.run(m);
  ASSERT_TRUE(got) << got.error().display();
  rig.expect_installed(m, test::update_v1());
  EXPECT_EQ(*got, (UpdateSummary{4, 0, total_size(test::update_v1()), 0, 0, 0}));
  EXPECT_EQ(blob_requests(rig.server).size(), 4u);

  ASSERT_FALSE(rig.reports.empty());
  const auto& first = rig.reports.front();
  EXPECT_EQ(first.phase, "checking");
  EXPECT_EQ(first.files_total, 4u);
  EXPECT_EQ(first.bytes_total, total_size(test::update_v1()));
  EXPECT_EQ(first.mirror, net::mirror_host(rig.server.base_url()));
  EXPECT_EQ(rig.count_phase("checking"), 4u);
  const auto& done = rig.reports.back();
  EXPECT_EQ(done.phase, "done");
  EXPECT_EQ(done.files_done, 4u);
  EXPECT_EQ(done.files_total, 4u);
  EXPECT_EQ(done.bytes_done, done.bytes_total);
  EXPECT_EQ(done.downloaded, total_size(test::update_v1()));
  EXPECT_EQ(rig.count_phase("done"), 1u);
  // Every file ended before the run did: the last report names none.
  EXPECT_EQ(progress_json(done).substr(0, 41), R"({"phase":"done","file":"","files_done":4,)");
}

TEST(UpdateRun, NothingToDoReadsNothingAndFetchesNothing) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", test::update_v1());
  ASSERT_TRUE(rig.run(m));
  const std::string state_before = test::read_file(state_path(rig.target()));
  rig.server.clear_requests();
  auto got = rig.run(m);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, UpdateSummary{});
  EXPECT_EQ(rig.server.request_count(), 0u);
  EXPECT_EQ(rig.count_phase("checking"), 4u);
  EXPECT_EQ(rig.count_phase("downloading"), 0u);
  ASSERT_EQ(rig.count_phase("done"), 1u);
  EXPECT_EQ(rig.reports.back().files_total, 0u);
  EXPECT_EQ(rig.reports.back().bytes_total, 0u);
  EXPECT_EQ(test::read_file(state_path(rig.target())), state_before);
}

// The bytes of a manifest file's chunk that covers `offset`.
std::pair<std::uint64_t, std::uint64_t> chunk_around(const ManifestFile& f, std::uint64_t offset) {
  std::uint64_t at = 0;
  for (const auto& c : f.chunks) {
    if (offset < at + c.len) return {at, at + c.len};
    at += c.len;
  }
  return {at, at};
}

TEST(UpdateRun, DeltaFetchesOnlyTheChangedRanges) {
  struct Row {
    std::string name;
    std::vector<std::uint64_t> edits;  // offsets in big.sga where 8 bytes change
    std::size_t requests;              // range requests expected for big.sga
  };
  const std::vector<Row> rows = {
      {"one chunk in the middle", {1u << 20}, 1},
      {"two changes 256 KiB apart join", {600000, 600000 + 262144}, 1},
      {"two changes 1.2 MiB apart stay apart", {300000, 300000 + 1258291}, 2},
  };
  for (const auto& row : rows) {
    Rig rig;
    auto v1 = rig.publisher.publish("1.0", test::update_v1());
    ASSERT_TRUE(rig.run(v1));
    FileSet v2files = test::update_v1();
    std::string& big = v2files["Obryn/data/big.sga"];
    for (auto off : row.edits) big.replace(off, 8, "CHANGED!");
    auto v2 = rig.publisher.publish("2.0", v2files);
    rig.server.clear_requests();

    auto got = rig.run(v2);
    ASSERT_TRUE(got) << row.name << ": " << got.error().display();
    rig.expect_installed(v2, v2files);

    // Expected: the chunks around the edits (and everything between them when joined).
    const ManifestFile& f = v2.files[1];
    ASSERT_EQ(f.path, "Obryn/data/big.sga");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (auto off : row.edits) spans.push_back(chunk_around(f, off));
    if (row.requests == 1 && spans.size() == 2) spans = {{spans[0].first, spans[1].second}};
    std::vector<std::string> expected;
    std::uint64_t fetched = 0;
    for (auto [a, b] : spans) {
      expected.push_back("/blobs/" + hex_lower(f.sha256) + " bytes=" + std::to_string(a) + "-" + std::to_string(b - 1));
      fetched += b - a;
    }
    // An edit may also touch the chunk after it when it lies within 64 bytes of a cut: then
    // the fetch grows by that neighbour, never by anything else.
    auto requests = blob_requests(rig.server);
    ASSERT_EQ(requests.size(), row.requests) << row.name;
    if (got->downloaded == fetched) {
      EXPECT_EQ(requests, expected) << row.name;
    }
    EXPECT_LE(got->downloaded, fetched + 65536) << row.name;
    EXPECT_EQ(got->updated, 1u);
    EXPECT_EQ(got->reused, f.size - got->downloaded) << row.name;
    // The replaced version went to the blob cache.
    EXPECT_EQ(rig.game.read(".obryn_cache/" + hex_lower(v1.files[1].sha256)), test::update_v1().at("Obryn/data/big.sga"));
  }
}

TEST(UpdateRun, StaleFilesGoToTheCacheAndUnrecordedFilesStay) {
  Rig rig;
  auto v1 = rig.publisher.publish("1.0", test::update_v1());
  ASSERT_TRUE(rig.run(v1));
  rig.game.file("Obryn/user_notes.txt", "mine");
  FileSet v2files = test::update_v1();
  v2files.erase("Obryn/data/mid.sga");
  auto v2 = rig.publisher.publish("2.0", v2files);
  auto got = rig.run(v2);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->removed, 1u);
  EXPECT_FALSE(rig.game.has("Obryn/data/mid.sga"));
  EXPECT_EQ(rig.game.read("Obryn/user_notes.txt"), "mine");
  EXPECT_EQ(rig.game.read(".obryn_cache/" + hex_lower(v1.files[2].sha256)), test::update_v1().at("Obryn/data/mid.sga"));
  rig.expect_installed(v2, v2files);

  // Going back takes the file from the cache, not from the mirror.
  rig.server.clear_requests();
  got = rig.run(v1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from_cache, test::update_v1().at("Obryn/data/mid.sga").size());
  EXPECT_EQ(got->downloaded, 0u);
  EXPECT_TRUE(blob_requests(rig.server).empty());
  rig.expect_installed(v1, test::update_v1());
}

TEST(UpdateRun, TemporariesAKilledRunLeftGoAndNothingElse) {
  Rig rig;
  auto v1 = rig.publisher.publish("1.0", test::update_v1());
  ASSERT_TRUE(rig.run(v1));
  FileSet v2files = test::update_v1();
  v2files.erase("Obryn/data/mid.sga");
  auto v2 = rig.publisher.publish("2.0", v2files);

  const std::vector<std::string> leftovers = {
      ".obryn_launcher/state.tmp.0123456789abcdef",
      "Obryn/data/big.sga.obrynupd",         // a file of the manifest
      "Obryn/data/mid.sga.obrynupd",         // a file only the previous version had
      "Obryn/locale/english.ucs.obrynupd",
      "Obryn/data/big.sga.obrynold",         // a file a swap set aside
  };
  const std::vector<std::string> look_alikes = {
      ".obryn_launcher/state.tmp",
      ".obryn_launcher/state.tmp.0123456789ABCDEF",
      ".obryn_launcher/state.tmp.0123456789abcde",
      ".obryn_launcher/state.tmp.0123456789abcdef0",
      ".obryn_launcher/state.tmp.0123456789abcdef.bak",
      ".obryn_launcher/mystate.tmp.0123456789abcdef",
      ".obryn_launcher/component-tweaks.tmp.0123456789abcdef",  // another install's
      "Obryn/data/user.sga.obrynupd",                           // no file of ours is user.sga
      "Obryn/data/big.sga.obrynupd.bak",
      "Obryn/big.sga.obrynupd",
      "big.sga.obrynupd",
      "Obryn/data/big.sga.old",  // the player's own
      "Obryn/data/big.sga.bak",
  };
  for (const auto& rel : leftovers) rig.game.file(rel, "left behind");
  for (const auto& rel : look_alikes) rig.game.file(rel, "the player's " + rel);
  rig.game.folder(".obryn_launcher/state.tmp.1111111111111111/inside");
  const auto canary = rig.game.outside() / "canary";
  test::write_file(canary, "outside");
  rig.game.link(".obryn_launcher/state.tmp.2222222222222222", canary);
  rig.game.link("Obryn/Obryn.module.obrynupd", canary);

  auto got = rig.run(v2);
  ASSERT_TRUE(got) << got.error().display();
  rig.expect_installed(v2, v2files);
  for (const auto& rel : leftovers) EXPECT_FALSE(rig.game.has(rel)) << rel;
  for (const auto& rel : look_alikes) EXPECT_EQ(rig.game.read(rel), "the player's " + rel);
  EXPECT_TRUE(std::filesystem::is_directory(rig.game / ".obryn_launcher/state.tmp.1111111111111111/inside"));
  // Links under our names go themselves; what they point to stays.
  EXPECT_FALSE(rig.game.has(".obryn_launcher/state.tmp.2222222222222222"));
  EXPECT_FALSE(rig.game.has("Obryn/Obryn.module.obrynupd"));
  EXPECT_EQ(test::read_file(canary), "outside");

  // A linked state folder or game-file folder is never looked into.
  const auto elsewhere = rig.game.outside() / "elsewhere";
  test::write_file(elsewhere / "state.tmp.0123456789abcdef", "outside");
  test::write_file(elsewhere / "english.ucs.obrynupd", "outside");
  std::filesystem::rename(rig.game / ".obryn_launcher", rig.game.outside() / "state_folder");
  std::filesystem::rename(rig.game / "Obryn/locale", rig.game.outside() / "locale");
  rig.game.link(".obryn_launcher", elsewhere);
  rig.game.link("Obryn/locale", elsewhere);
  (void)rig.run(v2);  // fails: its state cannot be written through the link
  EXPECT_EQ(test::read_file(elsewhere / "state.tmp.0123456789abcdef"), "outside");
  EXPECT_EQ(test::read_file(elsewhere / "english.ucs.obrynupd"), "outside");
}

// The run's own record that cannot be read (cut short, or its open failing) is no record of
// nothing: the run fails naming it and writes nothing; once it reads, the next run completes.
TEST(UpdateRun, ARecordThatCannotBeReadFailsTheRunNamingIt) {
  Rig rig;
  auto v1 = rig.publisher.publish("1.0", test::update_v1());
  ASSERT_TRUE(rig.run(v1));
  FileSet v2files = test::update_v1();
  v2files["Obryn/data/new.sga"] = "new";
  auto v2 = rig.publisher.publish("2.0", v2files);
  const std::string record = ".obryn_launcher/state.json";
  const std::string whole = rig.game.read(record);

  test::FaultyDisk refusing;
  refusing.refuse = test::refuse_at(test::DiskCall::Open, [](const std::string& file) {
    return file.ends_with("/state.json") ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  const std::vector<std::pair<std::string, std::function<void()>>> faults = {
      {"cut short", [&] { rig.game.file(record, whole.substr(0, whole.size() / 2)); }},
      {"its open failing", [&] { rig.disk = &refusing; }},
  };
  for (const auto& [what, fault] : faults) {
    SCOPED_TRACE(what);
    fault();
    auto got = rig.run(v2);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find(record + ": cannot be read"), std::string::npos) << got.error().text;
    EXPECT_FALSE(rig.game.has("Obryn/data/new.sga"));
    rig.game.file(record, whole);
    rig.disk = &real_disk();
  }
  ASSERT_TRUE(rig.run(v2));
  rig.expect_installed(v2, v2files);
}

TEST(UpdateRun, DamageWithTheRecordedSizeAndTimeIsCaughtOnlyByRepair) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", test::update_v1());
  ASSERT_TRUE(rig.run(m));
  auto path = rig.game / "Obryn/data/mid.sga";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string damaged = test::update_v1().at("Obryn/data/mid.sga");
  damaged[1000] ^= 0x40;
  test::write_file(path, damaged);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  auto plain = rig.run(m);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->updated, 0u);
  EXPECT_EQ(rig.game.read("Obryn/data/mid.sga"), damaged);

  auto repaired = rig.run(m, /*repair=*/true);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->updated, 1u);
  EXPECT_GT(repaired->reused, 0u);  // most of the damaged file was still good
  rig.expect_installed(m, test::update_v1());
}

TEST(UpdateRun, AdoptionTakesLargeFilesBySizeAndSmallOnesByContents) {
  FileSet files = test::update_v1();
  files["Obryn/data/huge.sga"] = noise(9u << 20, 9);
  {
    // Present with the right sizes; the large one differs in contents but is taken by size,
    // the small one that differs is queued.
    Rig rig;
    auto m = rig.publisher.publish("1.0", files);
    FileSet on_disk = files;
    on_disk["Obryn/data/huge.sga"] = std::string(9u << 20, 'z');
    on_disk["Obryn/locale/english.ucs"] = noise(5000, 77);
    test::write_files(rig.game.path(), on_disk);
    ASSERT_TRUE(adopt_install(rig.target(), m, "stable"));
    State adopted = read_state_checked(rig.target()).value();
    EXPECT_EQ(adopted.files.size(), 4u);  // all but english.ucs
    std::filesystem::remove(state_path(rig.target()));

    auto got = rig.run(m);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->updated, 1u);
    EXPECT_EQ(rig.game.read("Obryn/locale/english.ucs"), files.at("Obryn/locale/english.ucs"));
    EXPECT_EQ(rig.game.read("Obryn/data/huge.sga"), on_disk.at("Obryn/data/huge.sga"));
  }
  {
    // The large file missing: nothing adopted, every file examined by its contents.
    Rig rig;
    auto m = rig.publisher.publish("1.0", files);
    FileSet on_disk = files;
    on_disk.erase("Obryn/data/huge.sga");
    test::write_files(rig.game.path(), on_disk);
    EXPECT_FALSE(adopt_install(rig.target(), m, "stable"));
    EXPECT_FALSE(std::filesystem::exists(state_path(rig.target())));
    auto got = rig.run(m);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->updated, 1u);
    rig.expect_installed(m, files);
  }
}

// Cancelled while checking, the run has written nothing; while downloading, its record names
// the files it was to write.
TEST(UpdateRun, CancelDuringCheckingAndDownloadingLeavesARecordOfWhatItMayHaveWritten) {
  for (std::string phase : {"checking", "downloading"}) {
    Rig rig;
    auto v1 = rig.publisher.publish("1.0", test::update_v1());
    ASSERT_TRUE(rig.run(v1));
    const std::string state_before = test::read_file(state_path(rig.target()));
    FileSet v2files;
    for (auto& [p, b] : test::update_v1()) v2files[p] = b + "v2";
    auto v2 = rig.publisher.publish("2.0", v2files);
    int seen = 0;
    rig.on_report = [&](const ProgressRecord& r) {
      if (r.phase == phase && ++seen == 2) rig.mirrors.cancel->store(true);
    };
    auto got = rig.run(v2);
    ASSERT_FALSE(got) << phase;
    EXPECT_EQ(got.error(), UpdateError::cancelled()) << phase;
    EXPECT_EQ(rig.count_phase("done"), 0u);
    std::vector<std::string> written;
    if (phase == "downloading")
      for (const auto& f : v2.files) written.push_back(f.path);
    EXPECT_EQ(test::read_file(state_path(rig.target())), test::cut_record(state_before, written)) << phase;
    for (const auto& [p, b] : test::update_v1()) {
      EXPECT_FALSE(rig.game.has(p + ".obrynupd")) << p;
      const std::string now = rig.game.read(p);
      EXPECT_TRUE(now == b || now == v2files.at(p)) << p;
    }
    // The next run completes and counts the files already replaced as up to date.
    rig.on_report = {};
    rig.mirrors.cancel->store(false);
    auto again = rig.run(v2);
    ASSERT_TRUE(again) << again.error().display();
    rig.expect_installed(v2, v2files);
  }
}

TEST(UpdateRun, AFolderInTheWayOfAFileIsNamedWithoutAskingAboutTheGame) {
  for (bool from_cache : {false, true}) {
    SCOPED_TRACE(from_cache ? "from the blob cache" : "from the mirrors");
    Rig rig;
    FileSet files = {{"Obryn/a.sga", noise(10000, 5)}};
    auto m = rig.publisher.publish("1.0", files);
    if (from_cache) rig.game.file(".obryn_cache/" + hex_lower(sha256(files.at("Obryn/a.sga"))), files.at("Obryn/a.sga"));
    // Something the rename cannot replace, and its aside name taken the same way.
    rig.game.file("Obryn/a.sga/inner", "x");
    rig.game.file("Obryn/a.sga.obrynold/inner", "y");
    auto got = rig.run(m);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(),
              "Disk: Obryn/a.sga: a folder stands where this file belongs and could not be moved aside to "
              "a.sga.obrynold (Directory not empty). Move that folder out of the game folder, then run the update "
              "again.");
    // A failed swap of a file from the cache keeps its temporary, as for any refused rename.
    EXPECT_EQ(rig.game.has("Obryn/a.sga.obrynupd"), from_cache);
    EXPECT_EQ(rig.game.read("Obryn/a.sga/inner"), "x");
    EXPECT_EQ(rig.game.read("Obryn/a.sga.obrynold/inner"), "y");
  }
}

TEST(UpdateRun, MirrorFailureStillPrunesTheCache) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", test::update_v1());
  rig.game.file(".obryn_cache/" + std::string(64, 'a'), "an old blob");
  rig.server.route("/blobs/" + hex_lower(m.files[0].sha256), Answer::status_only(500));
  auto got = rig.run(m, false, {}, /*cache_limit=*/0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, UpdateError::Kind::Network);
  EXPECT_FALSE(rig.game.has(".obryn_cache/" + std::string(64, 'a')));
}

TEST(UpdateRun, LanSourceIsVerifiedBeforeUse) {
  for (bool honest : {true, false}) {
    Rig rig;
    auto m = rig.publisher.publish("1.0", test::update_v1());
    std::vector<std::string> asked;
    LanSource lan = [&](const PendingFile& p, const std::filesystem::path& temp, const std::atomic<bool>*,
                        const CopyProgress&) {
      asked.push_back(p.file.path);
      test::write_file(temp, honest ? test::update_v1().at(p.file.path) : std::string(p.file.size, 'x'));
      return true;
    };
    auto got = rig.run(m, false, lan);
    ASSERT_TRUE(got);
    // Only files of 256 KiB or more are asked of peers.
    EXPECT_EQ(asked, (std::vector<std::string>{"Obryn/data/big.sga", "Obryn/data/mid.sga"}));
    const std::uint64_t lan_bytes = test::update_v1().at("Obryn/data/big.sga").size() + test::update_v1().at("Obryn/data/mid.sga").size();
    EXPECT_EQ(got->from_lan, honest ? lan_bytes : 0u);
    EXPECT_EQ(got->downloaded, honest ? total_size(test::update_v1()) - lan_bytes : total_size(test::update_v1()));
    rig.expect_installed(m, test::update_v1());
  }
}

// A large file moves the bar while it comes in, not only once it is in place, whichever
// source gives it; what comes from the mirrors moves the downloaded count with it.
TEST(UpdateRun, ALargeFileReportsItsBytesWhileTheyCome) {
  const std::string big = test::update_v1().at("Obryn/data/big.sga");
  const FileSet one = {{"Obryn/data/big.sga", big}};
  enum class From { Mirror, Cache, Lan };
  struct Row {
    const char* name;
    From from;
  };
  const std::vector<Row> rows = {{"mirror", From::Mirror}, {"blob cache", From::Cache}, {"LAN peer", From::Lan}};
  for (const Row& row : rows) {
    Rig rig;
    auto m = rig.publisher.publish("1.0", one);
    if (row.from == From::Cache) rig.game.file(".obryn_cache/" + hex_lower(m.files[0].sha256), big);
    LanSource lan;
    if (row.from == From::Lan) {
      lan = [&](const PendingFile&, const std::filesystem::path& temp, const std::atomic<bool>*,
                const CopyProgress& received) {
        test::write_file(temp, big.substr(0, big.size() / 2));
        received(big.size() / 2);
        test::write_file(temp, big);
        received(big.size());
        return true;
      };
    }
    auto got = rig.run(m, false, lan);
    ASSERT_TRUE(got) << row.name << ": " << got.error().display();
    rig.expect_installed(m, one);

    bool inside = false, downloaded_inside = false;
    std::uint64_t last = 0;
    for (const auto& r : rig.reports) {
      if (r.phase != "downloading") continue;
      EXPECT_GE(r.bytes_done, last) << row.name << ": the bar ran back";
      last = r.bytes_done;
      inside |= r.bytes_done > 0 && r.bytes_done < big.size();
      downloaded_inside |= r.downloaded > 0 && r.downloaded < big.size();
    }
    EXPECT_TRUE(inside) << row.name;
    EXPECT_EQ(downloaded_inside, row.from == From::Mirror) << row.name;
  }
}

// Runs the update in a process of its own; answers its outcome text ("ok" or the error's
// display text), or "killed" when `kill_after` (counted from the start of the run) ended it
// first. `ran_for` receives the time from the start of the run to its end.
std::string run_in_child(const InstallTarget& target, const std::string& base, const std::string& manifest,
                         std::optional<rlim_t> file_size_limit = {},
                         std::optional<std::chrono::microseconds> kill_after = {},
                         std::chrono::microseconds* ran_for = nullptr) {
  test::TempDir dir;
  test::write_file(dir / "manifest", manifest);
  std::vector<std::string> args = {OBRYN_UPDATE_CHILD, target.game_folder.string(), base, (dir / "manifest").string()};
  if (file_size_limit) args.push_back(std::to_string(*file_size_limit));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while (text.find("started\n") == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<std::size_t>(n));
  const auto started = std::chrono::steady_clock::now();
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (ran_for)
    *ran_for = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed";
  if (auto at = text.find("started\n"); at != std::string::npos) text.erase(0, at + 8);
  return text;
}

// The kernel's own refusal, met by the real disk in a process whose files may not grow: the
// other disk failures (ENOSPC, EIO, a refused rename) are shown with a fake in
// update_disk_test.cpp.
TEST(UpdateRun, FullDiskFailsTheRunAndKeepsTheInstalledFiles) {
  Rig rig;
  auto v1 = rig.publisher.publish("1.0", test::update_v1());
  ASSERT_TRUE(rig.run(v1));
  FileSet v2files = test::update_v1();
  v2files["Obryn/data/new.sga"] = noise(400000, 11);
  auto v2 = rig.publisher.publish("2.0", v2files);
  const std::string state_before = test::read_file(state_path(rig.target()));
  auto text = run_in_child(rig.target(), rig.server.base_url(), rig.publisher.manifest_bytes("2.0"), 200000);
  EXPECT_EQ(text, "Disk: Obryn/data/new.sga: File too large");
  EXPECT_FALSE(rig.game.has("Obryn/data/new.sga.obrynupd"));
  EXPECT_FALSE(rig.game.has("Obryn/data/new.sga"));
  EXPECT_EQ(test::read_file(state_path(rig.target())), test::cut_record(state_before, {"Obryn/data/new.sga"}));
  for (const auto& [p, b] : test::update_v1()) EXPECT_EQ(rig.game.read(p), b) << p;
}

TEST(UpdateRun, KilledRunsConvergeWithoutLosingOrPlacingUnverifiedFiles) {
  Rig rig;
  FileSet v1files = test::update_v1();
  v1files["Obryn/data/old_only.sga"] = noise(70000, 21);
  auto v1 = rig.publisher.publish("1.0", v1files);
  FileSet v2files;
  for (const auto& [p, b] : test::update_v1()) v2files[p] = b.substr(0, b.size() / 2) + "v2" + b.substr(b.size() / 2);
  v2files["Obryn/data/new_only.sga"] = noise(90000, 22);
  auto v2 = rig.publisher.publish("2.0", v2files);
  // Slow blob answers spread the run out so that kills land in every phase.
  rig.server.fallback([&](const test::RecordedRequest&) { return Answer::status_only(404); });
  for (const auto& f : v2.files) {
    const std::string body = v2files.at(f.path);
    rig.server.route("/blobs/" + hex_lower(f.sha256), [body](const test::RecordedRequest&) {
      return Answer::ok(body).after(15ms);
    });
  }

  // How long a whole run takes here, so that the kills fall inside it.
  test::write_files(rig.game.path(), v1files);
  ASSERT_TRUE(rig.run(v1));
  const std::string v2_bytes = rig.publisher.manifest_bytes("2.0");
  std::chrono::microseconds whole{};
  ASSERT_EQ(run_in_child(rig.target(), rig.server.base_url(), v2_bytes, {}, {}, &whole), "ok");

  std::mt19937 random(12345);
  // Kills fall in the first half of a measured run; a busy machine can still let a run finish
  // first, so rounds go on until enough kills have landed inside runs.
  int killed = 0;
  for (int round = 0; round < 40 && killed < 8; ++round) {
    test::write_files(rig.game.path(), v1files);
    std::filesystem::remove_all(rig.game / ".obryn_cache");
    ASSERT_TRUE(rig.run(v1));
    const auto kill_at = std::chrono::microseconds(std::uniform_int_distribution<long>(0, whole.count() / 2)(random));
    auto text = run_in_child(rig.target(), rig.server.base_url(), v2_bytes, {}, kill_at);
    ASSERT_TRUE(text == "killed" || text == "ok") << text;
    killed += text == "killed";

    // Nothing unverified in place: every file is wholly one version or (new files) absent.
    for (const auto& [p, b] : v2files) {
      if (!rig.game.has(p)) {
        EXPECT_FALSE(v1files.contains(p)) << p << " lost in round " << round;
        continue;
      }
      const std::string now = rig.game.read(p);
      EXPECT_TRUE(now == b || (v1files.contains(p) && now == v1files.at(p))) << p << " round " << round;
    }
    // The file only the old version had is either still there or kept in the cache.
    const std::string old_only = v1files.at("Obryn/data/old_only.sga");
    EXPECT_TRUE((rig.game.has("Obryn/data/old_only.sga") && rig.game.read("Obryn/data/old_only.sga") == old_only) ||
                rig.game.read(".obryn_cache/" + hex_lower(sha256(old_only))) == old_only)
        << "round " << round;

    auto again = rig.run(v2);
    ASSERT_TRUE(again) << again.error().display();
    rig.expect_installed(v2, v2files);
    EXPECT_FALSE(rig.game.has("Obryn/data/old_only.sga"));
    // Whatever temporary the killed run had open is gone after the next one.
    for (const auto& e : std::filesystem::recursive_directory_iterator(rig.game.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".obrynupd") || name.starts_with("state.tmp")) << e.path() << " round " << round;
    }
  }
  EXPECT_GE(killed, 8);  // the kills must land inside runs, not after them
}

}  // namespace
}  // namespace obryn
