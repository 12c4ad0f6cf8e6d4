/*
 * Implements the shared spawn set-up: the signal reset, the closing of inherited descriptors, and
 * argv conversion.
 */
#include "core/proc/spawn_parts.hpp"

#include <signal.h>

namespace obryn::spawn_detail {

int reset_signals(posix_spawnattr_t* attr, bool new_session) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // SIGKILL and SIGSTOP are removed because their dispositions cannot be changed.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  int rc = ::posix_spawnattr_setsigmask(attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  if (rc == 0) rc = ::posix_spawnattr_setflags(attr, flags);
  return rc;
}

int close_the_rest(posix_spawn_file_actions_t* actions) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  // The pointers borrow the buffers of items, and the list ends with a null entry as exec expects,
  // so items must outlive the result.
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace obryn::spawn_detail
