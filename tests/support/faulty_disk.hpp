#pragma once
// A disk for the update engine that does what the real one does until a test tells it where to
// fail: a disk with little room left, flushes that lose data, renames that are refused; and
// where another process may step in between the engine's calls.
#include <atomic>
#include <filesystem>
#include <iterator>
#include <string>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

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

class FaultyDisk final : public Disk {
 public:
  // Room for this many more bytes of writes and copies; past it a call writes what still fits
  // and the next one fails with "No space left on device", as on a full disk.
  void limit_space(std::uint64_t bytes);
  // When set, every flush fails with it (set it before the run).
  std::error_code sync_error;
  // Asked for each rename (the names within their folders) before it is done: an error
  // refuses the rename (set it before the run).
  std::function<std::error_code(const std::string& from, const std::string& to)> rename_error;
  // Called (set it before the run) before every write or copy (no name), before and after
  // every rename (its `from`, then its `to`), and before every link (its `to`).
  std::function<void(DiskMoment moment, const std::string& name)> at_moment;

  // Asked for each listing (the listed folder's full path) and each open for reading (the
  // opened file's full path): an error fails it as a failed dup, open or readdir would (set it
  // before the step).
  std::function<std::error_code(const std::string& folder)> list_error;
  std::function<std::error_code(const std::string& file)> open_error;
  // Asked for each deletion of a file (its full path): an error refuses it.
  std::function<std::error_code(const std::string& file)> unlink_error;

  // Fails the k-th listing or open for reading (counted from 1 over both, from this call on) with
  // `error`, once; 0 fails none. Each listing and open counts, whether or not a hook above
  // refused it.
  void fail_read(int k, std::error_code error);
  // The listings and opens for reading counted since the last fail_read (or since the start).
  int reads() const { return reads_.load(); }
  // The full path the failed read named; empty until it failed.
  std::string failed_read() const;
  // Fails the `nth` call (from 1) of `call` counted from now with `error`, as the kernel would;
  // the calls before and after it are done. nth 0: none fails.
  void fail_call(DiskCall call, int nth, std::error_code error);
  // How many calls of `call` were made since the last fail_call (or since the start).
  int calls(DiskCall call) const;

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
  // One rename of either kind, counted and refused as a test set it.
  std::error_code renamed(const std::string& from, const std::string& to, const std::function<std::error_code()>& rename);
  // Counts a call of `call`; its error when it is the one to fail.
  std::error_code counted(DiskCall call);

  // The error for a read that fail_read fails, counted; none for the others.
  std::error_code counted_read(const std::string& path);

  mutable std::mutex mutex_;  // the room left and the read to fail: calls come from several threads
  std::optional<std::uint64_t> space_;
  std::atomic<int> reads_{0};
  int fail_at_ = 0;
  std::error_code read_error_;
  std::string failed_read_;
  std::atomic<int> counts_[std::size(kDiskCalls)] = {};
  DiskCall failing_ = DiskCall::List;
  int failing_nth_ = 0;
  std::error_code failing_error_;
};

// Each read of a step failing in turn: `row` once for every k from 1 to `reads` with each of
// EMFILE and EIO, `disk` set to fail the k-th read (fail_read), given the row's name ("{k} {error}").
void each_failed_read(FaultyDisk& disk, int reads, const std::function<void(const std::string& what)>& row);

// Whether `said` names the file or folder at `failed` (a full path below `game`, as failed_read
// gives it), or a folder that holds it, by its path relative to the game folder followed by ":"
// (the game folder itself by its full path; a backup copy by its path and "the backup of {id}").
bool names_the_read(const std::string& said, const std::filesystem::path& game, const std::string& failed);

// Whether some regular file below `root` holds exactly `bytes`: a file of the player's kept,
// wherever a step put it.
bool somewhere_below(const std::filesystem::path& root, const std::string& bytes);

}  // namespace obryn::test
