/*
 * Tests how a hex digest is turned into an open file for the LAN blob server, and the server's on
 * and off switch. The fixture builds a game folder with one cache blob named after its lower-case
 * SHA-256 hex and one installed module, and `install` writes the state record that the
 * installed-file lookup checks against. The lookup tests cover name case, stale records, links and
 * malformed input. The last test hands a listening socket to the server and asks for a blob as a
 * peer would, flipping the process's sharing flag between requests.
 */
#include "app/lan/lan_sharing.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/process_state.hpp"
#include "core/hash/sha256.hpp"
#include "core/lan/protocol.hpp"
#include "core/update/state.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/game_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
  // The cast to unsigned char comes first because passing a negative char to `std::toupper` is
  // undefined.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What a served blob holds.
std::string contents(const LanBlob& blob) {
  // `pread` at offset 0 reads exactly `size` bytes without moving the descriptor's own offset; a
  // short read fails the expectation.
  std::string out(blob.size, '\0');
  EXPECT_EQ(::pread(blob.fd.get(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

struct ResolveLanBlob : ::testing::Test {
  test::FakeHome home;  // no Steam library: only the saved folder counts
  test::FakeServices fakes;
  test::GameFolder game;
  std::shared_ptr<App> app;

  const std::string cached = "cached blob bytes";
  // Digests are computed from the bytes themselves, so the cache file's name is the true hash of
  // its content.
  const std::string cached_hex = to_hex(sha256(cached));
  const std::string installed = "installed module bytes";
  const std::string installed_hex = to_hex(sha256(installed));

  void SetUp() override {
    game.file("DOW2.exe");
    game.file(".obryn_cache/" + cached_hex, cached);
    game.file("Obryn/Obryn.module", installed);
    Settings s;
    s.game_dir = game.path().string();
    auto services = fakes.services();
    services.steam = home.env();
    app = std::make_shared<App>(s, nullptr, std::vector<nlohmann::json>{}, false, services);
  }

  StateFile record(const std::string& path, const std::string& sha) {
    // Taking size and mtime from the file as it is now makes the record match until the file is
    // next written.
    auto meta = file_size_mtime(game / path);
    EXPECT_TRUE(meta);
    return StateFile{path, meta->size, meta->mtime, sha};
  }
  void install(std::vector<StateFile> files) {
    // Each call writes a State whose file list is exactly `files`, so a later call in the same
    // test stands on its own list.
    ASSERT_TRUE(write_state(game_target(game.path()), State{"1.0", "stable", std::move(files)}));
  }
};

TEST_F(ResolveLanBlob, ACacheBlobIsFoundByItsExactName) {
  auto blob = resolve_lan_blob(*app, cached_hex);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size, cached.size());
  EXPECT_EQ(contents(*blob), cached);
  // The cache holds lower-case names; the upper-case form finds only an installed file.
  EXPECT_FALSE(resolve_lan_blob(*app, upper(cached_hex)));
  // With the same bytes installed and recorded, the upper-case digest now resolves through the
  // installed-file path instead of the cache.
  game.file("Obryn/Cached.module", cached);
  install({record("Obryn/Cached.module", cached_hex)});
  EXPECT_TRUE(resolve_lan_blob(*app, upper(cached_hex)));
}

TEST_F(ResolveLanBlob, AnInstalledFileIsFoundInAnyCaseWhileItLooksAsRecorded) {
  install({record("Obryn/Obryn.module", installed_hex)});
  for (const auto& hash : {installed_hex, upper(installed_hex)}) {
    auto blob = resolve_lan_blob(*app, hash);
    ASSERT_TRUE(blob) << hash;
    EXPECT_EQ(contents(*blob), installed);
  }
}

TEST_F(ResolveLanBlob, AFileChangedSinceItWasRecordedIsNotOffered) {
  install({record("Obryn/Obryn.module", installed_hex)});
  // Same size, other bytes, later time: no longer the recorded content.
  std::string changed = installed;
  // Flipping one bit keeps the size equal, so only the content and the later mtime differ from the
  // record.
  changed[0] ^= 1;
  ::usleep(20000);
  test::write_file(game / "Obryn/Obryn.module", changed);
  EXPECT_FALSE(resolve_lan_blob(*app, installed_hex));
  // Other size.
  test::write_file(game / "Obryn/Obryn.module", installed + "x");
  EXPECT_FALSE(resolve_lan_blob(*app, installed_hex));
}

TEST_F(ResolveLanBlob, OnlyTheFirstRecordWithTheDigestIsTried) {
  game.file("Obryn/Second.module", installed);
  auto stale = record("Obryn/Obryn.module", installed_hex);
  // The first record is stale by one byte and the second is valid, yet nothing is found: the
  // lookup stops at the first match.
  stale.size += 1;
  install({stale, record("Obryn/Second.module", installed_hex)});
  EXPECT_FALSE(resolve_lan_blob(*app, installed_hex));
}

TEST_F(ResolveLanBlob, NothingIsServedThroughALink) {
  test::write_file(game.outside() / "secret", "private key");
  const std::string secret_hex = to_hex(sha256(std::string("private key")));
  // A link in the cache under a blob's name.
  game.link(".obryn_cache/" + secret_hex, game.outside() / "secret");
  EXPECT_FALSE(resolve_lan_blob(*app, secret_hex));
  // A recorded file that is a link, and one below a linked folder.
  game.link("Obryn/Secret.module", game.outside() / "secret");
  // A folder link inside the game folder, used by the "Linked/secret" record below.
  game.link("Linked", game.outside());
  auto meta = file_size_mtime(game.outside() / "secret");
  install({StateFile{"Obryn/Secret.module", meta->size, meta->mtime, secret_hex}});
  EXPECT_FALSE(resolve_lan_blob(*app, secret_hex));
  install({StateFile{"Linked/secret", meta->size, meta->mtime, secret_hex}});
  EXPECT_FALSE(resolve_lan_blob(*app, secret_hex));
  // The cache folder itself a link to elsewhere.
  fs::remove_all(game / ".obryn_cache");
  fs::create_directories(game.outside() / "cache");
  test::write_file(game.outside() / "cache" / secret_hex, "private key");
  game.link(".obryn_cache", game.outside() / "cache");
  EXPECT_FALSE(resolve_lan_blob(*app, secret_hex));
}

TEST_F(ResolveLanBlob, WithoutAGameFolderOrWithAStrangeHashNothingIsFound) {
  // A SHA-256 hex is 64 characters; "../" plus the last 61 keeps the length at 64 but adds path
  // characters.
  EXPECT_FALSE(resolve_lan_blob(*app, "../" + cached_hex.substr(3)));
  // 63 characters: one short of a digest.
  EXPECT_FALSE(resolve_lan_blob(*app, cached_hex.substr(1)));
  // With no game folder even the exact cache name finds nothing.
  app->settings.with([](Settings& s) { s.game_dir = std::nullopt; });
  EXPECT_FALSE(resolve_lan_blob(*app, cached_hex));
}

sockaddr_in loopback(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 asks the kernel to pick a free port at bind time.
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A listener on 127.0.0.2 at a port of the system's choice, as the set-up step hands it on.
struct Listener {
  // If the socket cannot be made, bind fails and `port` stays 0, which the test asserts against.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in a = loopback("127.0.0.2", 0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  // Handing the descriptor to the blob server gives it away: the server closes it when its
  // loop ends, which a shutdown here brings about, so the test's task pool can join it.
  int hand_over() {
    handed_over = true;
    return fd;
  }
  ~Listener() {
    ::shutdown(fd, SHUT_RDWR);
    if (!handed_over) ::close(fd);
  }
  bool handed_over = false;
};

// A request from 127.0.0.3 and whatever comes back until the server closes.
std::string ask(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = loopback("127.0.0.3", 0);
  sockaddr_in peer = loopback("127.0.0.2", port);
  std::string reply;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Each wait is bounded at 10 s, so a server that never closes ends with a partial reply
      // instead of a hang.
      if (::poll(&p, 1, 10000) != 1) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the server closed; a negative value is an error; both end the reply.
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

using StartLanSharing = ResolveLanBlob;

TEST_F(StartLanSharing, TheBlobServerFollowsTheAppsSharingFlag) {
  Listener listener;
  ASSERT_NE(listener.port, 0);
  // The listener's descriptor passes to the server here, so the Listener's destructor only shuts
  // it down.
  start_lan_sharing(-1, listener.hand_over(), app);
  EXPECT_EQ(ask(listener.port, lan_request(cached_hex)), lan_found_header(cached.size()) + cached);
  // The flag is read per request: the same running server refuses once sharing is off and serves
  // again once it is back on.
  fakes.process->lan_sharing->store(false);
  EXPECT_EQ(ask(listener.port, lan_request(cached_hex)), kLanRefusal);
  fakes.process->lan_sharing->store(true);
  EXPECT_EQ(ask(listener.port, lan_request(cached_hex)), lan_found_header(cached.size()) + cached);
}

}  // namespace
}  // namespace obryn
