#include "core/update/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>

#include "core/update/delta.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/publisher.hpp"

namespace obryn {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FileSet;
using test::LoopbackServer;

// Incompressible bytes, so the chunker cuts where the content says.
using test::noise;

const FileSet kV1 = {
    {"Obryn/Obryn.module", "[module]\nname=Obryn\n"},
    {"Obryn/data/big.sga", noise(2u << 20, 1)},
    {"Obryn/data/mid.sga", noise(300000, 2)},
    {"Obryn/locale/english.ucs", noise(5000, 3)},
};

std::vector<std::string> blob_requests(const LoopbackServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    if (r.path.starts_with("/blobs/")) out.push_back(r.path + " " + r.range().value_or("whole"));
  return out;
}

struct Rig {
  LoopbackServer server;
  test::Publisher publisher{server};
  test::GameFolder game;
  net::MirrorList mirrors = net::make_mirror_list(std::vector<std::string>{server.base_url()});
  std::vector<ProgressRecord> reports;
  std::function<void(const ProgressRecord&)> on_report;

  InstallTarget target() const { return game_target(game.path()); }

  std::expected<UpdateSummary, UpdateError> run(const Manifest& m, bool repair = false, const LanSource& lan = {},
                                                std::uint64_t cache_limit = kDefaultCacheLimit) {
    reports.clear();
    UpdateOptions options{"stable", cache_limit, repair};
    return run_update(target(), mirrors, m, options,
                      [&](const ProgressRecord& r) {
                        reports.push_back(r);
                        if (on_report) on_report(r);
                      },
                      lan);
  }

  // Every file in place with its contents, recorded with its digest and its current size and time.
  void expect_installed(const Manifest& m, const FileSet& files) const {
    State state = read_state(target());
    EXPECT_EQ(state.version, m.version);
    EXPECT_EQ(state.channel, "stable");
    ASSERT_EQ(state.files.size(), files.size());
    std::size_t i = 0;
    for (const auto& [path, bytes] : files) {
      EXPECT_EQ(game.read(path), bytes) << path;
      const auto& rec = state.files[i++];
      EXPECT_EQ(rec.path, path);
      EXPECT_EQ(rec.sha, hex_lower(sha256(bytes)));
      auto meta = file_size_mtime(game / path);
      ASSERT_TRUE(meta);
      EXPECT_EQ(rec.size, meta->size);
      EXPECT_EQ(rec.mtime, meta->mtime);
      EXPECT_FALSE(game.has(path + ".obrynupd"));
    }
  }

  std::size_t count_phase(std::string_view phase) const {
    return static_cast<std::size_t>(
        std::count_if(reports.begin(), reports.end(), [&](const ProgressRecord& r) { return r.phase == phase; }));
  }
};

std::uint64_t total_size(const FileSet& files) {
  std::uint64_t n = 0;
  for (const auto& [p, b] : files) n += b.size();
  return n;
}

TEST(UpdateRun, FreshInstallFetchesEverythingAndReports) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", kV1);
  auto got = rig.run(m);
  ASSERT_TRUE(got) << got.error().display();
  rig.expect_installed(m, kV1);
  EXPECT_EQ(*got, (UpdateSummary{4, 0, total_size(kV1), 0, 0, 0}));
  EXPECT_EQ(blob_requests(rig.server).size(), 4u);

  ASSERT_FALSE(rig.reports.empty());
  const auto& first = rig.reports.front();
  EXPECT_EQ(first.phase, "checking");
  EXPECT_EQ(first.files_total, 4u);
  EXPECT_EQ(first.bytes_total, total_size(kV1));
  EXPECT_EQ(first.mirror, net::mirror_host(rig.server.base_url()));
  EXPECT_EQ(rig.count_phase("checking"), 4u);
  const auto& done = rig.reports.back();
  EXPECT_EQ(done.phase, "done");
  EXPECT_EQ(done.files_done, 4u);
  EXPECT_EQ(done.files_total, 4u);
  EXPECT_EQ(done.bytes_done, done.bytes_total);
  EXPECT_EQ(done.downloaded, total_size(kV1));
  EXPECT_EQ(rig.count_phase("done"), 1u);
  EXPECT_EQ(progress_json(done).substr(0, 40), R"({"phase":"done","file":"Obryn/locale/eng)");
}

TEST(UpdateRun, NothingToDoReadsNothingAndFetchesNothing) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", kV1);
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
    auto v1 = rig.publisher.publish("1.0", kV1);
    ASSERT_TRUE(rig.run(v1));
    FileSet v2files = kV1;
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
    if (got->downloaded == fetched) EXPECT_EQ(requests, expected) << row.name;
    EXPECT_LE(got->downloaded, fetched + 65536) << row.name;
    EXPECT_EQ(got->updated, 1u);
    EXPECT_EQ(got->reused, f.size - got->downloaded) << row.name;
    // The replaced version went to the blob cache.
    EXPECT_EQ(rig.game.read(".obryn_cache/" + hex_lower(v1.files[1].sha256)), kV1.at("Obryn/data/big.sga"));
  }
}

TEST(UpdateRun, StaleFilesGoToTheCacheAndUnrecordedFilesStay) {
  Rig rig;
  auto v1 = rig.publisher.publish("1.0", kV1);
  ASSERT_TRUE(rig.run(v1));
  rig.game.file("Obryn/user_notes.txt", "mine");
  FileSet v2files = kV1;
  v2files.erase("Obryn/data/mid.sga");
  auto v2 = rig.publisher.publish("2.0", v2files);
  auto got = rig.run(v2);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->removed, 1u);
  EXPECT_FALSE(rig.game.has("Obryn/data/mid.sga"));
  EXPECT_EQ(rig.game.read("Obryn/user_notes.txt"), "mine");
  EXPECT_EQ(rig.game.read(".obryn_cache/" + hex_lower(v1.files[2].sha256)), kV1.at("Obryn/data/mid.sga"));
  rig.expect_installed(v2, v2files);

  // Going back takes the file from the cache, not from the mirror.
  rig.server.clear_requests();
  got = rig.run(v1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from_cache, kV1.at("Obryn/data/mid.sga").size());
  EXPECT_EQ(got->downloaded, 0u);
  EXPECT_TRUE(blob_requests(rig.server).empty());
  rig.expect_installed(v1, kV1);
}

TEST(UpdateRun, DamageWithTheRecordedSizeAndTimeIsCaughtOnlyByRepair) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", kV1);
  ASSERT_TRUE(rig.run(m));
  auto path = rig.game / "Obryn/data/mid.sga";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string damaged = kV1.at("Obryn/data/mid.sga");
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
  rig.expect_installed(m, kV1);
}

TEST(UpdateRun, AdoptionTakesLargeFilesBySizeAndSmallOnesByContents) {
  FileSet files = kV1;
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
    State adopted = read_state(rig.target());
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

TEST(UpdateRun, CancelDuringCheckingAndDownloadingLeavesTheStateAlone) {
  for (std::string phase : {"checking", "downloading"}) {
    Rig rig;
    auto v1 = rig.publisher.publish("1.0", kV1);
    ASSERT_TRUE(rig.run(v1));
    const std::string state_before = test::read_file(state_path(rig.target()));
    FileSet v2files;
    for (auto& [p, b] : kV1) v2files[p] = b + "v2";
    auto v2 = rig.publisher.publish("2.0", v2files);
    int seen = 0;
    rig.on_report = [&](const ProgressRecord& r) {
      if (r.phase == phase && ++seen == 2) rig.mirrors.cancel->store(true);
    };
    auto got = rig.run(v2);
    ASSERT_FALSE(got) << phase;
    EXPECT_EQ(got.error(), UpdateError::cancelled()) << phase;
    EXPECT_EQ(rig.count_phase("done"), 0u);
    EXPECT_EQ(test::read_file(state_path(rig.target())), state_before) << phase;
    for (const auto& [p, b] : kV1) {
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

TEST(UpdateRun, FailedSwapIsADiskErrorAndLeavesNoTemporary) {
  Rig rig;
  FileSet files = {{"Obryn/a.sga", noise(10000, 5)}};
  auto m = rig.publisher.publish("1.0", files);
  // Something the rename cannot replace, and its aside name taken the same way.
  rig.game.file("Obryn/a.sga/inner", "x");
  rig.game.file("Obryn/a.sga.old/inner", "y");
  auto got = rig.run(m);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "Disk: Obryn/a.sga: Is a directory (is the game running?)");
  EXPECT_FALSE(rig.game.has("Obryn/a.sga.obrynupd"));
  EXPECT_EQ(rig.game.read("Obryn/a.sga/inner"), "x");
}

TEST(UpdateRun, MirrorFailureStillPrunesTheCache) {
  Rig rig;
  auto m = rig.publisher.publish("1.0", kV1);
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
    auto m = rig.publisher.publish("1.0", kV1);
    std::vector<std::string> asked;
    LanSource lan = [&](const PendingFile& p, const std::filesystem::path& temp, const std::atomic<bool>*) {
      asked.push_back(p.file.path);
      test::write_file(temp, honest ? kV1.at(p.file.path) : std::string(p.file.size, 'x'));
      return true;
    };
    auto got = rig.run(m, false, lan);
    ASSERT_TRUE(got);
    // Only files of 256 KiB or more are asked of peers.
    EXPECT_EQ(asked, (std::vector<std::string>{"Obryn/data/big.sga", "Obryn/data/mid.sga"}));
    const std::uint64_t lan_bytes = kV1.at("Obryn/data/big.sga").size() + kV1.at("Obryn/data/mid.sga").size();
    EXPECT_EQ(got->from_lan, honest ? lan_bytes : 0u);
    EXPECT_EQ(got->downloaded, honest ? total_size(kV1) - lan_bytes : total_size(kV1));
    rig.expect_installed(m, kV1);
  }
}

// Runs the update in a forked child; answers the child's outcome text ("ok" or the error's
// display text), or "killed" when `kill_after` ended it first.
std::string run_in_child(const InstallTarget& target, const std::string& base, const Manifest& m,
                         std::function<void()> in_child, std::optional<std::chrono::microseconds> kill_after = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (in_child) in_child();
    auto mirrors = net::make_mirror_list(std::vector<std::string>{base});
    auto got = run_update(target, mirrors, m, UpdateOptions{"stable", kDefaultCacheLimit, false}, {});
    std::string text = got ? "ok" : got.error().display();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed";
  return text;
}

TEST(UpdateRun, FullDiskFailsTheRunAndKeepsTheInstalledFiles) {
  Rig rig;
  auto v1 = rig.publisher.publish("1.0", kV1);
  ASSERT_TRUE(rig.run(v1));
  FileSet v2files = kV1;
  v2files["Obryn/data/new.sga"] = noise(400000, 11);
  auto v2 = rig.publisher.publish("2.0", v2files);
  const std::string state_before = test::read_file(state_path(rig.target()));
  auto text = run_in_child(rig.target(), rig.server.base_url(), v2, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {200000, 200000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(text, "Disk: File too large");
  EXPECT_FALSE(rig.game.has("Obryn/data/new.sga.obrynupd"));
  EXPECT_FALSE(rig.game.has("Obryn/data/new.sga"));
  EXPECT_EQ(test::read_file(state_path(rig.target())), state_before);
  for (const auto& [p, b] : kV1) EXPECT_EQ(rig.game.read(p), b) << p;
}

TEST(UpdateRun, KilledRunsConvergeWithoutLosingOrPlacingUnverifiedFiles) {
  Rig rig;
  FileSet v1files = kV1;
  v1files["Obryn/data/old_only.sga"] = noise(70000, 21);
  auto v1 = rig.publisher.publish("1.0", v1files);
  FileSet v2files;
  for (const auto& [p, b] : kV1) v2files[p] = b.substr(0, b.size() / 2) + "v2" + b.substr(b.size() / 2);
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
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_in_child(rig.target(), rig.server.base_url(), v2, {}), "ok");
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

  std::mt19937 random(12345);
  // Kills fall in the first half of a measured run; a busy machine can still let a run finish
  // first, so rounds go on until enough kills have landed inside runs.
  int killed = 0;
  for (int round = 0; round < 40 && killed < 8; ++round) {
    test::write_files(rig.game.path(), v1files);
    std::filesystem::remove_all(rig.game / ".obryn_cache");
    ASSERT_TRUE(rig.run(v1));
    const auto kill_at = std::chrono::microseconds(std::uniform_int_distribution<long>(0, whole.count() / 2)(random));
    auto text = run_in_child(rig.target(), rig.server.base_url(), v2, {}, kill_at);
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
  }
  EXPECT_GE(killed, 8);  // the kills must land inside runs, not after them
}

}  // namespace
}  // namespace obryn
