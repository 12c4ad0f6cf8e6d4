// Two launchers on one machine: the sharing side on 127.0.0.2, the asking side on 127.0.0.3,
// hostile peers on 127.0.0.4 and up. Only loopback addresses are used.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/unique_fd.hpp"
#include "core/hash/sha256.hpp"
#include "core/lan/blob_lookup.hpp"
#include "core/lan/client.hpp"
#include "core/lan/protocol.hpp"
#include "core/lan/server.hpp"
#include "tests/support/noise.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_rig.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

in_addr ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

sockaddr_in endpoint(const char* text, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = ip(text);
  a.sin_port = htons(port);
  return a;
}

// A TCP listener and a UDP socket on one address and one port, as the set-up step binds them.
struct BoundPair {
  int udp = -1;
  int tcp = -1;
  std::uint16_t port = 0;
};

BoundPair bind_pair(const char* address) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = endpoint(address, 0);
    socklen_t len = sizeof a;
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(tcp, 64) != 0 ||
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(tcp);
      continue;
    }
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return {udp, tcp, ntohs(a.sin_port)};
    ::close(udp);
    ::close(tcp);
  }
  ADD_FAILURE() << "no free port pair on " << address;
  return {};
}

// A launcher's sharing flag as the set-up step leaves it without a setting: on.
std::shared_ptr<std::atomic<bool>> sharing_on() { return std::make_shared<std::atomic<bool>>(true); }

// One sharing launcher: responder and blob server, stopped and joined at the end.
struct Sharer {
  BoundPair fds;
  std::atomic<int> resolved{0};
  std::jthread responder;
  std::jthread server;

  Sharer(const char* address, LanResolver resolver, LanServerOptions options = {},
         LanSharingFlag sharing = sharing_on())
      : fds(bind_pair(address)) {
    options.sharing = sharing;
    responder = std::jthread([fd = fds.udp, sharing](std::stop_token stop) { lan_responder(fd, sharing, stop); });
    server = std::jthread([this, fd = fds.tcp, resolver = std::move(resolver), options](std::stop_token stop) {
      lan_accept_loop(fd, [this, &resolver](std::string_view hash) {
        ++resolved;
        return resolver(hash);
      }, options, stop);
    });
  }
  ~Sharer() {
    server.request_stop();
    responder.request_stop();
  }
};

LanResolver game_resolver(const fs::path& game) {
  return [game](std::string_view hash) { return find_lan_blob(game, hash); };
}

// Connects from 127.0.0.3, sends `request` (in drips when asked) and reads until the server
// closes or `wait` passes.
struct Reply {
  std::string bytes;
  bool closed = false;
};

int connect_from_asker(std::uint16_t port, const char* to = "127.0.0.2", const char* from = "127.0.0.3") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto local = endpoint(from, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  auto peer = endpoint(to, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Reply read_reply(int fd, std::chrono::milliseconds wait) {
  Reply r;
  auto end = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

Reply ask_raw(std::uint16_t port, std::string_view request, std::chrono::milliseconds wait = 5s) {
  int fd = connect_from_asker(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Reply r = read_reply(fd, wait);
  ::close(fd);
  return r;
}

LanClientOptions asker_options(LanPeerCache& cache, std::uint16_t port, LanSharingFlag sharing = sharing_on()) {
  LanClientOptions o;
  o.sharing = std::move(sharing);
  o.port = port;
  o.probe_targets = {ip("127.0.0.2")};
  o.local_address = ip("127.0.0.3");
  o.discovery_window = 300ms;
  o.read_timeout = 2s;
  o.file_budget = 2s;
  o.cache = &cache;
  return o;
}

struct LanExchange : ::testing::Test {
  test::GameFolder game;
  test::TempDir asker;
  std::string bytes = test::noise(300000, 1);
  Sha256Digest digest = sha256(bytes);
  std::string hex = to_hex(digest);
  fs::path temp = asker / "Obryn.module.obrynupd";
  LanPeerCache cache;

  void SetUp() override { game.file(".obryn_cache/" + hex, bytes); }
};

TEST_F(LanExchange, TwoLaunchersShareABlob) {
  Sharer sharer("127.0.0.2", game_resolver(game.path()));
  auto options = asker_options(cache, sharer.fds.port);
  std::vector<std::uint64_t> received;  // what the client told as the body came in
  options.received = [&](std::uint64_t n) { received.push_back(n); };
  ASSERT_TRUE(lan_fetch_blob(digest, bytes.size(), temp, options));
  EXPECT_EQ(test::read_file(temp), bytes);
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  EXPECT_EQ(received.back(), bytes.size());
  auto stored = cache.copy();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->peers.size(), 1u);
  EXPECT_EQ(stored->peers[0].sin_addr.s_addr, ip("127.0.0.2").s_addr);
  EXPECT_EQ(ntohs(stored->peers[0].sin_port), sharer.fds.port);
}

TEST_F(LanExchange, AFileNoPeerHasFailsWithoutLeavingATemporaryFile) {
  Sharer sharer("127.0.0.2", game_resolver(game.path()));
  auto other = test::noise(300000, 2);
  EXPECT_FALSE(lan_fetch_blob(sha256(other), other.size(), temp, asker_options(cache, sharer.fds.port)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  // A size that is not the file's is not asked for whole.
  EXPECT_FALSE(lan_fetch_blob(digest, bytes.size() + 1, temp, asker_options(cache, sharer.fds.port)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(LanExchange, SharingOffSilencesTheResponderAndRefusesEveryRequest) {
  auto sharing = sharing_on();
  Sharer sharer("127.0.0.2", game_resolver(game.path()), {}, sharing);
  sharing->store(false);
  EXPECT_TRUE(discover_lan_peers(asker_options(cache, sharer.fds.port, sharing)).empty());
  EXPECT_EQ(ask_raw(sharer.fds.port, lan_request(hex)).bytes, kLanRefusal);
  EXPECT_FALSE(lan_fetch_blob(digest, bytes.size(), temp, asker_options(cache, sharer.fds.port, sharing)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  EXPECT_FALSE(cache.copy()) << "the client gives up before any discovery";
}

// A launcher that forgot to hand its flag or its peer cache on shares nothing and asks nobody.
TEST_F(LanExchange, WithoutAFlagOrAPeerCacheNothingIsSharedOrAsked) {
  Sharer unflagged("127.0.0.2", game_resolver(game.path()), {}, nullptr);
  EXPECT_TRUE(discover_lan_peers(asker_options(cache, unflagged.fds.port)).empty());
  EXPECT_EQ(ask_raw(unflagged.fds.port, lan_request(hex)).bytes, kLanRefusal);

  Sharer sharer("127.0.0.2", game_resolver(game.path()));
  auto no_flag = asker_options(cache, sharer.fds.port, nullptr);
  auto no_cache = asker_options(cache, sharer.fds.port);
  no_cache.cache = nullptr;
  for (const auto& options : {no_flag, no_cache}) {
    EXPECT_FALSE(lan_fetch_blob(digest, bytes.size(), temp, options));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  }
  EXPECT_FALSE(cache.copy()) << "no discovery";
  EXPECT_EQ(sharer.resolved.load(), 0);
}

TEST_F(LanExchange, ServerAnswersTheBlobOrTheExactRefusal) {
  Sharer sharer("127.0.0.2", game_resolver(game.path()));
  const std::string found = lan_found_header(bytes.size()) + bytes;
  struct Row {
    std::string request;
    bool served;
  };
  const std::vector<Row> rows = {
      {lan_request(hex), true},
      {"GET /blob/" + hex + "\n", true},  // the protocol part is not required
      {"GET /blob/" + hex.substr(1) + " HTTP/1.1\r\n\r\n", false},
      {"GET /blob/" + hex + "0 HTTP/1.1\r\n\r\n", false},
      {"GET /blob/" + std::string(64, 'z') + " HTTP/1.1\r\n\r\n", false},
      {"HEAD /blob/" + hex + " HTTP/1.1\r\n\r\n", false},
      {"\r\n", false},
  };
  for (const auto& row : rows) {
    auto reply = ask_raw(sharer.fds.port, row.request);
    EXPECT_TRUE(reply.closed) << row.request;
    EXPECT_EQ(reply.bytes, row.served ? found : std::string(kLanRefusal)) << row.request;
  }
}

// Each datagram is followed by the exact probe from a second socket: the responder reads them in
// order, so once the second is answered the first has been dealt with, and whether it was
// answered shows without waiting any time out.
TEST_F(LanExchange, ResponderAnswersOnlyTheExactProbe) {
  Sharer sharer("127.0.0.2", game_resolver(game.path()));
  const auto bound = [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto local = endpoint("127.0.0.3", 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    return UniqueFd(fd);
  };
  const UniqueFd asker = bound();
  const UniqueFd marker = bound();
  auto to = endpoint("127.0.0.2", sharer.fds.port);
  const auto answer_on = [](int fd, int wait_ms) -> std::optional<std::string> {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return std::nullopt;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  struct Row {
    std::string datagram;
    bool answered;
  };
  const std::vector<Row> rows = {
      {"OBRYN-LAN?", true},
      {"OBRYN-LAN??", false},
      {"OBRYN-LAN!", false},
      {"obryn-lan?", false},
      {"OBRYN-LAN", false},
      {"OBRYN-LAN?" + std::string(60, '?'), false},  // cut to 64 bytes, still not the probe
      {"", false},
  };
  const std::string probe = "OBRYN-LAN?";
  for (const auto& row : rows) {
    ::sendto(asker.get(), row.datagram.data(), row.datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::sendto(marker.get(), probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_EQ(answer_on(marker.get(), 20000), "OBRYN-LAN!") << "the responder stopped at " << row.datagram;
    const auto answer = answer_on(asker.get(), 0);
    EXPECT_EQ(answer.has_value(), row.answered) << row.datagram;
    if (row.answered) {
      EXPECT_EQ(answer, "OBRYN-LAN!");
    }
  }
}

// Starts the server's connection threads and counts them in and out, so a test waits for the
// server's own state instead of guessing it with a sleep.
struct CountedSpawn {
  struct Counts {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();

  std::function<bool(std::function<void()>)> spawner() const {
    return [c = counts](std::function<void()> body) {
      ++c->started;
      std::thread([c, body = std::move(body)] {
        body();
        ++c->finished;
      }).detach();
      return true;
    };
  }
};

TEST_F(LanExchange, HostileRequestsCostOnlyTimeAndTheServerGoesOn) {
  LanServerOptions options;
  options.request_deadline = 400ms;
  options.max_connections = 3;
  CountedSpawn spawned;
  options.spawn = spawned.spawner();
  Sharer sharer("127.0.0.2", game_resolver(game.path()), options);
  const std::string found = lan_found_header(bytes.size()) + bytes;

  // An endless request line is refused once the cap is reached.
  std::string endless = "GET /blob/" + std::string(20000, 'a');
  auto reply = ask_raw(sharer.fds.port, endless);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, kLanRefusal);

  // A request dripped a byte at a time is cut off at the deadline, not after each byte.
  {
    int fd = connect_from_asker(sharer.fds.port);
    ASSERT_GE(fd, 0);
    auto started = std::chrono::steady_clock::now();
    std::string request = lan_request(hex);
    bool cut = false;
    for (char c : request) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
        cut = true;
        break;
      }
      auto r = read_reply(fd, 100ms);
      if (r.closed) {
        EXPECT_TRUE(r.bytes.empty());
        cut = true;
        break;
      }
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ::close(fd);
  }

  // Connections past the cap are closed unanswered; the held ones run into their deadline.
  ASSERT_TRUE(test::eventually([&] { return spawned.counts->finished == spawned.counts->started; }));
  const int before = spawned.counts->started;
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(connect_from_asker(sharer.fds.port));
  ASSERT_TRUE(test::eventually([&] { return spawned.counts->started == before + 3; }));
  int extra = connect_from_asker(sharer.fds.port);
  ASSERT_GE(extra, 0);
  auto refused = read_reply(extra, 2s);
  EXPECT_TRUE(refused.closed);
  EXPECT_TRUE(refused.bytes.empty());
  ::close(extra);
  for (int fd : held) ::close(fd);
  ASSERT_TRUE(test::eventually([&] { return spawned.counts->finished == spawned.counts->started; }));

  EXPECT_EQ(ask_raw(sharer.fds.port, lan_request(hex)).bytes, found);
}

TEST_F(LanExchange, ARefusedAddressIsClosedOnAcceptWithoutTakingASlot) {
  LanServerOptions options;
  options.request_deadline = 60s;  // a request line would be awaited far past the checks below
  options.max_connections = 1;
  const in_addr refused = ip("127.0.0.3");
  options.peer_allowed = [refused](const sockaddr* a, socklen_t) {
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr != refused.s_addr;
  };
  Sharer sharer("127.0.0.2", game_resolver(game.path()), options);

  // Silent connections from the refused address: each is closed at once, none holds the slot.
  for (int i = 0; i < 3; ++i) {
    int fd = connect_from_asker(sharer.fds.port);
    ASSERT_GE(fd, 0);
    auto reply = read_reply(fd, 20s);
    EXPECT_TRUE(reply.closed) << i;
    EXPECT_TRUE(reply.bytes.empty()) << i;
    ::close(fd);
  }
  EXPECT_EQ(sharer.resolved.load(), 0);

  // The single slot is still free for an address that may be served.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto local = endpoint("127.0.0.4", 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  auto to = endpoint("127.0.0.2", sharer.fds.port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = lan_request(hex);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_reply(fd, 20s).bytes, lan_found_header(bytes.size()) + bytes);
  ::close(fd);
}

TEST_F(LanExchange, AThreadThatCannotStartRefusesThatConnectionOnly) {
  LanServerOptions options;
  std::atomic<int> starts{0};
  options.spawn = [&starts](std::function<void()> body) {
    if (starts++ == 0) return false;
    std::thread(std::move(body)).detach();
    return true;
  };
  Sharer sharer("127.0.0.2", game_resolver(game.path()), options);
  EXPECT_EQ(ask_raw(sharer.fds.port, lan_request(hex)).bytes, kLanRefusal);
  EXPECT_EQ(ask_raw(sharer.fds.port, lan_request(hex)).bytes, lan_found_header(bytes.size()) + bytes);
}

// Reads what the client sends up to the blank line that ends its request, so that a script's
// answer times start when the request is in.
void read_request(int fd) {
  std::string request;
  const auto end = std::chrono::steady_clock::now() + 1s;
  char buf[1024];
  while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
}

// A peer on 127.0.0.4 that answers each connection with a script.
struct ScriptedPeer {
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<int> asked{0};
  std::jthread thread;

  explicit ScriptedPeer(std::function<void(int)> script) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = endpoint("127.0.0.4", 0);
    socklen_t len = sizeof a;
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 8);
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::jthread([this, script = std::move(script)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{listen_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++asked;
        read_request(fd);
        script(fd);
        ::close(fd);
      }
    });
  }
  ~ScriptedPeer() {
    thread.request_stop();
    thread.join();
    ::close(listen_fd);
  }
};

void send_text(int fd, std::string_view text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Hostile peers first, the good one after them (answering after `good_delay`). The good one is
// never marked: only what a peer does itself counts against it, never the file's budget that
// an earlier peer used up.
TEST_F(LanExchange, HostilePeersAreVerifiedAndOnlyAWrongHeaderPassesToTheNextPeer) {
  std::atomic<int> good_delay_ms{0};
  const auto resolve = game_resolver(game.path());
  Sharer sharer("127.0.0.2", [&](std::string_view hash) {
    std::this_thread::sleep_for(std::chrono::milliseconds(good_delay_ms.load()));
    return resolve(hash);
  });
  std::string wrong = bytes;
  wrong[1000] ^= 1;
  const std::string length_line = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n";
  struct Row {
    const char* what;
    std::function<void(int)> script;
    bool fetched;          // the good peer after them provides the file
    bool next_peer_asked;
    int asked_again;       // hostile peers asked for the next file: only those not marked
    // Generous unless the row is about them: a busy machine must not turn a refusal into a peer
    // too slow to answer.
    std::chrono::milliseconds budget = 120s;
    std::chrono::milliseconds good_delay = 0ms;
    std::chrono::milliseconds read_timeout = 30s;
    int hostiles = 1;      // peers running the script, each on its own port
  };
  const std::vector<Row> rows = {
      {"length one less", [&](int fd) { send_text(fd, lan_found_header(bytes.size() - 1) + bytes); }, true, true, 0},
      {"refusal", [&](int fd) { send_text(fd, kLanRefusal); }, true, true, 1},
      {"HTTP/1.0", [&](int fd) {
         send_text(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
       }, true, true, 0},
      {"lower-case length", [&](int fd) {
         send_text(fd, "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
       }, true, true, 0},
      {"closes at once", [](int) {}, true, true, 0},
      {"wrong bytes", [&](int fd) { send_text(fd, lan_found_header(bytes.size()) + wrong); }, false, false, 0},
      {"one byte short", [&](int fd) {
         send_text(fd, lan_found_header(bytes.size()) + bytes.substr(0, bytes.size() - 1));
       }, false, false, 0},
      {"too many bytes", [&](int fd) {
         send_text(fd, lan_found_header(bytes.size()) + bytes + "xx");
       }, false, false, 0},
      // The rest of the answer is not taken for the body after a header line that fails.
      {"length, then a line over the cap", [&](int fd) {
         send_text(fd, length_line + std::string(bytes.size(), 'x'));
       }, true, true, 0},
      {"length, then silence past the read time-out", [&](int fd) {
         send_text(fd, length_line);
         (void)read_reply(fd, 10s);  // until the asker gives up
       }, true, true, 0, 120s, 0ms, 1500ms},
      // Silent with a read time-out longer than the budget: its own limit still ends first.
      {"silent past half the budget", [&](int fd) { (void)read_reply(fd, 10s); },
       true, true, 0, 2s, 0ms, 15s},
      // Three that each refuse after 0.7 s: the first two are marked for it, the third is cut
      // short by the budget before the good peer is reached. The next file asks only the third,
      // which is marked in turn, and then the good peer.
      {"three slow refusals", [&](int fd) {
         std::this_thread::sleep_for(700ms);
         send_text(fd, kLanRefusal);
       }, false, false, 1, 2s, 0ms, 1500ms, 3},
  };
  for (const auto& row : rows) {
    std::vector<std::unique_ptr<ScriptedPeer>> hostiles;
    std::vector<sockaddr_in> peers;
    for (int i = 0; i < row.hostiles; ++i) {
      hostiles.push_back(std::make_unique<ScriptedPeer>(row.script));
      peers.push_back(endpoint("127.0.0.4", hostiles.back()->port));
    }
    const auto asked = [&] {
      int total = 0;
      for (const auto& hostile : hostiles) total += hostile->asked.load();
      return total;
    };
    LanPeerCache seeded;
    const sockaddr_in good = endpoint("127.0.0.2", sharer.fds.port);
    peers.push_back(good);
    seeded.store({LanClock::now(), peers});
    sharer.resolved = 0;
    good_delay_ms = static_cast<int>(row.good_delay.count());
    auto options = asker_options(seeded, sharer.fds.port);
    options.read_timeout = row.read_timeout;
    options.file_budget = row.budget;
    const bool fetched = lan_fetch_blob(digest, bytes.size(), temp, options);
    EXPECT_EQ(fetched, row.fetched) << row.what;
    for (const auto& hostile : hostiles) EXPECT_EQ(hostile->asked.load(), 1) << row.what;
    EXPECT_EQ(sharer.resolved.load() == 1, row.next_peer_asked) << row.what;
    const auto marked = seeded.copy().value().failed;
    EXPECT_TRUE(std::none_of(marked.begin(), marked.end(), [&](const sockaddr_in& p) {
      return p.sin_addr.s_addr == good.sin_addr.s_addr;
    })) << row.what;
    if (fetched) {
      EXPECT_EQ(test::read_file(temp), bytes) << row.what;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << row.what;
    }
    fs::remove(temp);
    EXPECT_TRUE(lan_fetch_blob(digest, bytes.size(), temp, options)) << row.what;
    EXPECT_EQ(asked(), row.hostiles + row.asked_again) << row.what;
    fs::remove(temp);
  }
}

// Holds a sharer's answers until the test lets them go; the wait's limit only stops a hang.
struct Release {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  void wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 60s, [&] { return open; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// A silent peer first: the asker gives up on it at its own time to answer, half the budget,
// and marks it. The good peer after it holds its answer until the test lets it go. Its own time
// began after the silent one's had run out, so it ends after the budget: the budget alone cuts
// it short, it is not marked, and the next file asks it again. Nothing here races the clock:
// whatever the machine's speed, the good peer's own time outlasts the budget.
TEST_F(LanExchange, APeerCutShortOnlyByTheFilesBudgetIsAskedAgain) {
  Release release;
  const auto resolve = game_resolver(game.path());
  Sharer sharer("127.0.0.2", [&](std::string_view hash) {
    release.wait();
    return resolve(hash);
  });
  ScriptedPeer silent([](int fd) { (void)read_reply(fd, 60s); });  // until the asker hangs up
  LanPeerCache seeded;
  const sockaddr_in good = endpoint("127.0.0.2", sharer.fds.port);
  seeded.store({LanClock::now(), {endpoint("127.0.0.4", silent.port), good}});
  auto options = asker_options(seeded, sharer.fds.port);
  EXPECT_FALSE(lan_fetch_blob(digest, bytes.size(), temp, options));
  // The good peer's request may still be on its way in when the asker gives up on it.
  EXPECT_TRUE(test::eventually([&] { return sharer.resolved.load() == 1; })) << "the good peer was not asked";
  release.let_go();
  const auto marked = seeded.copy().value().failed;
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].sin_addr.s_addr, ip("127.0.0.4").s_addr);
  EXPECT_EQ(ntohs(marked[0].sin_port), silent.port);

  EXPECT_TRUE(lan_fetch_blob(digest, bytes.size(), temp, options));
  EXPECT_EQ(test::read_file(temp), bytes);
  EXPECT_EQ(silent.asked.load(), 1);
  EXPECT_EQ(sharer.resolved.load(), 2);
}

// The dripper would go on for a minute: the fetch ending while it still drips shows the asker
// cut it at the deadline, whatever the machine's speed.
TEST_F(LanExchange, ASlowBodyRunsIntoItsDeadlineAndTheSourceFails) {
  std::atomic<bool> stop_drip{false};
  std::atomic<bool> dripped_out{false};
  ScriptedPeer dripper([&](int fd) {
    send_text(fd, lan_found_header(bytes.size()));
    for (int i = 0; i < 1200 && !stop_drip; ++i) {
      send_text(fd, "x");
      std::this_thread::sleep_for(50ms);
    }
    dripped_out = !stop_drip;
  });
  LanPeerCache seeded;
  seeded.store({LanClock::now(), {endpoint("127.0.0.4", dripper.port)}});
  auto options = asker_options(seeded, dripper.port);
  options.file_budget = 500ms;
  options.min_body_rate = 1ull << 40;
  EXPECT_FALSE(lan_fetch_blob(digest, bytes.size(), temp, options));
  EXPECT_FALSE(dripped_out.load()) << "the asker waited for the peer to stop";
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  stop_drip = true;
}

TEST_F(LanExchange, ACancelledRunStopsTheBody) {
  Sharer sharer("127.0.0.2", game_resolver(game.path()));
  std::atomic<bool> cancel{true};
  auto options = asker_options(cache, sharer.fds.port);
  options.cancel = &cancel;
  EXPECT_FALSE(lan_fetch_blob(digest, bytes.size(), temp, options));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(LanExchange, ALinkAtTheTemporaryNameIsReplacedNotFollowed) {
  Sharer sharer("127.0.0.2", game_resolver(game.path()));
  test::TempDir elsewhere;
  test::write_file(elsewhere / "precious", "keep");
  fs::create_symlink(elsewhere / "precious", temp);
  ASSERT_TRUE(lan_fetch_blob(digest, bytes.size(), temp, asker_options(cache, sharer.fds.port)));
  EXPECT_FALSE(fs::is_symlink(temp));
  EXPECT_EQ(test::read_file(temp), bytes);
  EXPECT_EQ(test::read_file(elsewhere / "precious"), "keep");
}

// A responder stand-in that counts probes and answers each one twice, after `before_answer`.
struct CountingResponder {
  BoundPair fds = bind_pair("127.0.0.2");
  std::atomic<int> probes{0};
  std::jthread thread;
  explicit CountingResponder(std::function<void()> before_answer = {}) {
    // No blob server behind it: connections are refused at once.
    ::close(fds.tcp);
    thread = std::jthread([this, before_answer = std::move(before_answer)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{fds.udp, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fds.udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n != 10) continue;
        ++probes;
        if (before_answer) before_answer();
        for (int i = 0; i < 2; ++i) {
          ::sendto(fds.udp, "OBRYN-LAN!", 10, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    });
  }
  ~CountingResponder() {
    thread.request_stop();
    thread.join();
    ::close(fds.udp);
  }
};

TEST(LanDiscovery, TwoAnswersFromOneAddressGiveOnePeerOnTheSharingPort) {
  CountingResponder responder;
  LanPeerCache cache;
  auto peers = discover_lan_peers(asker_options(cache, responder.fds.port));
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].sin_addr.s_addr, ip("127.0.0.2").s_addr);
  EXPECT_EQ(ntohs(peers[0].sin_port), responder.fds.port);
}

TEST(LanDiscovery, TheFoundListIsReusedForItsLifetimeThenProbedAfresh) {
  CountingResponder responder;
  test::TempDir dir;
  LanPeerCache cache;
  auto options = asker_options(cache, responder.fds.port);
  Sha256Digest unknown{};
  EXPECT_FALSE(lan_fetch_blob(unknown, 300000, dir / "a", options));
  EXPECT_FALSE(lan_fetch_blob(unknown, 300000, dir / "b", options));
  EXPECT_EQ(responder.probes.load(), 1);
  options.peer_lifetime = 0s;
  EXPECT_FALSE(lan_fetch_blob(unknown, 300000, dir / "c", options));
  EXPECT_EQ(responder.probes.load(), 2);
}

// A neighbour that looks at the peer cache (as a mark or another fetch would) before it answers:
// were the cache locked through the discovery, the answer would come only after the window.
TEST(LanDiscovery, ThePeerCacheIsNotLockedWhileADiscoveryListens) {
  LanPeerCache cache;
  std::atomic<bool> looked{false};
  CountingResponder responder([&] {
    (void)cache.copy();
    looked = true;
  });
  test::TempDir dir;
  auto options = asker_options(cache, responder.fds.port);
  options.discovery_window = 2s;
  options.max_peers = 1;  // the discovery ends with the first answer
  EXPECT_FALSE(lan_fetch_blob(Sha256Digest{}, 300000, dir / "a", options));
  EXPECT_TRUE(looked.load());
  auto stored = cache.copy();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->peers.size(), 1u);
  EXPECT_EQ(stored->peers[0].sin_addr.s_addr, ip("127.0.0.2").s_addr);
}

TEST(LanDiscovery, AnEmptyListIsRememberedToo) {
  LanPeerCache cache;
  test::TempDir dir;
  auto options = asker_options(cache, 9);  // nobody answers
  EXPECT_FALSE(lan_fetch_blob(Sha256Digest{}, 300000, dir / "a", options));
  auto stored = cache.copy();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->peers.empty());
}

}  // namespace
}  // namespace obryn

namespace obryn {
namespace {

// Fifty forged answers to one probe, from 127.0.0.10 upwards in that order. Behind every even
// one a listener whose queue is full, so that a connect hangs; behind every odd one a listener
// that takes the connection and never says a word, and counts it.
struct ForgedNeighbours {
  static constexpr int kCount = 50;
  std::uint16_t port = 0;
  int probe_fd = -1;
  std::vector<int> answer_fds, listen_fds, held_fds;
  std::vector<int> asked = std::vector<int>(kCount, 0);
  std::mutex mutex;  // `asked`
  std::jthread thread;

  static std::string address(int i) { return "127.0.0." + std::to_string(10 + i); }

  ForgedNeighbours() {
    for (int attempt = 0; attempt < 20 && !bind_all(); ++attempt) close_all();
    thread = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~ForgedNeighbours() {
    thread.request_stop();
    thread.join();
    close_all();
  }

  int asked_of(int i) {
    std::lock_guard lock(mutex);
    return asked[static_cast<std::size_t>(i)];
  }

 private:
  bool bind_all() {
    for (int i = 0; i < kCount; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      listen_fds.push_back(fd);
      auto a = endpoint(address(i).c_str(), port);
      socklen_t len = sizeof a;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0) return false;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
      if (i % 2 == 0) {
        // One waiting connection fills a queue of length 0: later SYNs go unanswered.
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        held_fds.push_back(filler);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
      }
      int answer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      answer_fds.push_back(answer);
      auto from = endpoint(address(i).c_str(), 0);
      if (::bind(answer, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    }
    probe_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto a = endpoint(address(0).c_str(), port);
    return ::bind(probe_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  void close_all() {
    for (auto* fds : {&answer_fds, &listen_fds, &held_fds}) {
      for (int fd : *fds) ::close(fd);
      fds->clear();
    }
    if (probe_fd >= 0) ::close(probe_fd);
    probe_fd = -1;
    port = 0;
  }

  void serve(const std::stop_token& stop) {
    std::vector<pollfd> watched{{probe_fd, POLLIN, 0}};
    for (int i = 1; i < kCount; i += 2) watched.push_back({listen_fds[static_cast<std::size_t>(i)], POLLIN, 0});
    while (!stop.stop_requested()) {
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(probe_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) == 10) {
          for (int fd : answer_fds) ::sendto(fd, "OBRYN-LAN!", 10, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
      for (std::size_t w = 1; w < watched.size(); ++w) {
        if (!(watched[w].revents & POLLIN)) continue;
        int fd = ::accept4(watched[w].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        held_fds.push_back(fd);
        std::lock_guard lock(mutex);
        ++asked[2 * w - 1];
      }
    }
  }
};

// Three files of 300,000 bytes each, so each is asked of the LAN and one header fits them all.
const test::FileSet& three_large_files() {
  static const test::FileSet value = {
      {"Obryn/data/a.sga", test::noise(300000, 11)},
      {"Obryn/data/b.sga", test::noise(300000, 12)},
      {"Obryn/data/c.sga", test::noise(300000, 13)},
  };
  return value;
}

// An update of three large files whose LAN source is the real client with the given options;
// `asked` sees the peer cache after each file.
std::expected<UpdateSummary, UpdateError> update_through(
    test::UpdateRig& rig, const Manifest& m, const LanClientOptions& options,
    std::function<void(const LanPeerCache::Entry&)> asked = {}) {
  LanSource lan = [&](const PendingFile& p, const fs::path& temp, const std::atomic<bool>* cancel,
                      const CopyProgress& received) {
    LanClientOptions mine = options;
    mine.cancel = cancel;
    mine.received = received;
    bool got = lan_fetch_blob(p.file.sha256, p.file.size, temp, mine);
    if (asked) asked(options.cache->copy().value());
    return got;
  };
  return rig.run(m, false, lan);
}

// Short limits so that a peer that hangs shows in the counts, not in the suite's time.
LanClientOptions impatient(LanClientOptions options) {
  options.connect_timeout = 150ms;
  options.read_timeout = 150ms;
  options.file_budget = 400ms;
  return options;
}

TEST(UntrustedLanPeers, ForgedAnswersAreCappedAndAFailedPeerIsNotAskedAgain) {
  ForgedNeighbours forged;
  ASSERT_NE(forged.port, 0);
  test::UpdateRig rig;
  auto m = rig.publisher.publish("1.0", three_large_files());
  LanPeerCache cache;
  auto options = impatient(asker_options(cache, forged.port));
  options.probe_targets = {ip(ForgedNeighbours::address(0).c_str())};

  std::vector<std::size_t> failed_after;
  auto got = update_through(rig, m, options,
                            [&](const LanPeerCache::Entry& e) { failed_after.push_back(e.failed.size()); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from_lan, 0u);
  EXPECT_EQ(got->downloaded, test::total_size(three_large_files()));
  rig.expect_installed(m, three_large_files());

  // The first file's budget ran out before all eight were tried; the rest went to later files.
  ASSERT_EQ(failed_after.size(), 3u);
  EXPECT_GE(failed_after[0], 1u);
  EXPECT_LT(failed_after[0], 8u);

  // The first eight answers are kept, in their order.
  auto stored = cache.copy();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->peers.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(stored->peers[static_cast<std::size_t>(i)].sin_addr.s_addr,
              ip(ForgedNeighbours::address(i).c_str()).s_addr) << i;
  }
  // Each silent peer was asked at most once over the three files; none past the eighth.
  for (int i = 1; i < ForgedNeighbours::kCount; i += 2) {
    EXPECT_LE(forged.asked_of(i), i < 8 ? 1 : 0) << ForgedNeighbours::address(i);
  }
}

TEST(UntrustedLanPeers, APeerDrippingItsBodyIsAskedForOneFileOnly) {
  ScriptedPeer dripper([](int fd) {
    send_text(fd, lan_found_header(300000));
    for (int i = 0; i < 500; ++i) {
      if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  test::UpdateRig rig;
  auto m = rig.publisher.publish("1.0", three_large_files());
  LanPeerCache seeded;
  seeded.store({LanClock::now(), {endpoint("127.0.0.4", dripper.port)}});
  auto options = impatient(asker_options(seeded, dripper.port));

  auto got = update_through(rig, m, options);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from_lan, 0u);
  EXPECT_EQ(got->downloaded, test::total_size(three_large_files()));
  rig.expect_installed(m, three_large_files());
  EXPECT_EQ(dripper.asked.load(), 1);
}

// True once the other side has closed `fd`.
bool closed_by_peer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
}

TEST_F(LanExchange, OneAddressHoldsAtMostFourSlotsWhileAnotherFetches) {
  LanServerOptions options;
  options.request_deadline = 60s;  // the held connections would outlast the test
  CountedSpawn spawned;
  options.spawn = spawned.spawner();
  Sharer sharer("127.0.0.2", game_resolver(game.path()), options);

  // Closed before the server stops, which waits for the connections it serves.
  std::vector<UniqueFd> hostile;
  for (int i = 0; i < 40; ++i) {
    hostile.emplace_back(connect_from_asker(sharer.fds.port, "127.0.0.2", "127.0.0.5"));
  }
  auto closed = [&] {
    return std::count_if(hostile.begin(), hostile.end(), [](const UniqueFd& fd) { return closed_by_peer(fd.get()); });
  };
  EXPECT_TRUE(test::eventually([&] { return closed() == 36; })) << closed() << " closed";
  EXPECT_EQ(spawned.counts->started.load(), 4);

  ASSERT_TRUE(lan_fetch_blob(digest, bytes.size(), temp, asker_options(cache, sharer.fds.port)));
  EXPECT_EQ(test::read_file(temp), bytes);
}

}  // namespace
}  // namespace obryn
