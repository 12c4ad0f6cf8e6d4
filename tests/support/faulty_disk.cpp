/*
 * Wraps the real disk so that a test can watch and break its calls: each listing, open, write,
 * copy, rename, deletion and flush is counted by kind, then offered to the test's Refusal with the
 * full path it acts on, and only then passed to real_disk(). Writes and copies also draw on an
 * optional byte budget and give back what the real call left unwritten. The at_moment hook fires
 * before writes, around renames and before links, so a test can hold the caller there. NthCall's
 * state is shared by every copy of its Refusal, so the test reads the refused path from the
 * NthCall it kept.
 */
#include "tests/support/faulty_disk.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

namespace obryn::test {

namespace {

// The full path of the file or folder open at `fd`.
std::string path_of(int fd) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink writes no terminating zero, so one byte is held back and the answered length cuts the
  // string; a failure or an empty result gives an empty path.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

const char* disk_call_name(DiskCall call) {
  switch (call) {
    case DiskCall::List: return "listing";
    case DiskCall::Open: return "open";
    case DiskCall::Write: return "write";
    case DiskCall::Rename: return "rename";
    case DiskCall::Unlink: return "deletion";
    case DiskCall::Sync: return "flush";
  }
  return "?";
}

Refusal refuse_at(DiskCall kind, std::function<std::error_code(const std::string& path)> rule) {
  // Calls of other kinds are never refused, and the `to` of a rename is ignored, so a rename is
  // judged by its `from` path alone.
  return [kind, rule = std::move(rule)](DiskCall call, const std::string& path, const std::string&) {
    return call == kind ? rule(path) : std::error_code{};
  };
}

// Held through a shared_ptr so that every Refusal made by refusal() and every copy of the NthCall
// count the same calls and record the same path.
struct NthCall::State {
  std::vector<DiskCall> kinds;
  int nth = 0;
  std::error_code error;
  std::mutex mutex;  // calls come from several threads
  int seen = 0;
  std::string path;
};

NthCall::NthCall(std::vector<DiskCall> kinds, int nth, std::error_code error) : state_(std::make_shared<State>()) {
  state_->kinds = std::move(kinds);
  state_->nth = nth;
  state_->error = error;
}

Refusal NthCall::refusal() const {
  return [state = state_](DiskCall call, const std::string& path, const std::string&) -> std::error_code {
    if (std::find(state->kinds.begin(), state->kinds.end(), call) == state->kinds.end()) return {};
    std::lock_guard lock(state->mutex);
    // Only the call that brings the count to exactly `nth` is refused: with nth 3, calls 1 and 2
    // pass, call 3 fails, and calls 4 onward pass since the count never returns to 3; with nth 0
    // the first increment already gives 1, so none is refused.
    if (++state->seen != state->nth) return {};
    state->path = path;
    return state->error;
  };
}

std::error_code NthCall::error() const { return state_->error; }

std::string NthCall::path() const {
  // Locked because a disk thread may be writing `path` through the refusal at the same moment.
  std::lock_guard lock(state_->mutex);
  return state_->path;
}

void each_failed_call(const std::vector<DiskCall>& kinds, int count, const std::vector<int>& errors,
                      const std::function<void(const std::string& what, const NthCall& fault)>& row) {
  // Errors form the outer loop: errors {A, B} with count 2 give rows "1 A", "2 A", "1 B", "2 B",
  // each with a fresh NthCall so no row inherits another's count.
  for (const int error : errors) {
    for (int k = 1; k <= count; ++k)
      row(std::to_string(k) + " " + std::strerror(error), NthCall(kinds, k, std::error_code(error, std::system_category())));
  }
}

// The enum's value is the index; the six kinds run from 0 to 5, matching the size of counts_.
int FaultyDisk::calls(DiskCall call) const { return counts_[static_cast<int>(call)].load(); }

int FaultyDisk::calls(const std::vector<DiskCall>& kinds) const {
  int n = 0;
  for (DiskCall call : kinds) n += calls(call);
  return n;
}

void FaultyDisk::reset_counts() {
  for (auto& n : counts_) n = 0;
}

std::error_code FaultyDisk::counted(DiskCall call, int dir, const std::string& name, const std::string& to) {
  // Counted before the refusal is asked, so refused calls are counted too.
  ++counts_[static_cast<int>(call)];
  if (!refuse) return {};
  // The descriptor's path is looked up only when a refusal is set; with an empty name the refusal
  // gets the descriptor's own file or folder.
  const std::string at = path_of(dir);
  return refuse(call, name.empty() ? at : at + "/" + name, to);
}

void FaultyDisk::limit_space(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  space_ = bytes;
}

std::optional<std::size_t> FaultyDisk::take_space(std::size_t len) {
  std::lock_guard lock(mutex_);
  if (!space_) return len;
  // Only an empty budget fails a call: a budget of 10 asked for 25 hands out 10 and drops to 0, so
  // the next non-empty write fails with ENOSPC while a zero-length one still gets 0.
  if (*space_ == 0 && len > 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, *space_));
  *space_ -= n;
  return n;
}

void FaultyDisk::give_back(std::size_t len) {
  std::lock_guard lock(mutex_);
  if (space_) *space_ += len;
}

void FaultyDisk::reached(DiskMoment moment, const std::string& name) {
  if (at_moment) at_moment(moment, name);
}

std::expected<std::size_t, std::error_code> FaultyDisk::write_at(int fd, const void* data, std::size_t len,
                                                                 std::uint64_t offset) {
  // The refusal comes first, then the at_moment hook (where HeldWrite blocks), then the budget, so
  // a refused write neither waits nor takes room.
  if (auto ec = counted(DiskCall::Write, fd, {})) return std::unexpected(ec);
  reached(DiskMoment::Write);
  auto room = take_space(len);
  if (!room) return std::unexpected(std::error_code(ENOSPC, std::system_category()));
  // Only the room taken is passed on, so a write that partly fits becomes a short write.
  auto wrote = real_disk().write_at(fd, data, *room, offset);
  // A failed write gives back the whole room through value_or(0); a short real write gives back
  // the rest.
  give_back(*room - wrote.value_or(0));
  return wrote;
}

std::expected<std::size_t, std::error_code> FaultyDisk::copy_range(int from, std::uint64_t src, int to,
                                                                   std::uint64_t dst, std::size_t len) {
  if (auto ec = counted(DiskCall::Write, to, {})) return std::unexpected(ec);
  reached(DiskMoment::Write);
  auto room = take_space(len);
  if (!room) return std::unexpected(std::error_code(ENOSPC, std::system_category()));
  auto copied = real_disk().copy_range(from, src, to, dst, *room);
  give_back(*room - copied.value_or(0));
  return copied;
}

// Truncation is never counted, refused or limited.
std::error_code FaultyDisk::truncate(int fd, std::uint64_t size) { return real_disk().truncate(fd, size); }

std::error_code FaultyDisk::sync(int fd) {
  ++syncs;
  if (auto ec = counted(DiskCall::Sync, fd, {})) return ec;
  return real_disk().sync(fd);
}

std::error_code FaultyDisk::rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  return renamed(from_dir, from, to_dir, to, [&] { return real_disk().rename_at(from_dir, from, to_dir, to); });
}

std::error_code FaultyDisk::rename_new_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  return renamed(from_dir, from, to_dir, to, [&] { return real_disk().rename_new_at(from_dir, from, to_dir, to); });
}

std::error_code FaultyDisk::renamed(int from_dir, const std::string& from, int to_dir, const std::string& to,
                                    const std::function<std::error_code()>& rename) {
  ++renames;
  // The refusal's path is the `from` entry; the destination's full path is built only when a
  // refusal will read it.
  if (auto ec = counted(DiskCall::Rename, from_dir, from, refuse ? path_of(to_dir) + "/" + to : std::string()))
    return ec;
  reached(DiskMoment::BeforeRename, from);
  auto failed = rename();
  // AfterRename fires only on success, with the new name; BeforeRename fires for every rename the
  // refusal let through.
  if (!failed) reached(DiskMoment::AfterRename, to);
  return failed;
}

std::error_code FaultyDisk::link_at(int fd, int to_dir, const std::string& to) {
  reached(DiskMoment::Link, to);
  return real_disk().link_at(fd, to_dir, to);
}

std::expected<UniqueFd, std::error_code> FaultyDisk::open_read_at(int dir, const std::string& name) {
  if (auto ec = counted(DiskCall::Open, dir, name)) return std::unexpected(ec);
  return real_disk().open_read_at(dir, name);
}

std::expected<std::vector<std::string>, std::error_code> FaultyDisk::list_at(int fd) {
  if (auto ec = counted(DiskCall::List, fd, {})) return std::unexpected(ec);
  return real_disk().list_at(fd);
}

std::error_code FaultyDisk::unlink_file_at(int dir, const std::string& name) {
  if (auto ec = counted(DiskCall::Unlink, dir, name)) return ec;
  return real_disk().unlink_file_at(dir, name);
}

bool names_the_read(const std::string& said, const std::filesystem::path& game, const std::string& failed) {
  namespace fs = std::filesystem;
  const fs::path root = fs::weakly_canonical(game);
  if (fs::path(failed) == root) return said.find(game.string()) != std::string::npos;
  const fs::path rel = fs::path(failed).lexically_relative(root);
  // Tries the relative path and each folder above it: for root/mods/a/b.txt it looks for
  // "mods/a/b.txt:", then "mods/a:", then "mods:".
  for (fs::path up = rel; !up.empty() && up != "."; up = up.parent_path())
    if (said.find(up.string() + ":") != std::string::npos) return true;
  const std::string text = rel.string(), backups = ".obryn_launcher/backup/";
  if (!text.starts_with(backups)) return false;
  const auto slash = text.find('/', backups.size());
  if (slash == std::string::npos) return false;
  const std::string id = text.substr(backups.size(), slash - backups.size());
  // For ".obryn_launcher/backup/42/mods/x" the id is "42", and `said` must hold both "mods/x: "
  // and "the backup of 42".
  return said.find(text.substr(slash + 1) + ": ") != std::string::npos &&
         said.find("the backup of " + id) != std::string::npos;
}

bool somewhere_below(const std::filesystem::path& root, const std::string& bytes) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Links are skipped even when they lead to a regular file, so only a real copy counts.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (held == bytes) return true;
  }
  return false;
}

}  // namespace obryn::test
