/*
 * Tests how the config folder is chosen and created. choose_config_dir is driven directly with a
 * fake environment lookup and a fake database home. config_dir() runs in a freshly executed copy
 * of this test program with an exact environment, and can run as another user when the tests run
 * as root. config_dir_in_child forks, puts a pipe on descriptor 3, sets the reporting variable and
 * executes the program; kIsReportingChild sees the variable at start-up, writes config_dir() to
 * descriptor 3 and exits before any test runs. temp_config_dir is tested against names planted in
 * a shared folder, with lstat results checking type, owner and mode without following links.
 */
#include "core/util/config_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The value is the number of the descriptor the child writes its answer to. Its presence alone
// makes a process a reporting child.
constexpr const char* kReportFdVariable = "OBRYN_CONFIG_DIR_REPORT_FD";
constexpr uid_t kUnknownUid = 64999;  // no entry in the user database
// The tests expect this user's database home to give "/nonexistent/.config/ObrynLauncher".
constexpr uid_t kNobody = 65534;

// Inside the child processes below, before any test runs: report what config_dir() answers
// for the environment the child was started with, and end. The parent's own environment is
// never changed.
const bool kIsReportingChild = [] {
  // This runs during static initialisation, so the child answers before gtest reads its arguments.
  // An unset variable means an ordinary test run.
  const char* fd = std::getenv(kReportFdVariable);
  if (fd == nullptr) return false;
  std::string path = config_dir().string();
  // Exit status 0 requires the whole path to go out in one write; a short write exits with 1.
  // _exit skips static destructors, so the child removes nothing the parent's statics own.
  bool written = ::write(std::atoi(fd), path.data(), path.size()) == static_cast<ssize_t>(path.size());
  ::_exit(written ? 0 : 1);
}();

// An empty uid means the child keeps the current user, and an empty cwd means it keeps the
// parent's working folder.
struct Child {
  std::vector<std::string> env;  // the child's whole environment
  std::optional<uid_t> uid;      // run as this user (needs root)
  std::string cwd;               // working folder, when set
};

// readlink does not add a terminator, so the returned length n is used and one byte of the buffer
// stays spare. A failure gives an empty path.
std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// Another user must be able to run the test program, whatever the folder it was built in
// allows (a private temporary clone, say): a copy in an open folder, removed at exit.
class OpenCopy {
 public:
  // mkdtemp fills in the X's in place, hence dir.data(). On failure dir_ and path_ stay empty; a
  // child given the empty path then fails execve, exits 127 and is reported as a failed child.
  OpenCopy() {
    std::string dir = (fs::temp_directory_path() / "obryn-exe-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    // Others get read and search rights on the folder so that another user can reach and run the
    // copy.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::path exe = dir_ / "program";
    std::error_code ec;
    fs::copy_file(self_path(), exe, ec);
    // A failed copy also leaves path_ empty, with the same outcome as above.
    if (!ec) path_ = exe.string();
  }
  // The only instance is a function-local static, so the folder is removed at program exit.
  ~OpenCopy() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  fs::path dir_;
  std::string path_;
};

// config_dir() as a fresh process with exactly `child.env` sees it.
std::string config_dir_in_child(const Child& child) {
  // The copy is built on the first call in every case, but it is used only when the child changes
  // user, since the build folder may be closed to that user.
  static OpenCopy open_copy;
  std::string exe = child.uid ? open_copy.path() : self_path();
  std::vector<std::string> args = {exe};
  std::vector<std::string> env = child.env;
  // Descriptor 3 of the child is made the pipe's write end below.
  env.push_back(std::string(kReportFdVariable) + "=3");
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  // O_CLOEXEC keeps both pipe ends out of the executed program except the one made descriptor 3.
  // The parent's read loop sees end-of-file only once every write end is closed, which is why the
  // parent closes its copy right after fork.
  if (::pipe2(report, O_CLOEXEC) != 0) return "<pipe failed>";
  // If the open fails, devnull is -1; the child's dup2 then fails and the child exits with 120.
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (report[1] == 3) {
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared directly. A dup2 to a different number gives a descriptor without the flag.
      if (::fcntl(3, F_SETFD, 0) < 0) ::_exit(120);
    } else if (::dup2(report[1], 3) < 0) {
      ::_exit(120);
    }
    // Exit codes 120 to 122 tell which setup step failed, and 127 tells that execve failed.
    if (::dup2(devnull, 1) < 0) ::_exit(120);
    if (!child.cwd.empty() && ::chdir(child.cwd.c_str()) != 0) ::_exit(121);
    // The group is set first because after setuid drops root the process could no longer change
    // it. The group id is taken equal to the user id.
    if (child.uid && (::setgid(*child.uid) != 0 || ::setuid(*child.uid) != 0)) ::_exit(122);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(devnull);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  // A signal or a nonzero exit becomes a marker string that no expected path equals, so the
  // failing check shows the raw status.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<child failed with status " + std::to_string(status) + ">";
  }
  return out;
}

struct Mode {
  bool is_dir = false;
  uid_t owner = 0;
  mode_t perms = 0;
};

// lstat makes a link report itself rather than its target. A failed lstat gives the all-zero Mode,
// so is_dir is false. The mask keeps the permission bits plus setuid, setgid and sticky.
Mode lmode(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {S_ISDIR(st.st_mode), st.st_uid, st.st_mode & 07777};
}

// want is the expected path. in_temp says whether the folder came from the temporary-folder
// fallback.
struct ChoiceCase {
  const char* name;
  std::map<std::string, std::string> env;  // variables that are set
  std::string user_home;                   // from the user database
  std::string want;
  bool in_temp = false;
};

// The table fixes the order. An absolute XDG_CONFIG_HOME is used first. Then HOME is used, even
// when relative. Then the database home, and last TMPDIR (or /tmp when unset) with in_temp set.
// Trailing slashes are dropped, so "/" gives "/ObrynLauncher", and an empty TMPDIR gives the bare
// relative name.
TEST(ConfigDir, EnvironmentPicksTheFolderInOrder) {
  const std::vector<ChoiceCase> cases = {
      {"absolute XDG", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}}, "/db", "/x/cfg/ObrynLauncher"},
      {"XDG with slash", {{"XDG_CONFIG_HOME", "/x/cfg/"}}, "", "/x/cfg/ObrynLauncher"},
      {"XDG is root", {{"XDG_CONFIG_HOME", "/"}}, "", "/ObrynLauncher"},
      {"relative XDG ignored", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/h"}}, "/db", "/h/.config/ObrynLauncher"},
      {"empty XDG ignored", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h/"}}, "", "/h/.config/ObrynLauncher"},
      {"relative HOME is taken", {{"HOME", "h"}}, "/db", "h/.config/ObrynLauncher"},
      {"empty HOME: user database", {{"HOME", ""}}, "/db", "/db/.config/ObrynLauncher"},
      {"unset HOME: user database", {}, "/db", "/db/.config/ObrynLauncher"},
      {"no home anywhere", {{"HOME", ""}}, "", "/tmp/ObrynLauncher", true},
      {"no home, TMPDIR", {{"TMPDIR", "/var/t"}}, "", "/var/t/ObrynLauncher", true},
      {"no home, TMPDIR slash", {{"TMPDIR", "/var/t/"}}, "", "/var/t/ObrynLauncher", true},
      {"no home, TMPDIR empty", {{"TMPDIR", ""}}, "", "ObrynLauncher", true},
      {"relative XDG, no home", {{"XDG_CONFIG_HOME", "cfg"}, {"TMPDIR", "/t"}}, "", "/t/ObrynLauncher", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An unset variable gives nullopt, while a set but empty one gives an empty string. The TMPDIR
    // rows depend on this: unset falls back to /tmp, but empty gives the bare name.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // An empty user_home stands for a user with no database home.
    auto choice = choose_config_dir(env, [&] { return c.user_home; });
    EXPECT_EQ(choice.path, c.want);
    EXPECT_EQ(choice.in_temp, c.in_temp);
  }
}

// The real config_dir() runs in a child, so it reads the process environment and creates the
// folder itself. The folder is created with mode 0700, along with any missing parents.
TEST(ConfigDir, RealEnvironmentIsReadInAFreshProcess) {
  TempDir tmp;
  const std::string root = tmp.path().string();
  const std::string home = root + "/home";

  EXPECT_EQ(config_dir_in_child({{"XDG_CONFIG_HOME=" + root + "/xdg", "HOME=" + home}}),
            root + "/xdg/ObrynLauncher");
  EXPECT_EQ(lmode(root + "/xdg/ObrynLauncher").perms, 0700u) << "the folder holds the sign-in token";

  EXPECT_EQ(config_dir_in_child({{"XDG_CONFIG_HOME=xdg", "HOME=" + home}}),
            home + "/.config/ObrynLauncher");
  EXPECT_TRUE(lmode(home + "/.config/ObrynLauncher").is_dir) << "missing parents are created";

  EXPECT_EQ(config_dir_in_child({{"XDG_CONFIG_HOME=", "HOME=" + home + "/"}}),
            home + "/.config/ObrynLauncher");
}

// Every test here runs the child as another user, so each is skipped unless root. SetUp gives
// others search rights on tmp_ but not listing rights, so the child can reach the folders below it
// by name.
class ConfigDirAsOtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
    fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  // A folder that the unknown user owns.
  std::string owned_folder(const std::string& name) {
    // The folder is handed to the unknown user so the child may create inside it. A failed chown
    // fails the test, but the path is still returned.
    std::string path = (tmp_ / name).string();
    fs::create_directory(path);
    EXPECT_EQ(::chown(path.c_str(), kUnknownUid, kUnknownUid), 0);
    return path;
  }
  TempDir tmp_;
};

// The child runs as nobody rather than the unknown user, because only a user with a database entry
// has a database home to fall back on.
TEST_F(ConfigDirAsOtherUser, EmptyHomeAsksTheUserDatabase) {
  // nobody's database home cannot be created, which keeps this test off real folders.
  EXPECT_EQ(config_dir_in_child({{"HOME="}, kNobody, {}}), "/nonexistent/.config/ObrynLauncher");
  EXPECT_EQ(config_dir_in_child({{}, kNobody, {}}), "/nonexistent/.config/ObrynLauncher");
}

// The unknown user has no database home, so an empty HOME leads to TMPDIR. The folder made there
// belongs to the child's user and is private.
TEST_F(ConfigDirAsOtherUser, NoHomeAnywhereUsesTmpdir) {
  std::string t = owned_folder("t");
  EXPECT_EQ(config_dir_in_child({{"HOME=", "TMPDIR=" + t}, kUnknownUid, {}}), t + "/ObrynLauncher");
  Mode m = lmode(t + "/ObrynLauncher");
  EXPECT_TRUE(m.is_dir);
  EXPECT_EQ(m.owner, kUnknownUid);
  EXPECT_EQ(m.perms, 0700u);
}

// An empty TMPDIR gives the bare relative name, so the folder is made in the child's working
// folder, which the unknown user owns.
TEST_F(ConfigDirAsOtherUser, EmptyTmpdirMeansTheWorkingFolder) {
  std::string t = owned_folder("cwd");
  EXPECT_EQ(config_dir_in_child({{"TMPDIR="}, kUnknownUid, t}), "ObrynLauncher");
  EXPECT_TRUE(lmode(t + "/ObrynLauncher").is_dir);
}

// A link under the shared name to a folder open to all is passed over. The per-user name, with the
// child's uid appended, is used instead.
TEST_F(ConfigDirAsOtherUser, PlantedLinkInTmpdirIsNotFollowed) {
  std::string t = owned_folder("t");
  std::string victim = (tmp_ / "victim").string();
  fs::create_directory(victim);
  fs::permissions(victim, fs::perms::all);
  fs::create_directory_symlink(victim, t + "/ObrynLauncher");
  EXPECT_EQ(config_dir_in_child({{"TMPDIR=" + t}, kUnknownUid, {}}),
            t + "/ObrynLauncher-" + std::to_string(kUnknownUid));
}

// The temporary folder is shared with other users: only a folder that is ours alone is used.
class TempConfigDir : public ::testing::Test {
 protected:
  std::string base() const { return tmp_.path().string(); }
  std::string shared() const { return base() + "/ObrynLauncher"; }
  // For example, an effective uid of 1000 gives "<base>/ObrynLauncher-1000".
  std::string per_user() const { return shared() + "-" + std::to_string(::geteuid()); }
  // A private folder here is a real folder (lstat, so not a link), owned by the effective user,
  // with mode exactly 0700.
  static void expect_private(const fs::path& p) {
    Mode m = lmode(p);
    EXPECT_TRUE(m.is_dir) << p;
    EXPECT_EQ(m.owner, ::geteuid()) << p;
    EXPECT_EQ(m.perms, 0700u) << p;
  }
  TempDir tmp_;
};

TEST_F(TempConfigDir, MakesAPrivateFolderUnderTheSharedName) {
  EXPECT_EQ(temp_config_dir(base()), shared());
  expect_private(shared());
}

// The mode given to mkdir is narrowed by the umask, so chmod sets 0755 exactly. temp_config_dir
// then reuses this folder of our own and narrows it to 0700.
TEST_F(TempConfigDir, OwnReadableFolderIsClosed) {
  ::mkdir(shared().c_str(), 0755);
  ::chmod(shared().c_str(), 0755);
  EXPECT_EQ(temp_config_dir(base()), shared());
  expect_private(shared());
}

// Each plant sits under the shared name before the call, and each one makes temp_config_dir take
// the per-user name. None may change the mode of the link's target or create the dangling link's
// target.
TEST_F(TempConfigDir, FoldersOthersControlAreSkipped) {
  std::string victim = base() + "/victim";
  ::mkdir(victim.c_str(), 0755);
  ::chmod(victim.c_str(), 0755);

  struct Plant {
    const char* name;
    std::function<void(const std::string&)> make;
    bool needs_root;
  };
  const std::vector<Plant> plants = {
      {"link to a folder", [&](const std::string& p) { fs::create_directory_symlink(victim, p); }, false},
      {"dangling link", [&](const std::string& p) { fs::create_directory_symlink(base() + "/nowhere", p); }, false},
      {"a plain file", [&](const std::string& p) { test::write_file(p, "x"); }, false},
      {"writable by all", [&](const std::string& p) { ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 0777); }, false},
      {"another user's", [&](const std::string& p) {
         ::mkdir(p.c_str(), 0700);
         ASSERT_EQ(::chown(p.c_str(), kUnknownUid, kUnknownUid), 0);
       }, true},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    // chown to another user needs root, so that plant runs only as root.
    if (plant.needs_root && ::geteuid() != 0) continue;
    // Both names are cleared so each plant starts from the same empty base.
    fs::remove_all(shared());
    fs::remove_all(per_user());
    plant.make(shared());
    EXPECT_EQ(temp_config_dir(base()), per_user());
    expect_private(per_user());
    EXPECT_EQ(lmode(victim).perms, 0755u);
    EXPECT_FALSE(fs::exists(base() + "/nowhere"));
  }
}

// With both fixed names taken by links, a folder with another suffix is made. A second call
// returns the same folder.
TEST_F(TempConfigDir, BothNamesTakenGivesOneUnguessableFolderForTheRun) {
  fs::create_directory_symlink(base() + "/elsewhere", shared());
  fs::create_directory_symlink(base() + "/elsewhere", per_user());
  fs::path first = temp_config_dir(base());
  EXPECT_EQ(first.parent_path(), tmp_.path());
  EXPECT_TRUE(first.filename().string().starts_with("ObrynLauncher-"));
  EXPECT_NE(first, shared());
  EXPECT_NE(first, per_user());
  expect_private(first);
  EXPECT_EQ(temp_config_dir(base()), first) << "every file of the run meets in one folder";
}

// The base is a regular file, so nothing can exist beneath it. The returned path must not exist,
// and both mkdir and creating a file under it must fail.
TEST_F(TempConfigDir, NoUsableFolderGivesAPathWhereNothingCanBeCreated) {
  std::string file = base() + "/not-a-folder";
  test::write_file(file, "x");
  fs::path got = temp_config_dir(file);
  EXPECT_FALSE(fs::exists(got));
  EXPECT_LT(::mkdir(got.c_str(), 0700), 0);
  EXPECT_LT(::open((got / "settings.json").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0);
}

}  // namespace
}  // namespace obryn
