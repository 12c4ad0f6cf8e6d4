#pragma once
// The pieces every child start of ours shares: RAII holders for the spawn attributes and file
// actions, and the one set-up that gives a child default signals and none of our descriptors.
#include <spawn.h>

#include <string>
#include <vector>

namespace obryn::spawn_detail {

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Default dispositions and an empty mask for every signal (the launcher ignores SIGPIPE and
// its threads block some), plus POSIX_SPAWN_SETSID when asked. Answers the spawn error code.
int reset_signals(posix_spawnattr_t* attr, bool new_session);

// Closes every descriptor from 3 up in the child, after the redirections before it ran: a
// descriptor someone opened without close-on-exec (a library's, a socket) still stays ours.
int close_the_rest(posix_spawn_file_actions_t* actions);

std::vector<char*> c_strings(const std::vector<std::string>& items);

}  // namespace obryn::spawn_detail
