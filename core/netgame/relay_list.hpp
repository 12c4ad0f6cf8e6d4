#pragma once
// The relay nodes the check tests: the built-in ones, the makers' signed relay list and the
// extra nodes of Relay.ini.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace obryn::netgame {

inline constexpr std::size_t kMaxRelayNodes = 8;

struct RelayNode {
  std::string name;
  std::string src;  // "builtin", "ladder" or "ini"
  std::string ip;   // dotted-decimal IPv4
};

// One usable entry of a signed relay list.
struct RelayEntry {
  std::string ip;
  std::string name;
};

// The makers' relay servers, in the order the check tests them: the build's setting, none
// without one.
const std::vector<RelayNode>& builtin_relay_nodes();

// A relay-node setting: ";"-separated label:place:address entries (the place, the page's text id
// of the node's place name, is not the back end's concern); entries of another form are skipped.
std::vector<RelayNode> parse_relay_nodes(std::string_view setting);

// The bytes the makers sign: rebuilt from the parsed document, never the received text.
std::string relay_list_signed_message(const nlohmann::json& relays, long long ts);

// The entries of a signed relay list document, or none when it is not JSON (read with the strict
// reader, nesting capped), breaks a rule, carries a signature that `verify` rejects, or has no
// array of relays.
using SignatureCheck = bool (*)(std::string_view signed_bytes, std::string_view signature);
std::optional<std::vector<RelayEntry>> relay_entries_of(std::string_view document, SignatureCheck verify);

// Built-in nodes first, then new list nodes, then new Relay.ini nodes; at most eight.
std::vector<RelayNode> build_node_list(const std::vector<RelayNode>& builtin,
                                       const std::optional<std::vector<RelayEntry>>& entries,
                                       const std::vector<std::string>& ini_nodes);

}  // namespace obryn::netgame
