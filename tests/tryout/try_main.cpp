// The try-out's helper (scripts/try.sh runs it): makes its key, writes its signed mirror and its
// own home folder, and serves the mirror on loopback with byte ranges until it is told to stop.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/folder_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tryout/try_home.hpp"
#include "tests/tryout/try_key.hpp"
#include "tests/tryout/try_mirror.hpp"

namespace {

namespace fs = std::filesystem;
using namespace obryn::test;

constexpr std::string_view kUsage =
    "usage: obryn_try key KEY_FILE               the public key (the file is made when missing)\n"
    "       obryn_try mirror KEY_FILE DIR [--newer]\n"
    "       obryn_try home DIR MIRROR_URL          prints the game folder, the calls folder, the search path\n"
    "       obryn_try serve DIR PORT [--pace] [--port-file FILE]\n";

// Serves until SIGTERM, SIGINT or SIGHUP, or until the script that started it ends.
int serve(const fs::path& root, const std::string& port_text, bool pace, const fs::path& port_file) {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, sig);
  // Blocked before the server's threads start, so they inherit it and the wait below takes it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  LoopbackServer server(static_cast<std::uint16_t>(std::stoul(port_text)));
  // About 1.6 MB/s: the large file's download lasts long enough to watch its progress in the
  // footer, and not much longer.
  serve_folder(server, root, pace ? Pace{64u << 10, std::chrono::milliseconds(40)} : Pace{});
  if (!port_file.empty()) write_file(port_file, std::to_string(server.port()) + "\n");
  std::cout << "serving " << root.string() << " at " << server.base_url() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  std::cout << "stopped after " << server.request_count() << " requests" << std::endl;
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (a.size() == 2 && a[0] == "key") {
    std::cout << try_key(a[1]).public_key_base64() << "\n";
    return 0;
  }
  if ((a.size() == 3 || (a.size() == 4 && a[3] == "--newer")) && a[0] == "mirror") {
    std::cout << write_try_mirror(try_key(a[1]), a[2], a.size() == 4) << "\n";
    return 0;
  }
  if (a.size() == 3 && a[0] == "home") {
    const TryHome home = write_try_home(a[1], a[2]);
    std::cout << home.game.string() << "\n" << home.calls.string() << "\n" << home.path << "\n";
    return 0;
  }
  if (a.size() >= 3 && a[0] == "serve") {
    bool pace = false;
    fs::path port_file;
    for (std::size_t i = 3; i < a.size(); ++i) {
      if (a[i] == "--pace") pace = true;
      else if (a[i] == "--port-file" && i + 1 < a.size()) port_file = a[++i];
      else return 2;
    }
    return serve(a[1], a[2], pace, port_file);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = run(std::vector<std::string>(argv + 1, argv + argc));
    if (status == 2) std::cerr << kUsage;
    return status;
  } catch (const std::exception& e) {
    std::cerr << "obryn_try: " << e.what() << "\n";
    return 1;
  }
}
