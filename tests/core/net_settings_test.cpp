/*
 * Checks how netgame settings are read from INI text and when a signed relay list is accepted.
 * read_relay_settings, read_hostlobby_settings and relay_ini_bridge_mode get INI strings, and the
 * tests compare the parsed fields with tables of expected values. signed_document signs the output
 * of relay_list_signed_message with the test key, and relay_entries_of is expected to verify the
 * result with verify_with_builtin_key and return the usable entries, or nothing. The last tests
 * cover parse_relay_nodes for the node setting of the build, and build_node_list, which merges
 * built-in nodes, listed entries and INI addresses.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/netgame/net_settings.hpp"
#include "core/netgame/relay_list.hpp"
#include "core/sign/verify.hpp"
#include "tests/support/signing.hpp"

namespace obryn::netgame {
namespace {

// A port from 1 to 65535 is kept after trimming spaces, a CR and a leading plus. Zero, 65536, a
// negative number, an empty value and trailing letters all fall back to 47100. Section and key
// names match in any case, and "[[relay]]" still counts as the relay section. "[ relay ]" with
// inner spaces does not count, and neither does a key that comes before any section header.
TEST(RelaySettings, PortFallsBackOnEveryUnusableValue) {
  struct Case {
    const char* ini;
    std::uint16_t port;
  } cases[] = {
      {"[relay]\nport=47200\n", 47200},
      {"[relay]\nport = +47201 \r\n", 47201},
      {"[relay]\nport=0\n", 47100},
      {"[relay]\nport=65536\n", 47100},
      {"[relay]\nport=-1\n", 47100},
      {"[relay]\nport=\n", 47100},
      {"[relay]\nport=47a\n", 47100},
      // The last line decides, even when an earlier one was good.
      {"[relay]\nport=47200\nport=x\n", 47100},
      {"[RELAY]\nPORT=47202\n", 47202},
      {"[[relay]]\nport=47203\n", 47203},
      {"port=47204\n[other]\nport=47205\n", 47100},
      {"[ relay ]\nport=47206\n", 47100},
  };
  for (const auto& c : cases) EXPECT_EQ(read_relay_settings(c.ini).port, c.port) << c.ini;
}

TEST(RelaySettings, NodesKeepValidAddressesInOrderAndTheLastLineWins) {
  EXPECT_EQ(read_relay_settings("[relay]\nnodes=10.0.0.1, word;0.0.0.0;;10.0.0.2 300.1.1.1\n").nodes,
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(read_relay_settings("[relay]\nnodes=10.0.0.1\nnodes=10.0.0.3\n").nodes,
            (std::vector<std::string>{"10.0.0.3"}));
  // The first nodes line is outside any section, and "[ relay ]" is not the relay section, so
  // neither line is read.
  EXPECT_TRUE(read_relay_settings("nodes=10.0.0.1\n[ relay ]\nnodes=10.0.0.2\n").nodes.empty());
  // Only plain dotted quads: host names, short forms and octal-looking parts are not nodes.
  EXPECT_TRUE(read_relay_settings("[relay]\nnodes=example.org;10.1;010.0.0.1;10.0.0.1/8\n").nodes.empty());
  // Nor is an address with anything after a NUL byte.
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL, so the value really carries "zz" after it. A plain
  // literal would end at the NUL and hand over a valid address.
  EXPECT_TRUE(read_relay_settings("[relay]\nnodes=1.2.3.4\0zz\n"s).nodes.empty());
}

// Entries split on semicolons, commas and spaces, and a host without a port gets 47443. Port 0 and
// port 70000 are dropped. Only four entries come out, so the well-formed g:4 is left out.
TEST(HostLobbySettings, ServerListRules) {
  const auto s = read_hostlobby_settings("[hostlobby]\nservers=a:1;b,c:0 d:70000;e:2;f:3;g:4\n");
  ASSERT_EQ(s.servers.size(), 4u);
  const std::pair<const char*, int> want[] = {{"a", 1}, {"b", 47443}, {"e", 2}, {"f", 3}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.servers[i].host, want[i].first);
    EXPECT_EQ(s.servers[i].port, want[i].second);
  }
  // The port is taken after the last colon, so an IPv6 host keeps its inner colons. An empty host
  // and an empty port are rejected, while "12x" still gives port 12 from its leading digits.
  const auto v6 = parse_lobby_servers("fe80::1:47500;:5;h:;h:12x");
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[0].host, "fe80::1");
  EXPECT_EQ(v6[0].port, 47500);
  EXPECT_EQ(v6[1].host, "h");
  EXPECT_EQ(v6[1].port, 12);
}

// With no servers key, the second argument supplies the list, but an explicit empty servers=
// stands as zero servers. The defaults go through the same parsing, so "lobby.example" gets port
// 47443.
TEST(HostLobbySettings, MissingServersGiveTheDefaultsButAnEmptyValueStands) {
  EXPECT_EQ(read_hostlobby_settings("", "x:1").servers.size(), 1u);
  EXPECT_EQ(read_hostlobby_settings("[hostlobby]\nservers=\n", "x:1").servers.size(), 0u);
  const auto makers = read_hostlobby_settings("", "10.0.0.1:47443;lobby.example");
  ASSERT_EQ(makers.servers.size(), 2u);
  EXPECT_EQ(makers.servers[1].port, 47443);
}

// StreamCheck reads a leading integer. Any nonzero one turns the check on, including -1, " 2 " and
// "1abc". "0", an empty value, words and "--1" leave it off, and so does "+1", although a port
// accepts a plus. The header and key are in mixed case here.
TEST(HostLobbySettings, StreamCheckSwitch) {
  const std::pair<const char*, bool> cases[] = {{"1", true},    {"-1", true}, {"0", false}, {"", false},
                                                {"yes", false}, {"+1", false}, {"1abc", true}, {" 2 ", true},
                                                {"--1", false}};
  for (const auto& [value, on] : cases) {
    EXPECT_EQ(read_hostlobby_settings(std::string("[HostLobby]\nStreamCheck=") + value + "\n").stream_check, on)
        << value;
  }
}

// A mode=bridge line counts in any section or in none, with surrounding spaces, a CR and any case.
// Spaces around the equals sign, or a longer value, do not match.
TEST(RelaySettings, BridgeLineInAnySectionAndCase) {
  EXPECT_TRUE(relay_ini_bridge_mode("[x]\n  MODE=Bridge \r\n"));
  EXPECT_TRUE(relay_ini_bridge_mode("mode=bridge"));
  EXPECT_FALSE(relay_ini_bridge_mode("Mode = bridge\n"));
  EXPECT_FALSE(relay_ini_bridge_mode(""));
  EXPECT_FALSE(relay_ini_bridge_mode("Mode=bridged\n"));
}

// A signed relay list document as the makers' service writes it.
std::string signed_document(const nlohmann::json& relays, long long ts = 1700000000, bool good = true) {
  // With good false, the signature is remade over other bytes, so the document still parses but
  // should fail verification.
  std::string sig = test::sign_with_test_key(relay_list_signed_message(relays, ts));
  if (!good) sig = test::sign_with_test_key("something else");
  // The signature sits beside the data, and dump(2) adds indentation, so the text written is never
  // the signed message itself.
  nlohmann::json doc{{"v", 1}, {"relays", relays}, {"ts", ts}, {"sig", sig}};
  return doc.dump(2);
}

TEST(RelayList, SignedMessageIsCanonical) {
  const auto relays = nlohmann::json::parse(R"([{"name":"Wr\u00f3c\"law\n","ip":"1.2.3.4","x":[1,-2]}])");
  EXPECT_EQ(relay_list_signed_message(relays, -5),
            "{\"v\":1,\"relays\":[{\"ip\":\"1.2.3.4\",\"name\":\"Wr\xC3\xB3" "c\\\"law\\n\",\"x\":[1,-2]}],\"ts\":-5}");
}

TEST(RelayList, AcceptedDocumentGivesItsUsableEntries) {
  const auto doc = signed_document(nlohmann::json::parse(
      R"([{"ip":" 10.0.0.9 ","name":"Paris"},{"ip":"0.0.0.0"},{"ip":"nope"},{"name":"x"},5,{"ip":"10.0.0.8","name":7},)"
      R"({"ip":"10.0.0.7\u0000zz"}])"));
  const auto entries = relay_entries_of(doc, &verify_with_builtin_key);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].ip, "10.0.0.9");
  EXPECT_EQ((*entries)[0].name, "Paris");
  EXPECT_EQ((*entries)[1].ip, "0.0.0.0");
  EXPECT_EQ((*entries)[2].name, "");
}

TEST(RelayList, RejectedDocuments) {
  const auto relays = nlohmann::json::array({{{"ip", "10.0.0.9"}}});
  const auto msg = relay_list_signed_message(relays, 1);
  const auto sig = test::sign_with_test_key(msg);
  // In order, the rejected cases are: a signature over other bytes, non-JSON text, v written as
  // 1.0, v of 2, ts as a float, no sig, no relays, a ts beyond the signed 64-bit range, and a
  // correctly signed object that is not an array.
  const std::string cases[] = {
      signed_document(relays, 1, false),  // signature over other bytes
      "not json",
      R"({"v":1.0,"relays":[{"ip":"10.0.0.9"}],"ts":1,"sig":")" + sig + "\"}",
      R"({"v":2,"relays":[{"ip":"10.0.0.9"}],"ts":1,"sig":")" + sig + "\"}",
      R"({"v":1,"relays":[{"ip":"10.0.0.9"}],"ts":1.0,"sig":")" + sig + "\"}",
      R"({"v":1,"relays":[{"ip":"10.0.0.9"}],"ts":1})",
      R"({"v":1,"ts":1,"sig":")" + sig + "\"}",
      R"({"v":1,"relays":[{"ip":"10.0.0.9"}],"ts":18446744073709551615,"sig":")" + sig + "\"}",
      // Verifies, but is no list.
      signed_document(nlohmann::json{{"ip", "10.0.0.9"}}),
  };
  for (const auto& doc : cases) EXPECT_FALSE(relay_entries_of(doc, &verify_with_builtin_key)) << doc;
  // The same fields in another order and spacing still verify: the message is rebuilt.
  EXPECT_TRUE(relay_entries_of(R"({ "sig":")" + sig + R"(", "ts":1, "relays":[ {"ip":"10.0.0.9"} ], "v":1 })",
                               &verify_with_builtin_key));
}

// A hostile answer nested far deeper than any relay list must be refused by the reader's depth
// cap, not followed by a recursive walk: 100,000 levels overflowed the stack before the
// signature was checked.
TEST(RelayList, DeeplyNestedDocumentsStopAtTheReadersDepthCap) {
  const auto nested = [](int depth) {
    // For example, nested(3) gives "[[[]]]".
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const auto document = [&](int relays_depth, const std::string& sig) {
    return R"({"v":1,"ts":1,"sig":")" + sig + R"(","relays":)" + nested(relays_depth) + "}";
  };
  // The document's own object is one level, so 126 levels of relays fill the cap exactly.
  const auto inside = nlohmann::json::parse(nested(json::kMaxDepth - 1));
  const auto signed_inside = test::sign_with_test_key(relay_list_signed_message(inside, 1));
  struct Case {
    const char* what;
    std::string doc;
    bool accepted;
  } cases[] = {
      {"100,000 levels", document(100000, "x"), false},
      {"one level past the cap", document(json::kMaxDepth, signed_inside), false},
      {"at the cap, signed", document(json::kMaxDepth - 1, signed_inside), true},
  };
  for (const auto& c : cases) {
    const auto entries = relay_entries_of(c.doc, &verify_with_builtin_key);
    EXPECT_EQ(entries.has_value(), c.accepted) << c.what;
    // The one relay item in an accepted nest is itself an array, not an object, so it gives no
    // entries. What is checked is acceptance alone.
    if (entries) EXPECT_TRUE(entries->empty()) << c.what;
  }
}

TEST(RelayList, NodeSettingOfTheBuild) {
  // Entries are semicolon-separated name:label:ip triples, and spaces around each part are
  // trimmed. The test expects these to be skipped: an octet of 300, two fields, an empty name,
  // four fields with a leading-zero octet, and empty pieces. Every kept node gets src "builtin".
  const auto nodes = parse_relay_nodes(
      "Poland:gnPoland:10.0.0.1; Germany : netGermany : 10.0.0.2 ;Moscow:netMoscow:10.0.0.300;"
      "gnMoscow2:10.0.0.4;:gnX:10.0.0.5;;Oslo:x:y:010.0.0.6;Riga:gnRiga:10.0.0.7");
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].name, "Poland");
  EXPECT_EQ(nodes[0].src, "builtin");
  EXPECT_EQ(nodes[0].ip, "10.0.0.1");
  EXPECT_EQ(nodes[1].name, "Germany");
  EXPECT_EQ(nodes[1].ip, "10.0.0.2");
  EXPECT_EQ(nodes[2].name, "Riga");
  EXPECT_TRUE(parse_relay_nodes("").empty());
}

TEST(NodeList, MergesRenamesAndCaps) {
  const std::vector<RelayNode> builtin{{"A", "builtin", "10.0.0.1"}, {"B", "builtin", "10.0.0.2"},
                                       {"C", "builtin", "10.0.0.3"}};
  std::vector<RelayEntry> entries{{"10.0.0.2", "Renamed"}, {"10.0.0.3", ""}};
  for (int i = 4; i <= 8; ++i) entries.push_back({"10.0.0." + std::to_string(i), "L" + std::to_string(i)});
  const auto nodes = build_node_list(builtin, entries, {"10.0.0.9", "10.0.0.4"});
  ASSERT_EQ(nodes.size(), 8u);
  EXPECT_EQ(nodes[1].name, "Renamed");
  EXPECT_EQ(nodes[1].src, "builtin");
  EXPECT_EQ(nodes[2].name, "C");
  EXPECT_EQ(nodes[7].ip, "10.0.0.8");
  EXPECT_EQ(nodes[7].src, "ladder");

  const auto no_list = build_node_list(builtin, std::nullopt, {"10.0.0.9", "10.0.0.1", "10.0.0.9"});
  ASSERT_EQ(no_list.size(), 4u);
  EXPECT_EQ(no_list[3].src, "ini");
  EXPECT_EQ(no_list[3].name, "");
}

}  // namespace
}  // namespace obryn::netgame
