/*
 * Builds fixtures for key-settings tests: a fake home whose Documents holds the game's Settings
 * folder, hotkey fixture files from the test data folder, read-only folders, CRLF text, and a
 * forked child that runs a function without root and returns what it wrote.
 */
#include "tests/support/key_settings.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.hpp"

namespace obryn::test {

namespace fs = std::filesystem;

fs::path make_key_settings(const FakeHome& home) {
  // Points Documents at `$HOME/Documents`; the Settings folder below is made under that same path.
  write_file(home.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  const fs::path folder =
      home.home() / "Documents" / "My Games" / "Dawn of War II - Retribution" / "Settings";
  fs::create_directories(folder);
  return folder;
}

std::string hotkeys_fixture(const std::string& name) { return read_file(hotkeys_fixture_path(name)); }

fs::path hotkeys_fixture_path(const std::string& name) {
  return fs::path(OBRYN_TEST_DATA_DIR) / "hotkeys" / name;
}

std::string in_unprivileged_child(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Privileges are dropped only under root, groups and gid before uid, since a non-root uid can
    // no longer change its gid; a failure exits 2 unwritten, so the parent gets an empty string.
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
          ::setresuid(nobody, nobody, nobody) != 0) {
        ::_exit(2);
      }
    }
    const std::string out = fn();
    const ssize_t ignored = ::write(fds[1], out.data(), out.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // End of file comes only once the child exits, because the parent's write end was closed above.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

void make_read_only(const fs::path& folder, const fs::path& base) {
  // For folder `a/b/c` with base `a`, this makes `c`, `b` and `a` 0755; `c` ends at 0555, so
  // entries in it cannot be added or removed.
  for (fs::path p = folder; p != base.parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms(0755));
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) fs::permissions(entry, fs::perms(0644));
  }
  fs::permissions(folder, fs::perms(0555));
}

// Every `\n` gets a `\r` before it, even one already after `\r`: `"a\r\nb"` becomes `"a\r\r\nb"`.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace obryn::test
