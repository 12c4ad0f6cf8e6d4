#include "core/lan/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>

#include "core/lan/address.hpp"
#include "core/lan/protocol.hpp"
#include "core/lan/socket_io.hpp"
#include "core/util/threads.hpp"

namespace obryn {
namespace {

// How often the long-lived loops look at their stop request while idle.
constexpr int kIdleTickMs = 200;
constexpr std::size_t kSendPiece = 262144;

// Waits for `fd` to become readable; false when stop was requested first.
bool wait_readable(int fd, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, stop.stop_possible() ? kIdleTickMs : -1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the following call reports the failure
  }
  return false;
}

void refuse(int fd, const LanServerOptions& options) {
  IoLimit limit{LanClock::now() + options.send_stall, options.send_stall};
  (void)write_all(fd, kLanRefusal, limit);
}

// pread and send rather than sendfile: sendfile cannot be told MSG_NOSIGNAL, so a peer that
// hangs up mid-body would raise SIGPIPE and end the whole program.
bool send_file(int sock, int file, std::uint64_t size, const LanServerOptions& options) {
  IoLimit limit = body_limit(options.send_grace, options.min_send_rate, size, options.send_stall);
  std::string piece(kSendPiece, '\0');
  std::uint64_t sent = 0;
  while (sent < size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, piece.size()));
    ssize_t n = ::pread(file, piece.data(), want, static_cast<off_t>(sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a read error, or the file shrank: the peer sees a short body
    if (write_all(sock, std::string_view(piece.data(), static_cast<std::size_t>(n)), limit)) return false;
    sent += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Which sender a connection comes from, for counting its slots: its address without the port.
std::string sender_key(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }
  return std::string(1, static_cast<char>(peer.ss_family));
}

struct ConnectionSlots {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t active = 0;
  std::map<std::string, std::size_t> per_sender;

  bool take(const std::string& sender, const LanServerOptions& options) {
    std::lock_guard lock(mutex);
    if (active >= options.max_connections) return false;
    auto& mine = per_sender[sender];
    if (mine >= options.max_per_address) {
      if (mine == 0) per_sender.erase(sender);
      return false;
    }
    ++mine;
    ++active;
    return true;
  }
  void give_back(const std::string& sender) {
    std::lock_guard lock(mutex);
    if (auto it = per_sender.find(sender); it != per_sender.end() && --it->second == 0) per_sender.erase(it);
    if (--active == 0) idle.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return active == 0; });
  }
};

bool transient_accept_error(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED ||
         err == EPROTO || err == EPERM || err == ENETDOWN || err == ENOPROTOOPT ||
         err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP ||
         err == ENETUNREACH;
}

bool resource_accept_error(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

bool sharing_on(const LanSharingFlag& sharing) { return sharing && sharing->load(); }

bool peer_allowed(const sockaddr* address, socklen_t length, const LanServerOptions& options) {
  return options.peer_allowed ? options.peer_allowed(address, length) : is_lan_peer(address, length);
}

}  // namespace

void lan_responder(int udp_fd, LanSharingFlag sharing, std::stop_token stop) {
  char buf[kLanDatagramBuffer];
  while (wait_readable(udp_fd, stop)) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(udp_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    if (!sharing_on(sharing)) continue;
    if (std::string_view(buf, static_cast<std::size_t>(n)) != kLanProbe) continue;
    if (!is_lan_peer(reinterpret_cast<sockaddr*>(&from), from_len)) continue;
    (void)::sendto(udp_fd, kLanAnswer.data(), kLanAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&from), from_len);
  }
  ::close(udp_fd);
}

void serve_lan_connection(const LanResolver& resolver, int conn_fd, const LanServerOptions& options) {
  UniqueFd conn(conn_fd);
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  if (::getpeername(conn.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return;
  if (set_nonblocking(conn.get())) return;

  LineReader reader(conn.get(), kLanReaderBuffer);
  IoLimit limit{LanClock::now() + options.request_deadline, options.request_deadline};
  auto line = reader.read_line(limit, options.max_request_line);
  if (!line) {
    // An over-long line gets the refusal; a peer that went quiet or away gets nothing.
    if (line.error() == std::errc::message_size) refuse(conn.get(), options);
    return;
  }

  auto hash = lan_requested_hash(*line);
  std::optional<LanBlob> blob;
  if (hash && sharing_on(options.sharing) && peer_allowed(reinterpret_cast<sockaddr*>(&peer), peer_len, options)) {
    blob = resolver ? resolver(*hash) : std::nullopt;
  }
  if (!blob || !blob->fd) {
    refuse(conn.get(), options);
    return;
  }
  IoLimit header_limit{LanClock::now() + options.send_stall, options.send_stall};
  if (write_all(conn.get(), lan_found_header(blob->size), header_limit)) return;
  (void)send_file(conn.get(), blob->fd.get(), blob->size, options);
}

void lan_accept_loop(int listen_fd, LanResolver resolver, LanServerOptions options, std::stop_token stop) {
  auto shared_resolver = std::make_shared<const LanResolver>(std::move(resolver));
  auto slots = std::make_shared<ConnectionSlots>();
  (void)set_nonblocking(listen_fd);
  while (wait_readable(listen_fd, stop)) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (transient_accept_error(err)) continue;
      if (resource_accept_error(err)) {
        // Out of descriptors or memory: give the open connections time to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      break;  // the listener itself is unusable: retrying would only spin
    }
    // A sender we would never serve gets no slot and no wait for its request: otherwise any
    // host could hold every slot for the whole request deadline.
    if (!peer_allowed(reinterpret_cast<sockaddr*>(&peer), peer_len, options)) {
      ::close(fd);
      continue;
    }
    // Past either cap the connection is closed at once rather than queued: a waiting one would
    // still hold a descriptor, and a sender that opens many would only lengthen everyone's wait.
    std::string sender = sender_key(peer);
    if (!slots->take(sender, options)) {
      ::close(fd);
      continue;
    }
    std::function<void()> body = [shared_resolver, slots, options, fd, sender] {
      try {
        serve_lan_connection(*shared_resolver, fd, options);
      } catch (...) {
        // A resolver that throws costs this connection only; the descriptor is already closed.
      }
      slots->give_back(sender);
    };
    bool started = true;
    if (options.spawn) {
      started = options.spawn(std::move(body));
    } else {
      spawn_detached(std::move(body));  // a thread that cannot start ends the process
    }
    if (!started) {
      // No thread for this one: refuse it and keep serving the others.
      (void)::send(fd, kLanRefusal.data(), kLanRefusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      slots->give_back(sender);
    }
  }
  ::close(listen_fd);
  slots->wait_idle();
}

}  // namespace obryn
