// The program's place in the desktop session: one instance per session bus, the tray menu on
// the bus, closing to the tray, and the LAN ports taken at set-up.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/platform_x_session.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/program_runner.hpp"

namespace obryn::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBusName = "mod.obryn.launcher.SingleInstance";
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/obryn_launcher/Menu";
constexpr int kLanPort = 47120;

// Runs `argv` to its end with output in `log`; the exit code, or nullopt when it did not end in
// time (it is then killed) or ended by a signal.
std::optional<int> run_to_end(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env,
                              const std::filesystem::path& log,
                              std::chrono::milliseconds limit = 30s) {
  auto child = ChildProcess::start(argv, environment_with(env), log);
  if (!child) {
    ADD_FAILURE() << child.error();
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child->pid(), &status, WNOHANG) == child->pid())
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;  // ~ChildProcess stops it
}

// A call on the session bus through dbus-send; its printed reply, or empty on failure.
std::string bus_call(const std::filesystem::path& scratch, const std::string& dest,
                     const std::string& path, const std::string& method,
                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/dbus-send", "--session", "--print-reply",
                                   "--dest=" + dest, path, method};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto out = scratch / "bus-call.txt";
  std::filesystem::remove(out);
  auto code = run_to_end(argv, {}, out, 20s);
  if (code != 0) return {};
  return read_file(out);
}

// The program's process id, asked of the bus for the owner of the single-instance name.
std::optional<pid_t> owner_pid(const std::filesystem::path& scratch) {
  const std::string reply =
      bus_call(scratch, "org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.GetConnectionUnixProcessID", {std::string("string:") + kBusName});
  std::smatch m;
  if (!std::regex_search(reply, m, std::regex("uint32 (\\d+)"))) return std::nullopt;
  return static_cast<pid_t>(std::stol(m[1]));
}

// The tray menu as the indicator exports it over the bus: item id → label.
std::map<int, std::string> tray_menu(const std::filesystem::path& scratch) {
  const std::string reply = bus_call(scratch, kBusName, kMenuPath, "com.canonical.dbusmenu.GetLayout",
                                     {"int32:0", "int32:-1", "array:string:"});
  std::map<int, std::string> items;
  std::istringstream lines(reply);
  std::string line;
  int id = -1;
  bool label_next = false;
  const std::regex id_line("^\\s*int32 (-?\\d+)\\s*$");
  const std::regex text("string \"(.*)\"");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, id_line)) {
      id = std::stoi(m[1]);
    } else if (std::regex_search(line, m, text)) {
      if (label_next) items[id] = m[1];
      label_next = m[1] == "label";
    }
  }
  return items;
}

int item_id(const std::map<int, std::string>& menu, const std::string& label) {
  for (const auto& [id, text] : menu)
    if (text == label) return id;
  return -1;
}

bool click_item(const std::filesystem::path& scratch, int id) {
  return !bus_call(scratch, kBusName, kMenuPath, "com.canonical.dbusmenu.Event",
                   {"int32:" + std::to_string(id), "string:clicked", "variant:int32:0", "uint32:0"})
              .empty();
}

// The socket inodes that `pid` holds open.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// Whether one of `inodes` is bound to 0.0.0.0:47120 in /proc/net/{udp,tcp}; for TCP it must
// be listening.
bool holds_lan_port(const std::set<std::string>& inodes, const std::string& table) {
  std::ifstream in("/proc/net/" + table);
  std::string line;
  std::getline(in, line);  // header
  char local[64];
  std::snprintf(local, sizeof local, "00000000:%04X", kLanPort);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_addr, remote, state, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> local_addr >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (local_addr != local || !inodes.contains(inode)) continue;
    if (table == "tcp" && state != "0A") continue;
    return true;
  }
  return false;
}

class PlatformTest : public ProgramTest {
 protected:
  pid_t program_pid() {
    auto pid = owner_pid(home_.path());
    EXPECT_TRUE(pid) << "nobody owns " << kBusName;
    return pid.value_or(-1);
  }

  // A second start of the program with a home folder of its own; its exit code.
  std::optional<int> start_second() {
    TempDir other;
    const auto& home = other.path();
    return run_to_end({OBRYN_PROGRAM_PATH},
                      {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}},
                      home_ / "second.log");
  }
};

TEST_F(PlatformTest, ClosedWindowComesBackOnASecondStartWhichEndsWithZero) {
  auto x = XSession::open();
  ASSERT_TRUE(x) << "no X display";
  const pid_t pid = program_pid();
  auto window = x->window_of(pid, "Obryn Launcher");
  ASSERT_TRUE(window) << "no window of process " << pid;
  ASSERT_TRUE(eventually([&] { return x->viewable(*window); }));

  x->request_close(*window);
  ASSERT_TRUE(eventually([&] { return !x->viewable(*window); })) << "closing did not hide";
  // Still running, still the owner: closing only hid it.
  EXPECT_EQ(owner_pid(home_.path()), pid);

  EXPECT_EQ(start_second(), 0) << read_file(home_ / "second.log");
  EXPECT_TRUE(eventually([&] { return x->viewable(*window); })) << "the window stayed hidden";
  EXPECT_EQ(owner_pid(home_.path()), pid) << "the second start took over";
  auto still = invoke("set_tray_labels", {{"open", "Open Obryn Launcher"}, {"quit", "Quit"}});
  EXPECT_TRUE(still.ok) << still.value;
}

TEST_F(PlatformTest, TrayMenuOnTheBusFollowsSetTrayLabels) {
  auto menu = tray_menu(home_.path());
  ASSERT_EQ(menu.size(), 2u) << "no tray menu on the bus";
  const int open = item_id(menu, "Open Obryn Launcher");
  const int quit = item_id(menu, "Quit");
  ASSERT_GE(open, 0);
  ASSERT_GE(quit, 0);
  EXPECT_LT(open, quit) << "\"open\" comes first";

  auto answer = invoke("set_tray_labels", {{"open", "Launcher öffnen"}, {"quit", "Beenden"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nullptr);
  ASSERT_TRUE(eventually([&] {
    menu = tray_menu(home_.path());
    return menu[open] == "Launcher öffnen" && menu[quit] == "Beenden";
  })) << menu[open] << " / " << menu[quit];
}

TEST_F(PlatformTest, TrayOpenShowsTheClosedWindowAndQuitEndsTheProgram) {
  auto x = XSession::open();
  ASSERT_TRUE(x) << "no X display";
  const pid_t pid = program_pid();
  auto window = x->window_of(pid, "Obryn Launcher");
  ASSERT_TRUE(window);
  // Renamed items keep their roles.
  ASSERT_TRUE(invoke("set_tray_labels", {{"open", "Ouvrir"}, {"quit", "Quitter"}}).ok);
  std::map<int, std::string> menu;
  ASSERT_TRUE(eventually([&] {
    menu = tray_menu(home_.path());
    return item_id(menu, "Ouvrir") >= 0;
  }));

  x->request_close(*window);
  ASSERT_TRUE(eventually([&] { return !x->viewable(*window); }));
  ASSERT_TRUE(click_item(home_.path(), item_id(menu, "Ouvrir")));
  EXPECT_TRUE(eventually([&] { return x->viewable(*window); })) << "\"open\" did not show it";

  // The program may end before its answer to the click leaves it, so the answer is not asked.
  click_item(home_.path(), item_id(menu, "Quitter"));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 || !owner_pid(home_.path()); }))
      << "\"quit\" left the program running";
}

TEST_F(PlatformTest, SetUpBindsUdpAndTcpLanPort) {
  const pid_t pid = program_pid();
  const auto inodes = socket_inodes(pid);
  EXPECT_TRUE(holds_lan_port(inodes, "udp")) << "UDP " << kLanPort << " not bound by " << pid;
  EXPECT_TRUE(holds_lan_port(inodes, "tcp")) << "TCP " << kLanPort << " not listening in " << pid;
}

// Another program holds both LAN ports before the launcher starts.
class PortsTakenTest : public PlatformTest {
 protected:
  void SetUp() override {
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(kLanPort);
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
          << "port " << kLanPort << " is not free: " << std::strerror(errno);
      if (type == SOCK_STREAM) {
        ASSERT_EQ(::listen(fd, 1), 0);
      }
      held_.push_back(fd);
    }
    PlatformTest::SetUp();
  }
  void TearDown() override {
    PlatformTest::TearDown();
    for (int fd : held_) ::close(fd);
  }
  std::vector<int> held_;
};

TEST_F(PortsTakenTest, ProgramStillStartsAndServes) {
  const pid_t pid = program_pid();
  const auto inodes = socket_inodes(pid);
  EXPECT_FALSE(holds_lan_port(inodes, "udp"));
  EXPECT_FALSE(holds_lan_port(inodes, "tcp"));
  auto answer = invoke("set_setting", {{"key", "lang"}, {"value", "de"}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(tray_menu(home_.path()).size(), 2u);
}

}  // namespace
}  // namespace obryn::test

namespace obryn::test {
namespace {

// A desktop whose default handler for https and steam links records each link it is given as a
// folder path under home/opened/, so the test sees the exact argument the handler received.
class OpenerTest : public ProgramTest {
 protected:
  void SetUp() override {
    const auto& home = home_.path();
    std::filesystem::create_directories(home / ".local/share/applications");
    std::filesystem::create_directories(home / ".config");
    write_file(home / ".local/share/applications/obryn-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Test opener\n"
               "Exec=/usr/bin/mkdir -p " + (home / "opened").string() + "/%u\n"
               "MimeType=x-scheme-handler/https;x-scheme-handler/steam;\n");
    write_file(home / ".config/mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/https=obryn-test-opener.desktop\n"
               "x-scheme-handler/steam=obryn-test-opener.desktop\n");
    ProgramTest::SetUp();
  }
};

TEST_F(OpenerTest, LinksGoToTheDefaultHandlerAsOneArgument) {
  for (const std::string link : {"https://example.invalid/a b;c$(x)?q=1&r='2'",
                                 "steam://rungameid/56400"}) {
    auto answer = invoke("open_url", {{"url", link}});
    ASSERT_TRUE(answer.ok) << link << ": " << answer.value;
    EXPECT_EQ(answer.value, nullptr);
  }
  // mkdir -p folds the "//" after the scheme; everything else arrives unchanged.
  EXPECT_TRUE(eventually([&] {
    return std::filesystem::is_directory(home_ / "opened/https:/example.invalid/a b;c$(x)?q=1&r='2'") &&
           std::filesystem::is_directory(home_ / "opened/steam:/rungameid/56400");
  })) << "the handler did not get the links";
  EXPECT_FALSE(std::filesystem::exists(home_ / "opened/https:/example.invalid/a"))
      << "the link was split";
}

}  // namespace
}  // namespace obryn::test
