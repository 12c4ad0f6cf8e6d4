#pragma once
// A disk for the update engine that does what the real one does until a test tells it where to
// fail: a disk with little room left, calls the kernel refuses (flushes that lose data, renames,
// listings, opens and deletions); and where another process may step in between the engine's
// calls.
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs/disk.hpp"

namespace obryn::test {

enum class DiskMoment { Write, BeforeRename, AfterRename, Link };

// The kinds of call a step makes through its disk, counted apart so that a test can fail the
// k-th of one kind: listings, opens for reading (records, copies, the player's files), writes
// and copies, renames, deletions and flushes.
enum class DiskCall { List, Open, Write, Rename, Unlink, Sync };
inline constexpr DiskCall kDiskCalls[] = {DiskCall::List,   DiskCall::Open,   DiskCall::Write,
                                          DiskCall::Rename, DiskCall::Unlink, DiskCall::Sync};
const char* disk_call_name(DiskCall call);
// What a step decides from: its listings and its opens for reading.
inline const std::vector<DiskCall> kDiskReads = {DiskCall::List, DiskCall::Open};

// The one way a test fails a call of a step: asked before each call the step makes through its
// disk, with the call's kind and the full path it acts on (a listing: the folder; an open for
// reading or a deletion: the file; a rename: its `from`, with its `to` as `to`; a write, copy or
// flush: the file or folder written), an error fails the call as the kernel would.
using Refusal = std::function<std::error_code(DiskCall call, const std::string& path, const std::string& to)>;

// A refusal of each call of `kind` that `rule` answers an error for, by the path it acts on.
Refusal refuse_at(DiskCall kind, std::function<std::error_code(const std::string& path)> rule);

// A refusal of the nth call (from 1) among those of `kinds`, counted from its making, with
// `error`, once; nth 0 refuses none. Copies share one count.
class NthCall {
 public:
  NthCall(std::vector<DiskCall> kinds, int nth, std::error_code error);
  Refusal refusal() const;
  std::error_code error() const;
  // The full path of the refused call; empty until it was refused.
  std::string path() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The one table driver for failed calls: `row` once for each k from 1 to `count` and each of
// `errors`, with the refusal of the k-th call of `kinds` (the row sets it on the disk its step
// runs through) and the row's name ("{k} {error}").
void each_failed_call(const std::vector<DiskCall>& kinds, int count, const std::vector<int>& errors,
                      const std::function<void(const std::string& what, const NthCall& fault)>& row);

class FaultyDisk final : public Disk {
 public:
  // Room for this many more bytes of writes and copies; past it a call writes what still fits
  // and the next one fails with "No space left on device", as on a full disk.
  void limit_space(std::uint64_t bytes);
  // Called (set it before the run) before every write or copy (no name), before and after
  // every rename (its `from`, then its `to`), and before every link (its `to`).
  std::function<void(DiskMoment moment, const std::string& name)> at_moment;
  // Asked for every call (set it before the step; none: nothing is refused).
  Refusal refuse;

  // How many calls of `call`, or of any of `kinds`, were made since the last reset_counts (or
  // since the start).
  int calls(DiskCall call) const;
  int calls(const std::vector<DiskCall>& kinds) const;
  void reset_counts();

  std::atomic<int> syncs{0};
  std::atomic<int> renames{0};

  std::expected<std::size_t, std::error_code> write_at(int fd, const void* data, std::size_t len,
                                                       std::uint64_t offset) override;
  std::expected<std::size_t, std::error_code> copy_range(int from, std::uint64_t src, int to, std::uint64_t dst,
                                                         std::size_t len) override;
  std::error_code truncate(int fd, std::uint64_t size) override;
  std::error_code sync(int fd) override;
  std::error_code rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  std::error_code rename_new_at(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  std::error_code link_at(int fd, int to_dir, const std::string& to) override;
  std::expected<UniqueFd, std::error_code> open_read_at(int dir, const std::string& name) override;
  std::expected<std::vector<std::string>, std::error_code> list_at(int fd) override;
  std::error_code unlink_file_at(int dir, const std::string& name) override;

 private:
  // How much of `len` fits; none when nothing does.
  std::optional<std::size_t> take_space(std::size_t len);
  // Gives back what a call took but did not write.
  void give_back(std::size_t len);
  void reached(DiskMoment moment, const std::string& name = {});
  // Counts a call of `call`, `dir` and `name` where it acts (the descriptor alone with an empty
  // name); the refusal's error for it.
  std::error_code counted(DiskCall call, int dir, const std::string& name, const std::string& to = {});
  // One rename of either kind, counted and refused as a test set it.
  std::error_code renamed(int from_dir, const std::string& from, int to_dir, const std::string& to,
                          const std::function<std::error_code()>& rename);

  mutable std::mutex mutex_;  // the room left: calls come from several threads
  std::optional<std::uint64_t> space_;
  std::atomic<int> counts_[std::size(kDiskCalls)] = {};
};

// Whether `said` names the file or folder at `failed` (a full path below `game`, as NthCall::path
// gives it), or a folder that holds it, by its path relative to the game folder followed by ":"
// (the game folder itself by its full path; a backup copy by its path and "the backup of {id}").
bool names_the_read(const std::string& said, const std::filesystem::path& game, const std::string& failed);

// Whether some regular file below `root` holds exactly `bytes`: a file of the player's kept,
// wherever a step put it.
bool somewhere_below(const std::filesystem::path& root, const std::string& bytes);

}  // namespace obryn::test
