#pragma once
// The two long-lived sharing threads: the discovery responder on the bound UDP socket and the
// blob server on the bound TCP listener. Both look at the sharing flag for every datagram and
// request, so turning sharing off silences them without stopping a thread. The threads may run
// to the end of the process: they hold the flag by a pointer of their own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <sys/socket.h>

#include "core/fs/unique_fd.hpp"

namespace obryn {

// A file opened for serving, and the size announced for it.
struct LanBlob {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Finds the file for a requested hash (64 hex digits, either case); none when there is none.
using LanResolver = std::function<std::optional<LanBlob>(std::string_view hash)>;

// Whether sharing is on; the owner sets it, the sharing threads only read it.
using LanSharingFlag = std::shared_ptr<const std::atomic<bool>>;

struct LanServerOptions {
  // Empty counts as off: nothing is served without it.
  LanSharingFlag sharing;
  // Connections served at once; further ones are closed unanswered until a slot frees.
  std::size_t max_connections = 16;
  // Of those, what one sending address may hold, so that no single neighbour can keep sharing
  // down for the others; its further connections are closed unanswered as well.
  std::size_t max_per_address = 4;
  // The request line, its line feed included.
  std::size_t max_request_line = 8192;
  // For the whole request line, not for each read: a peer dripping a byte at a time is cut off.
  std::chrono::milliseconds request_deadline{10000};
  // How long one write may wait for the peer to take bytes.
  std::chrono::milliseconds send_stall{10000};
  // The body must be sent within this plus its size at `min_send_rate` bytes per second.
  std::chrono::milliseconds send_grace{30000};
  std::uint64_t min_send_rate = 262144;
  // Starts a connection's thread; false when none could be started (the connection is refused).
  // Empty: `spawn_detached`, which ends the process when no thread starts. Tests put a failing
  // one here.
  std::function<bool(std::function<void()>)> spawn;
  // Which connecting addresses are served. Empty: is_lan_peer. Tests refuse loopback here.
  std::function<bool(const sockaddr*, socklen_t)> peer_allowed;
};

// Answers discovery probes while `sharing` is on (never when it is empty) until the socket
// fails or `stop` is requested, then closes the socket (it belongs to the call).
void lan_responder(int udp_fd, LanSharingFlag sharing, std::stop_token stop = {});

// Accepts connections and serves each on a thread of its own until the listener fails or
// `stop` is requested; then closes the listener and waits for the connections in progress
// (each is bounded by the deadlines above). The listener belongs to the call.
void lan_accept_loop(int listen_fd, LanResolver resolver, LanServerOptions options = {},
                     std::stop_token stop = {});

// One connection: reads the request line and answers with the blob or the refusal. Closes
// the connection.
void serve_lan_connection(const LanResolver& resolver, int conn_fd, const LanServerOptions& options);

}  // namespace obryn
