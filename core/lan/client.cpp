#include "core/lan/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

#include "core/lan/address.hpp"
#include "core/fs/unique_fd.hpp"

namespace obryn {
namespace {

constexpr std::size_t kMaxHeaderLine = 8192;
constexpr std::size_t kMaxHeaderBytes = 65536;
// A neighbour that lacks the file says so within milliseconds. One whose refusal took more
// than this share of the file's budget is marked like one that timed out: a few slow refusers
// would otherwise spend every file's budget before a peer that has it is ever asked.
constexpr int kSlowRefusalShare = 10;  // a tenth

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

enum class Exchange {
  Refused,   // the peer does not have the file: ask the next one (and again for the next file,
             // unless the refusal was slow)
  Faulty,    // no connection or no fitting answer in time: ask the next one, never this one again
  OutOfTime,   // the file's budget ran out before the peer's own limit: no fault of this peer
  BodyFailed,  // the body was short, broken or too slow: the peer decided, and failed
  Stopped,   // cancelled, or our own file could not be written
  Received,
};

// One step of an exchange under the peer's own limit, cut to what is left of the file's budget.
// A step that times out is the peer's fault only when its own limit ran out: a peer cut short
// because earlier peers used up the budget may well be the one that has the file.
struct StepLimit {
  LanClock::time_point own_end;
  LanClock::time_point budget_end;
  std::chrono::milliseconds stall;

  StepLimit(std::chrono::milliseconds own, LanClock::time_point budget_end)
      : own_end(LanClock::now() + own), budget_end(budget_end), stall(own) {}
  IoLimit io() const { return IoLimit{std::min(own_end, budget_end), stall}; }
  Exchange failed(std::error_code ec) const {
    const bool budget_cut =
        ec == std::errc::timed_out && budget_end < own_end && LanClock::now() >= budget_end;
    return budget_cut ? Exchange::OutOfTime : Exchange::Faulty;
  }
};

std::expected<UniqueFd, Exchange> connect_peer(const sockaddr_in& peer, const LanClientOptions& options,
                                               LanClock::time_point budget_end) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return std::unexpected(Exchange::Faulty);
  if (options.local_address.s_addr != htonl(INADDR_ANY)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = options.local_address;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return std::unexpected(Exchange::Faulty);
  }
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(Exchange::Faulty);
    const StepLimit limit(options.connect_timeout, budget_end);
    if (auto ec = wait_for(sock.get(), POLLOUT, limit.io())) return std::unexpected(limit.failed(ec));
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return std::unexpected(Exchange::Faulty);
  }
  return sock;
}

// The body may use what is left of the file's budget, and after that must keep up with the
// minimum rate: by then + t it must have delivered t times that rate. A peer dripping a byte
// now and then falls behind at once, whatever the file's size.
IoLimit body_pace(LanClock::time_point budget_end, std::uint64_t received, const LanClientOptions& options) {
  auto allowance = LanClock::duration::zero();
  if (options.min_body_rate) {
    allowance = std::chrono::duration_cast<LanClock::duration>(std::chrono::duration<double>(
        static_cast<double>(received) / static_cast<double>(options.min_body_rate)));
  }
  return IoLimit{budget_end + allowance, options.read_timeout};
}

// One peer: request, status line, headers, body into `out`.
Exchange ask_peer(const sockaddr_in& peer, const std::string& request, std::uint64_t size, int out,
                  const LanClientOptions& options, LanClock::time_point budget_end) {
  auto connected = connect_peer(peer, options, budget_end);
  if (!connected) return connected.error();
  UniqueFd sock = std::move(*connected);

  // A peer's own time to answer is at most half a file's budget: one that stays silent is then
  // at fault by its own limit and leaves the next peer time, where waiting out its read time-out
  // would end every file's budget on it and never mark it.
  const StepLimit head(std::min(options.read_timeout, options.file_budget / 2), budget_end);
  if (auto ec = write_all(sock.get(), request, head.io())) return head.failed(ec);

  LineReader reader(sock.get(), kLanReaderBuffer);
  auto status = reader.read_line(head.io(), kMaxHeaderLine);
  if (!status) return head.failed(status.error());
  if (lan_status_refused(*status)) return Exchange::Refused;
  if (!lan_status_ok(*status)) return Exchange::Faulty;

  std::optional<std::uint64_t> length;
  std::size_t header_bytes = 0;
  for (;;) {
    auto line = reader.read_line(head.io(), kMaxHeaderLine);
    // A line over the cap, or one that never ends, leaves the answer unframed: what follows
    // it is no body.
    if (!line) return head.failed(line.error());
    if (line->empty()) break;  // the end of the stream
    header_bytes += line->size();
    if (header_bytes > kMaxHeaderBytes) return Exchange::Faulty;
    if (lan_trim_end(*line).empty()) break;
    if (lan_is_length_line(*line)) length = lan_content_length(*line);
  }
  if (!length || *length != size) return Exchange::Faulty;

  // From here this peer decides: a short, slow or broken body fails the LAN source.
  std::string piece(kLanBodyPiece, '\0');
  std::uint64_t total = 0;
  while (total < size) {
    if (options.cancel && options.cancel->load()) return Exchange::Stopped;
    auto got = reader.read_some(piece.data(), piece.size(), body_pace(budget_end, total, options));
    if (!got || *got == 0) return Exchange::BodyFailed;
    std::size_t off = 0;
    while (off < *got) {
      ssize_t w = ::write(out, piece.data() + off, *got - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Exchange::Stopped;
      off += static_cast<std::size_t>(w);
    }
    total += *got;
    if (options.received) options.received(total);
  }
  return total == size ? Exchange::Received : Exchange::BodyFailed;
}

bool listed(const std::vector<sockaddr_in>& list, const sockaddr_in& peer) {
  return std::any_of(list.begin(), list.end(), [&](const sockaddr_in& p) { return same_peer(p, peer); });
}

// The peers worth asking: the stored list while it lasts, else a new discovery; those that
// failed are left out. `at` tells which list they came from. The discovery listens without the
// cache's lock, so marks and other fetches go on meanwhile; two fetches that find the list
// stale together each probe, and the later list is kept.
LanPeerCache::Entry usable_peers(const LanClientOptions& options) {
  LanPeerCache& cache = *options.cache;
  auto entry = cache.copy();
  if (!entry ||
      std::chrono::duration_cast<std::chrono::seconds>(LanClock::now() - entry->at) >= options.peer_lifetime) {
    entry = LanPeerCache::Entry{LanClock::now(), discover_lan_peers(options), {}};
    cache.store(*entry);
  }
  LanPeerCache::Entry usable{entry->at, {}, {}};
  for (const auto& peer : entry->peers)
    if (!listed(entry->failed, peer)) usable.peers.push_back(peer);
  return usable;
}

}  // namespace

std::optional<LanPeerCache::Entry> LanPeerCache::copy() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

void LanPeerCache::store(Entry entry) {
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
}

void LanPeerCache::mark_failed(LanClock::time_point list_at, const sockaddr_in& peer) {
  std::lock_guard lock(mutex_);
  if (entry_ && entry_->at == list_at && !listed(entry_->failed, peer)) entry_->failed.push_back(peer);
}

std::vector<sockaddr_in> discover_lan_peers(const LanClientOptions& options) {
  std::vector<sockaddr_in> peers;
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return peers;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = options.local_address;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return peers;
  int on = 1;
  (void)::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  for (const auto& target : options.probe_targets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    to.sin_port = htons(options.port);
    (void)::sendto(sock.get(), kLanProbe.data(), kLanProbe.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  IoLimit limit{LanClock::now() + options.discovery_window, options.discovery_window};
  char buf[kLanDatagramBuffer];
  for (;;) {
    if (wait_for(sock.get(), POLLIN, limit)) break;
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // A refused probe to one target shows up here as an error; the others may still answer.
      if (errno == ECONNREFUSED) continue;
      break;
    }
    if (std::string_view(buf, static_cast<std::size_t>(n)) != kLanAnswer) continue;
    if (!is_lan_peer(reinterpret_cast<sockaddr*>(&from), from_len)) continue;
    sockaddr_in peer = *reinterpret_cast<sockaddr_in*>(&from);
    peer.sin_port = htons(options.port);
    if (!listed(peers, peer)) peers.push_back(peer);
    if (peers.size() >= options.max_peers) break;
  }
  return peers;
}

bool lan_fetch_blob(const Sha256Digest& sha256, std::uint64_t size, const std::filesystem::path& temp_path,
                    const LanClientOptions& options) {
  if (!options.sharing || !options.sharing->load() || !options.cache) return false;

  // Whatever sits under the temporary name (a stale file, or a link planted in the
  // user-writable game folder) goes first; O_EXCL|O_NOFOLLOW then gives a file of our own.
  ::unlink(temp_path.c_str());
  UniqueFd out(::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return false;
  auto discard = [&] {
    out = UniqueFd();
    ::unlink(temp_path.c_str());
    return false;
  };

  const auto list = usable_peers(options);
  // The budget starts once the peers are known: a discovery has its own window.
  const auto budget_end = LanClock::now() + options.file_budget;
  const std::string request = lan_request(to_hex(sha256));
  const sockaddr_in* sender = nullptr;
  for (const auto& peer : list.peers) {
    if (LanClock::now() >= budget_end) break;
    const auto asked_at = LanClock::now();
    Exchange result = ask_peer(peer, request, size, out.get(), options, budget_end);
    if (result == Exchange::Refused) {
      if (LanClock::now() - asked_at > options.file_budget / kSlowRefusalShare) {
        options.cache->mark_failed(list.at, peer);
      }
      continue;
    }
    if (result == Exchange::OutOfTime) break;
    if (result == Exchange::Faulty || result == Exchange::BodyFailed) options.cache->mark_failed(list.at, peer);
    if (result == Exchange::Faulty) continue;
    if (result == Exchange::Received) sender = &peer;
    break;
  }
  if (!sender) return discard();
  if (::fsync(out.get()) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0) return discard();

  // What lies in our file now is what gets moved into place: check that, not the stream.
  auto digest = sha256_file(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  if (!digest) return discard();
  if (digest->sha256 != sha256 || digest->size != size) {
    options.cache->mark_failed(list.at, *sender);
    return discard();
  }
  return true;
}

}  // namespace obryn
