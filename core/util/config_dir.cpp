#include "core/util/config_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace obryn {

namespace {

// "/" goes between base and name unless the base is empty or already ends with one.
std::string join(std::string base, std::string_view name) {
  if (!base.empty() && base.back() != '/') base.push_back('/');
  base.append(name);
  return base;
}

std::optional<std::string> process_env(const char* name) {
  // Safe without a lock: nothing in this program calls setenv once threads exist.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Creates the folder and its missing parents. Everything we create is closed to others: the
// folder ends up holding the sign-in token. Failures are left for the callers' file operations.
void make_folders(const std::string& path) {
  if (path.empty()) return;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

// A real folder (not a link), owned by us, that nobody else can write into; made unreadable
// to others when it is not yet.
bool is_private_folder(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

ConfigDirChoice choose_config_dir(const EnvLookup& env, const HomeLookup& user_home) {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return {join(*xdg, kConfigFolderName), *xdg, false};
  }
  std::string home;
  if (auto h = env("HOME"); h && !h->empty()) {
    home = *h;
  } else {
    home = user_home();
  }
  if (!home.empty()) {
    std::string base = join(home, ".config");
    return {join(base, kConfigFolderName), base, false};
  }
  auto tmp = env("TMPDIR");
  std::string base = tmp ? *tmp : std::string("/tmp");
  return {join(base, kConfigFolderName), base, true};
}

std::string user_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 512;
  // A recommendation, not a promise: an entry with long fields needs more room.
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::vector<char> buffer(size);
    struct passwd entry{};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
  return {};
}

std::filesystem::path temp_config_dir(const std::string& base) {
  std::string shared = join(base, kConfigFolderName);
  make_folders(shared);
  if (is_private_folder(shared)) return shared;

  std::string per_user =
      join(base, std::string(kConfigFolderName) + "-" + std::to_string(::geteuid()));
  ::mkdir(per_user.c_str(), 0700);
  if (is_private_folder(per_user)) return per_user;

  // Both names are taken by someone else. One unguessable folder per base for this run, so that
  // all files of the run still meet in one place.
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find(base); it != made.end() && is_private_folder(it->second)) {
    return it->second;
  }
  std::string pattern = join(base, std::string(kConfigFolderName) + "-XXXXXX");
  if (::mkdtemp(pattern.data()) != nullptr) {
    made[base] = pattern;
    return pattern;
  }
  // Nothing can be created under a file that is not a folder: every use fails, none leaks.
  return "/dev/null/ObrynLauncher";
}

std::filesystem::path config_dir() {
  ConfigDirChoice choice = choose_config_dir(process_env, user_database_home);
  if (choice.in_temp) return temp_config_dir(choice.base);
  make_folders(choice.path);
  return choice.path;
}

}  // namespace obryn
