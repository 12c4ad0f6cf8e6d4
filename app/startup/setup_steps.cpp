#include "app/startup/setup_steps.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "app/process_state.hpp"

namespace obryn {

namespace {

// Enough for a burst of peers until the blob server accepts them.
constexpr int kListenBacklog = 16;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int bound_socket(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (type == SOCK_STREAM) {
    // A restarted launcher must get the port back while old connections sit in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close_fd(fd);
    return -1;
  }
  // Listening claims the port for good: with SO_REUSEADDR a socket that is only bound would
  // still let another program bind and listen on it.
  if (type == SOCK_STREAM && ::listen(fd, kListenBacklog) != 0) close_fd(fd);
  return fd;
}

}  // namespace

void apply_lan_flag(const App& app) {
  const bool on = app.settings.with([](const Settings& s) { return s.lan_share != false; });
  app.services.process->lan_sharing->store(on);
}

LanSockets bind_lan_sockets(std::uint16_t port) {
  return LanSockets(bound_socket(SOCK_DGRAM, port), bound_socket(SOCK_STREAM, port));
}

void hold_lan_sockets(const App& app, LanSockets sockets) {
  app.services.process->lan_sockets.set(std::move(sockets));
}

LanSockets take_lan_sockets(const App& app) {
  return app.services.process->lan_sockets.with([](LanSockets& held) { return std::move(held); });
}

void remove_dumps(const std::filesystem::path& config_folder) {
  std::error_code ec;
  // remove_all does not follow a link named "dumps"; it removes the link itself.
  std::filesystem::remove_all(config_folder / "dumps", ec);
}


void run_local_setup(const App& app, const std::filesystem::path& config_folder) {
  apply_lan_flag(app);
  hold_lan_sockets(app, bind_lan_sockets());
  remove_dumps(config_folder);
}

}  // namespace obryn
