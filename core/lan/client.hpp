#pragma once
// Taking a whole file from a neighbour on the local network before asking the mirrors: find
// the neighbours with one broadcast probe (remembered for a minute), ask them in turn for the
// file by its SHA-256, and keep what arrives only when its digest and size are the expected ones.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/hash/sha256.hpp"
#include "core/lan/protocol.hpp"
#include "core/lan/socket_io.hpp"

namespace obryn {

// The last discovery: when it happened and the peers found, in the order they answered, with
// those that failed a fetch since. A peer that failed once is not asked again while the list
// lasts: a neighbour that hangs, refuses slowly or sends rubbish costs one file its time, not
// every file.
// The lock is held only to copy, store or mark, never through a discovery.
class LanPeerCache {
 public:
  struct Entry {
    LanClock::time_point at;
    std::vector<sockaddr_in> peers;
    std::vector<sockaddr_in> failed;
  };
  std::optional<Entry> copy() const;
  void store(Entry entry);
  // Marks `peer` failed in the list made at `list_at`; a newer list starts clean.
  void mark_failed(LanClock::time_point list_at, const sockaddr_in& peer);

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

struct LanClientOptions {
  std::uint16_t port = kLanPort;
  // Where the probe goes; the limited broadcast address on a real network.
  std::vector<in_addr> probe_targets{in_addr{htonl(INADDR_BROADCAST)}};
  // The local address the probe and the connections leave from; any by default.
  in_addr local_address{htonl(INADDR_ANY)};
  std::chrono::milliseconds discovery_window{700};
  // Peers kept from one discovery, the first answers first, so that a flood of forged answers
  // cannot line up more connections for each file.
  std::size_t max_peers = 8;
  std::chrono::seconds peer_lifetime{60};
  std::chrono::milliseconds connect_timeout{800};
  // Per read; the status line and headers together must also arrive within it, and within half
  // the file's budget.
  std::chrono::milliseconds read_timeout{15000};
  // What one file may spend on the LAN before a peer's body is under way: connecting, asking
  // and reading answers, across all peers. Once it has passed no further peer is asked and the
  // mirrors take over. A body that has begun may go on past it only while it keeps up with
  // `min_body_rate` bytes per second, counted from the end of this budget.
  std::chrono::milliseconds file_budget{5000};
  std::uint64_t min_body_rate = 262144;
  const std::atomic<bool>* cancel = nullptr;
  // Whether sharing is on; empty counts as off, so nothing is asked without it.
  std::shared_ptr<const std::atomic<bool>> sharing;
  // Where the found peers are remembered between fetches; without one nothing is fetched.
  LanPeerCache* cache = nullptr;
  // Told after each piece of a body is written how much of it a peer has sent so far (the
  // next peer asked counts from 0 again).
  std::function<void(std::uint64_t received)> received;
};

// Probes for neighbours and collects their answers for the discovery window. Each peer is the
// answering address with the sharing port; answers from outside the private ranges are ignored.
std::vector<sockaddr_in> discover_lan_peers(const LanClientOptions& options = {});

// Fetches the file of `size` bytes whose SHA-256 is `sha256` into `temp_path` (created anew;
// a link planted there is replaced, not followed). True only when the file there has exactly
// that digest and size, synced to disk; on false no file is left at `temp_path`. The caller
// moves the file into place. Gives up at once while sharing is off or without a peer cache.
// A peer that fails by its own fault (no connection, no fitting answer, a time-out of its own,
// a wrong or slow body, a wrong digest) is marked in the cache and passed over by later fetches
// while its list lasts. One that refuses the file quickly is not, since it may hold the next
// one; a refusal that took more than a tenth of the file's budget is marked like a time-out.
// Nor is one cut short only because the file's budget ran out, since an earlier peer spent it.
bool lan_fetch_blob(const Sha256Digest& sha256, std::uint64_t size, const std::filesystem::path& temp_path,
                    const LanClientOptions& options);

}  // namespace obryn
