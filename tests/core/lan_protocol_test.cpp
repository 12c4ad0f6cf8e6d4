/*
 * Tests the LAN address filter and the small HTTP-style blob exchange run over it: which IPv4
 * senders count as neighbours, the exact request and reply bytes, and how a request line, a
 * Content-Length line and a status line are parsed. Each case runs table rows through the free
 * functions with the row's input appended to failure messages, so one run names every bad row.
 */
#include "core/lan/address.hpp"
#include "core/lan/protocol.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace obryn {
namespace {

// A well-formed hash: exactly 64 lowercase hex digits.
const std::string kHex(64, 'a');

TEST(LanAddress, OnlyPrivateLinkLocalAndLoopbackIpv4AreNeighbours) {
  struct Row {
    const char* address;
    bool lan;
  };
  const Row rows[] = {
      {"10.0.0.1", true},         {"10.255.255.255", true},  {"11.0.0.1", false},
      {"172.16.0.1", true},       {"172.31.255.255", true},  {"172.15.255.255", false},
      {"172.32.0.0", false},      {"192.168.0.1", true},     {"192.169.0.1", false},
      {"169.254.10.20", true},    {"169.255.0.1", false},    {"127.0.0.1", true},
      {"127.255.255.254", true},  {"128.0.0.1", false},      {"8.8.8.8", false},
      {"0.0.0.0", false},         {"255.255.255.255", false}, {"100.64.0.1", false},
      {"224.0.0.1", false},
  };
  for (const auto& row : rows) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // ASSERT rather than EXPECT, so a mistyped table address stops the test instead of passing as
    // a refused sender.
    ASSERT_EQ(inet_pton(AF_INET, row.address, &a.sin_addr), 1) << row.address;
    EXPECT_EQ(is_lan_ipv4(a.sin_addr), row.lan) << row.address;
    // Both entry points must agree for every row: the raw address check and the sockaddr form
    // given a full sockaddr_in length.
    EXPECT_EQ(is_lan_peer(reinterpret_cast<sockaddr*>(&a), sizeof a), row.lan) << row.address;
  }
}

// Every IPv6 sender is refused, including IPv4-mapped forms of loopback and private hosts that
// would pass as plain IPv4.
TEST(LanAddress, Ipv6SendersAreRefusedMappedOnesToo) {
  for (const char* text : {"::1", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "::ffff:192.168.1.2"}) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
    EXPECT_FALSE(is_lan_peer(reinterpret_cast<sockaddr*>(&a), sizeof a)) << text;
  }
  sockaddr_in short_one{};
  short_one.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &short_one.sin_addr);
  // A length of 2 is shorter than sockaddr_in, so the sender is refused even though the bytes hold
  // loopback.
  EXPECT_FALSE(is_lan_peer(reinterpret_cast<sockaddr*>(&short_one), 2));
  EXPECT_FALSE(is_lan_peer(nullptr, 0));
}

TEST(LanProtocol, RequestAndAnswersAreByteExact) {
  // The expected bytes fix CRLF line ends, the fixed Host and Connection headers and the blank
  // line that ends the head.
  EXPECT_EQ(lan_request(kHex), "GET /blob/" + kHex + " HTTP/1.1\r\nHost: lan\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(lan_found_header(262144), "HTTP/1.1 200 OK\r\nContent-Length: 262144\r\nConnection: close\r\n\r\n");
  // Only the lengths of these constants are pinned here, not their contents.
  EXPECT_EQ(kLanRefusal.size(), 64u);
  EXPECT_EQ(kLanProbe.size(), 10u);
  EXPECT_EQ(kLanAnswer.size(), 10u);
}

// The hash follows "GET /blob/" after any spaces or tabs and ends at whitespace, a line end, the
// end of input or a non-ASCII byte. It must be exactly 64 hex digits in either case. The 62 'a'
// plus é row is 64 bytes but not 64 hex digits. Method, path case and "../" are not tolerated.
TEST(LanProtocol, RequestedHashIsTheFirstWordOfSixtyFourHexDigits) {
  const std::string upper(64, 'F');
  struct Row {
    std::string line;
    std::optional<std::string> hash;
  };
  const std::vector<Row> rows = {
      {lan_request(kHex), kHex},
      {"GET /blob/" + kHex + "\n", kHex},
      {"GET /blob/" + kHex, kHex},
      {"GET /blob/" + upper + " HTTP/1.1\r\n", upper},
      {"GET /blob/ \t" + kHex + " x\r\n", kHex},
      {"GET /blob/" + kHex + "\xC2\xA0rest\r\n", kHex},  // U+00A0 ends the word as well
      {"GET /blob/" + std::string(63, 'a') + " HTTP/1.1\r\n", std::nullopt},
      {"GET /blob/" + std::string(65, 'a') + " HTTP/1.1\r\n", std::nullopt},
      {"GET /blob/" + std::string(63, 'a') + "g HTTP/1.1\r\n", std::nullopt},
      {"GET /blob/" + std::string(62, 'a') + "\xC3\xA9 HTTP/1.1\r\n", std::nullopt},
      {"GET /blob/", std::nullopt},
      {"GET /blob", std::nullopt},
      {"get /blob/" + kHex + "\r\n", std::nullopt},
      {"POST /blob/" + kHex + "\r\n", std::nullopt},
      {"GET /blob/../" + kHex + "\r\n", std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = lan_requested_hash(row.line);
    // The result is turned into an owning std::string so it can be compared with the row's
    // expected optional.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, row.hash) << row.line;
  }
}

// A length line needs the exact "Content-Length: " prefix with its space and a non-empty value.
// Its value may carry a plus sign and surrounding spaces and spans the full uint64 range. 2^64,
// negatives and trailing letters still count as length lines but yield no value.
TEST(LanProtocol, OnlyTheExactLengthHeaderAnnouncesALength) {
  struct Row {
    std::string line;
    bool is_length;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Row> rows = {
      {"Content-Length: 300000\r\n", true, 300000},
      {"Content-Length: +17\r\n", true, 17},
      {"Content-Length:    42   \r\n", true, 42},
      {"Content-Length: 18446744073709551615\r\n", true, 18446744073709551615ull},
      {"Content-Length: 18446744073709551616\r\n", true, std::nullopt},
      {"Content-Length: -1\r\n", true, std::nullopt},
      {"Content-Length: 12abc\r\n", true, std::nullopt},
      {"Content-Length: \r\n", false, std::nullopt},
      {"content-length: 42\r\n", false, std::nullopt},
      {"Content-Length:42\r\n", false, std::nullopt},
      {"Content-Type: 42\r\n", false, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lan_is_length_line(row.line), row.is_length) << row.line;
    EXPECT_EQ(lan_content_length(row.line), row.value) << row.line;
  }
}

// "HTTP/1.1 200" may end the text or be followed by anything. A shorter code, HTTP/1.0, another
// status or empty input is refused.
TEST(LanProtocol, OnlyHttp11Status200IsAccepted) {
  EXPECT_TRUE(lan_status_ok("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(lan_status_ok("HTTP/1.1 200 "));
  EXPECT_TRUE(lan_status_ok("HTTP/1.1 200"));
  EXPECT_FALSE(lan_status_ok("HTTP/1.1 20"));
  EXPECT_FALSE(lan_status_ok("HTTP/1.0 200 OK\r\n"));
  EXPECT_FALSE(lan_status_ok("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_FALSE(lan_status_ok(""));
}

}  // namespace
}  // namespace obryn
