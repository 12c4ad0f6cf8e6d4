#include "tests/support/fake_programs.hpp"

#include <cstdlib>
#include <thread>

#include "tests/support/fake_steam.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {
namespace fs = std::filesystem;

void write_recorder(const fs::path& path, const fs::path& record_dir, const std::string& then) {
  fs::create_directories(record_dir);
  const std::string name = path.filename().string();
  const std::string dir = record_dir.string();
  std::string script = "#!/bin/sh\n";
  // The record is written under a dot-prefixed name and then renamed to "<name>.<pid>", so
  // collect, which takes only names starting with "<name>.", never reads a half-written file.
  script += "rec='" + dir + "/." + name + ".'$$\n";
  script += "{ printf 'pid=%s\\n' \"$$\"; printf 'cwd=%s\\n' \"$(pwd)\";\n";
  script += "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done;\n";
  script += "  env | sed 's/^/env=/'; } > \"$rec\"\n";
  script += "mv \"$rec\" '" + dir + "/" + name + ".'$$\n";
  // The caller's shell text runs after the record is in place, so even a script that kills itself
  // leaves its record.
  script += then + "\n";
  write_file(path, script);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

namespace {

Recorded parse(const std::string& text) {
  Recorded r;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    const std::string line = text.substr(pos, lf - pos);
    pos = lf + 1;
    // Lines are split on newlines, so any continuation of a value holding a newline has no known
    // prefix and is dropped.
    if (line.starts_with("pid=")) r.pid = line.substr(4);
    else if (line.starts_with("cwd=")) r.cwd = line.substr(4);
    else if (line.starts_with("arg=")) r.args.push_back(line.substr(4));
    else if (line.starts_with("env=")) {
      const std::string entry = line.substr(4);
      const std::size_t eq = entry.find('=');
      // The env entry is split at its first '=', so "A=b=c" records A as "b=c"; an entry with no
      // '=' is skipped.
      if (eq != std::string::npos) r.env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return r;
}

std::vector<Recorded> collect(const fs::path& dir, const std::string& name) {
  std::vector<Recorded> out;
  std::error_code ec;
  // The error_code overload turns a missing record folder into no records instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(name + ".")) out.push_back(parse(read_file(entry.path())));
  }
  return out;
}

std::optional<char> process_state(const std::string& pid) {
  std::string text;
  try {
    text = read_file(fs::path("/proc") / pid / "stat");
  } catch (const std::exception&) {
    return std::nullopt;  // gone
  }
  // The state letter follows the last ')', because the command name in parentheses may itself hold
  // one: in "123 (sh) S 1" the ')' is at 7 and 'S' at 9.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

}  // namespace

std::vector<Recorded> records_of(const fs::path& record_dir, const std::string& name,
                                 std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto found = collect(record_dir, name);
    // Returns as soon as any record exists, so later starts of the same program may still be
    // missing; at the deadline it returns what it has, possibly nothing.
    if (!found.empty() || std::chrono::steady_clock::now() >= until) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool process_alive(const std::string& pid) {
  auto state = process_state(pid);
  // A missing /proc entry, a dead ('X') process and a zombie ('Z') all count as not alive.
  return state && *state != 'Z' && *state != 'X';
}

bool process_zombie(const std::string& pid) {
  auto state = process_state(pid);
  return state && *state == 'Z';
}

ProtonSteam write_proton_steam(const fs::path& home, const fs::path& record_dir) {
  ProtonSteam steam;
  steam.root = home / ".local/share/Steam";
  fs::create_directories(steam.root / "steamapps");
  steam.game = FakeHome::add_game(steam.root, "Dawn of War II - Retribution", "DOW2.exe");
  // The Steam root doubles as the library that holds the game and the prefix for app 56400.
  FakeHome::add_prefix(steam.root, 56400);
  write_recorder(steam.root / "steamapps/common/Proton 9.0/proton", record_dir, "echo started; exit 0");
  return steam;
}

namespace {

// A "pgrep" in home/bin that finds Steam when `steam_test` (shell) holds and nothing else;
// answers the search path with that folder first.
std::string path_with_pgrep(const fs::path& home, const std::string& steam_test) {
  const fs::path bin = home / "bin";
  // The fake succeeds only for "pgrep -x steam" while steam_test succeeds; every other query exits
  // 1.
  write_file(bin / "pgrep", "#!/bin/sh\n[ \"$1\" = -x ] && [ \"$2\" = steam ] && " + steam_test + " && exit 0\nexit 1\n");
  fs::permissions(bin / "pgrep", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  return bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace

std::string path_with_steam_running(const fs::path& home) { return path_with_pgrep(home, "true"); }

std::string path_with_slow_steam(const fs::path& home, const fs::path& record_dir) {
  const fs::path up = home / "steam_up";
  // The recorded steam creates the marker file a second after it starts, and the fake pgrep
  // reports Steam running only once that file exists.
  write_recorder(home / "bin" / "steam", record_dir, "sleep 1; : > '" + up.string() + "'");
  return path_with_pgrep(home, "[ -e '" + up.string() + "' ]");
}

}  // namespace obryn::test
