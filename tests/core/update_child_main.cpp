// A test-only program: one update run, or one step of an add-on's, in a process of its own, for
// the tests that limit its file sizes or kill it part-way. Started by exec, not only forked,
// because a fork of a test process that has threads may not start threads of its own under
// ThreadSanitizer, and under AddressSanitizer can find the allocator locked for good by a thread
// that was allocating when it forked.
//
//   update_child GAME_FOLDER MIRROR_BASE MANIFEST_FILE [FILE_SIZE_LIMIT]
//
// Writes "started\n" just before the run, then "ok" or the error's display text.
//
// With OBRYN_CHILD_KILL_WRITING set to a file name, the process kills itself (SIGKILL) right
// after its first write into a file of that name, once the game file named by
// OBRYN_CHILD_KILL_ONCE_PLACED (relative to the game folder) exists: a run cut between placing
// one file and the next, with the next one's temporary part-written.
//
// With OBRYN_CHILD_ADDON set to an add-on id, the run installs that add-on (its own record)
// instead of the game files.
//
//   update_child take-out GAME_FOLDER ADDON_ID
//   update_child back-up GAME_FOLDER ADDON_ID MANIFEST_FILE
//
// An add-on's take-out, or its backup copy before an install, ended by its first write into a
// file (SIGXFSZ's default action, at the write and not later, as a handler could be under the
// sanitizers): a step killed right where it starts to write.
//
//   update_child few-fds LEFT ANSWER_FILE take-out GAME_FOLDER ADDON_ID
//   update_child few-fds LEFT ANSWER_FILE back-up GAME_FOLDER ADDON_ID MANIFEST_FILE
//
// The same steps run to their end with only LEFT descriptors left to open (RLIMIT_NOFILE), their
// answer ("ok" or the error's display text) written to ANSWER_FILE.
//
//   update_child kill-at N take-out GAME_FOLDER ADDON_ID
//   update_child kill-at N back-up GAME_FOLDER ADDON_ID MANIFEST_FILE
//   update_child kill-at N retire GAME_FOLDER
//
// The step (retire: every add-on with a record, as if the catalogue listed none) killed
// (SIGKILL) just before its N-th write, rename, deletion or flush: a crash at any point of it.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/update/first_install_backup.hpp"
#include "core/update/addon_takeout.hpp"
#include "core/update/housekeeping.hpp"
#include "core/update/run.hpp"
#include "core/update/swap.hpp"
#include "tests/support/eventually.hpp"

namespace {

class KillingDisk : public obryn::Disk {
 public:
  KillingDisk(std::string_view writing, std::string placed) : placed_(std::move(placed)) {
    writing_.reserve(writing.size() + 1);
    writing_.push_back('/');
    writing_.append(writing);
  }

  std::expected<std::size_t, std::error_code> write_at(int fd, const void* data, std::size_t len,
                                                       std::uint64_t offset) override {
    auto wrote = real().write_at(fd, data, len, offset);
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).ends_with(writing_)) {
      wait_placed();
      ::raise(SIGKILL);
    }
    return wrote;
  }
  // However long a busy machine takes to place the other file; the ceiling only ends the wait
  // of a run that never places it (it is still killed at the write).
  void wait_placed() const {
    obryn::test::eventually([&] { return ::access(placed_.c_str(), F_OK) == 0; }, std::chrono::minutes(5));
  }
  std::expected<std::size_t, std::error_code> copy_range(int from, std::uint64_t src, int to, std::uint64_t dst,
                                                         std::size_t len) override {
    return real().copy_range(from, src, to, dst, len);
  }
  std::error_code truncate(int fd, std::uint64_t size) override { return real().truncate(fd, size); }
  std::error_code sync(int fd) override { return real().sync(fd); }
  std::error_code rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    return real().rename_at(from_dir, from, to_dir, to);
  }
  std::error_code link_at(int fd, int to_dir, const std::string& to) override {
    return real().link_at(fd, to_dir, to);
  }

 private:
  static obryn::Disk& real() { return obryn::real_disk(); }
  std::string writing_;
  std::string placed_;
};

// Passes every call on and kills the process just before the `at`-th call that changes the disk.
class KillAtDisk : public obryn::Disk {
 public:
  explicit KillAtDisk(long at) : at_(at) {}

  std::expected<std::size_t, std::error_code> write_at(int fd, const void* data, std::size_t len,
                                                       std::uint64_t offset) override {
    step();
    return real().write_at(fd, data, len, offset);
  }
  std::expected<std::size_t, std::error_code> copy_range(int from, std::uint64_t src, int to, std::uint64_t dst,
                                                         std::size_t len) override {
    step();
    return real().copy_range(from, src, to, dst, len);
  }
  std::error_code truncate(int fd, std::uint64_t size) override {
    step();
    return real().truncate(fd, size);
  }
  std::error_code sync(int fd) override {
    step();
    return real().sync(fd);
  }
  std::error_code rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) override {
    step();
    return real().rename_at(from_dir, from, to_dir, to);
  }
  std::error_code link_at(int fd, int to_dir, const std::string& to) override {
    step();
    return real().link_at(fd, to_dir, to);
  }
  std::error_code unlink_file_at(int dir, const std::string& name) override {
    step();
    return real().unlink_file_at(dir, name);
  }

 private:
  void step() {
    if (++done_ == at_) ::raise(SIGKILL);
  }
  static obryn::Disk& real() { return obryn::real_disk(); }
  long at_;
  long done_ = 0;
};

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void end_at_first_write() {
  ::signal(SIGXFSZ, SIG_DFL);
  const struct rlimit none {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::setrlimit(RLIMIT_FSIZE, &none);
}

// The take-out and backup forms; 2 for arguments it cannot use, 0 if the step ended unkilled.
int cut_step(int argc, char** argv) {
  const std::string_view step = argv[1];
  if (step == "take-out" && argc == 4) {
    end_at_first_write();
    (void)obryn::take_out_addon(argv[2], argv[3]);
    return 0;
  }
  if (step == "back-up" && argc == 5) {
    auto manifest = obryn::parse_manifest(read_all(argv[4]));
    if (!manifest) return 2;
    end_at_first_write();
    (void)obryn::back_up_before_install(argv[2], argv[3], *manifest);
    return 0;
  }
  std::fputs("usage: update_child take-out GAME_FOLDER ADDON_ID | back-up GAME_FOLDER ADDON_ID MANIFEST_FILE\n", stderr);
  return 2;
}

// The few-fds form; 2 for arguments it cannot use.
int step_with_few_descriptors(int argc, char** argv) {
  if (argc < 7) return 2;
  const std::string_view step = argv[4];
  std::optional<obryn::Manifest> manifest;
  if (step == "back-up") {
    if (argc != 8) return 2;
    auto parsed = obryn::parse_manifest(read_all(argv[7]));
    if (!parsed) return 2;
    manifest = std::move(*parsed);
  } else if (step != "take-out" || argc != 7) {
    return 2;
  }
  std::FILE* answer_file = std::fopen(argv[3], "w");
  if (!answer_file) return 2;
  // Under UndefinedBehaviorSanitizer the first call through a Disk of the real kind, or an error
  // category, is checked with a pipe of the runtime's own, which few descriptors would refuse:
  // made here, their verdicts are remembered.
  (void)obryn::real_disk().sync(-1);
  for (const std::error_code ec : {std::error_code(EIO, std::system_category()), std::make_error_code(std::errc::io_error)}) {
    (void)ec.message();
    (void)(ec == std::errc::no_such_file_or_directory);
  }
  // Descriptors are handed out lowest first: the next one opened is the first of those left.
  const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (next < 0) return 2;
  ::close(next);
  const rlim_t left = std::strtoull(argv[2], nullptr, 10);
  const struct rlimit few {static_cast<rlim_t>(next) + left, static_cast<rlim_t>(next) + left};
  if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 2;
  std::string text;
  if (manifest) {
    auto done = obryn::back_up_before_install(argv[5], argv[6], *manifest);
    text = done ? "ok" : done.error().display();
  } else {
    auto done = obryn::take_out_addon(argv[5], argv[6]);
    text = done ? "ok" : done.error().display();
  }
  std::fputs(text.c_str(), answer_file);
  std::fclose(answer_file);
  return 0;
}

// The kill-at form; 2 for arguments it cannot use, 0 if the step ended unkilled.
int step_killed_at(int argc, char** argv) {
  if (argc < 5) return 2;
  KillAtDisk disk(std::strtol(argv[2], nullptr, 10));
  const std::string_view step = argv[3];
  if (step == "take-out" && argc == 6) {
    auto done = obryn::take_out_addon(argv[4], argv[5], disk);
    std::fputs(done ? "ok" : done.error().display().c_str(), stdout);
    return 0;
  }
  if (step == "back-up" && argc == 7) {
    auto manifest = obryn::parse_manifest(read_all(argv[6]));
    if (!manifest) return 2;
    auto done = obryn::back_up_before_install(argv[4], argv[5], *manifest, disk);
    std::fputs(done ? "ok" : done.error().display().c_str(), stdout);
    return 0;
  }
  if (step == "retire" && argc == 5) {
    std::vector<obryn::TakeOutFailure> failed;
    (void)obryn::retire_obsolete_addons(argv[4], {}, &failed, disk);
    std::fputs(failed.empty() ? "ok" : failed.front().error.display().c_str(), stdout);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "kill-at") return step_killed_at(argc, argv);
  if (argc >= 2 && (std::string_view(argv[1]) == "take-out" || std::string_view(argv[1]) == "back-up"))
    return cut_step(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "few-fds") return step_with_few_descriptors(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fputs("usage: update_child GAME_FOLDER MIRROR_BASE MANIFEST_FILE [FILE_SIZE_LIMIT]\n", stderr);
    return 2;
  }
  if (argc == 5) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
    struct rlimit fsize {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
  }
  auto manifest = obryn::parse_manifest(read_all(argv[3]));
  if (!manifest) {
    std::fprintf(stderr, "manifest: %s\n", manifest.error().text.c_str());
    return 2;
  }
  auto mirrors = obryn::net::make_mirror_list(std::vector<std::string>{argv[2]});
  std::fputs("started\n", stdout);
  std::fflush(stdout);
  std::optional<KillingDisk> killing;
  if (const char* writing = std::getenv("OBRYN_CHILD_KILL_WRITING")) {
    const char* placed = std::getenv("OBRYN_CHILD_KILL_ONCE_PLACED");
    killing.emplace(writing, (std::filesystem::path(argv[1]) / (placed ? placed : "")).string());
  }
  const char* addon = std::getenv("OBRYN_CHILD_ADDON");
  const auto target = addon ? obryn::component_target(argv[1], addon) : obryn::game_target(argv[1]);
  if (!target) return 2;
  // The wait for the other file happens before the file to be cut starts its sources, on the
  // run's own thread: inside the write it could hold what placing the other file needs (until one
  // range has come through, the download threads fetch one at a time).
  obryn::BeforeSources before_sources;
  if (killing) {
    before_sources = [&](const obryn::PendingFile& pending) {
      const auto name = std::filesystem::path(pending.file.path).filename().string();
      if (name + std::string(obryn::kRebuildTempSuffix) == std::getenv("OBRYN_CHILD_KILL_WRITING")) killing->wait_placed();
    };
  }
  auto got = obryn::run_update(*target, mirrors, *manifest,
                               obryn::UpdateOptions{addon ? addon : "stable", obryn::kDefaultCacheLimit, false}, {}, {},
                               killing ? static_cast<obryn::Disk&>(*killing) : obryn::real_disk(), before_sources);
  const std::string text = got ? "ok" : got.error().display();
  std::fputs(text.c_str(), stdout);
  return 0;
}
