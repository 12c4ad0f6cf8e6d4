/*
 * Assembles the relay nodes to probe from three sources. The built-in nodes come from the build's
 * label:place:address setting, parsed once and kept. A downloaded list is used only after `verify`
 * accepts its signature over a message rebuilt from the parsed JSON. Relay.ini nodes arrive as
 * addresses that were already checked. build_node_list merges the three by address, keeps
 * first-seen order and caps the total.
 */
#include "core/netgame/relay_list.hpp"

#include <cstdint>
#include <limits>

#include "core/json/reader.hpp"
#include "core/netgame/net_settings.hpp"
#include "obryn/build_config.hpp"

namespace obryn::netgame {
namespace {

std::string_view trim_space(std::string_view s) {
  // These are the six characters std::isspace treats as space in the C locale.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<RelayNode> parse_relay_nodes(std::string_view setting) {
  std::vector<RelayNode> nodes;
  while (!setting.empty()) {
    const auto end = setting.find(';');
    const std::string_view entry = setting.substr(0, end);
    setting = end == std::string_view::npos ? std::string_view{} : setting.substr(end + 1);
    const auto first = entry.find(':');
    const auto last = entry.rfind(':');
    if (first == std::string_view::npos || first == last) continue;
    const std::string_view label = trim_space(entry.substr(0, first));
    auto address = parse_ipv4(trim_space(entry.substr(last + 1)));
    if (label.empty() || !address) continue;
    nodes.push_back({std::string(label), "builtin", std::move(*address)});
  }
  return nodes;
}

const std::vector<RelayNode>& builtin_relay_nodes() {
  // Parsed on the first call only; later calls return the same vector.
  static const std::vector<RelayNode> nodes = parse_relay_nodes(build::relay_nodes);
  return nodes;
}

std::string relay_list_signed_message(const nlohmann::json& relays, long long ts) {
  // nlohmann keeps object keys in a std::map, so they come out in ascending byte order; with
  // ensure_ascii off only the quotation mark, backslash and control characters are escaped.
  std::string message = "{\"v\":1,\"relays\":";
  // dump(-1) writes compact JSON with no spaces, and false turns ensure_ascii off. The strict
  // handler throws on strings that are not valid UTF-8, which relay_entries_of catches as a
  // rejection.
  message += relays.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  message += ",\"ts\":";
  message += std::to_string(ts);
  message += '}';
  return message;
}

std::optional<std::vector<RelayEntry>> relay_entries_of(std::string_view document, SignatureCheck verify) {
  // The reader's depth cap bounds every recursive walk below (the signed message is rebuilt
  // recursively) before the signature has vouched for anything.
  const auto read = json::parse_document(document, [](json::Reader& reader) { return reader.read_value(); });
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& doc = *read;
  const auto v = doc.find("v");
  // The version must be the integer 1: a float 1.0 fails is_number_integer.
  if (v == doc.end() || !v->is_number_integer() || *v != 1) return std::nullopt;
  const auto relays = doc.find("relays");
  if (relays == doc.end()) return std::nullopt;
  const auto ts = doc.find("ts");
  if (ts == doc.end() || !ts->is_number_integer()) return std::nullopt;
  // An unsigned ts above the largest long long is refused, so the get<long long> below cannot
  // wrap.
  if (ts->is_number_unsigned() &&
      ts->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
    return std::nullopt;
  }
  const auto sig = doc.find("sig");
  if (sig == doc.end() || !sig->is_string()) return std::nullopt;
  std::string message;
  try {
    // relays may be any JSON type at this point; it is signed as it stands.
    message = relay_list_signed_message(*relays, ts->get<long long>());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!verify(message, sig->get_ref<const std::string&>())) return std::nullopt;
  // The shape of relays is examined only after the signature passes. A signed list whose relays
  // are not an array still yields none.
  if (!relays->is_array()) return std::nullopt;
  std::vector<RelayEntry> entries;
  for (const auto& element : *relays) {
    // Inside a signed list, a bad element is skipped on its own rather than rejecting the whole
    // list. A missing or non-string name becomes empty.
    if (!element.is_object()) continue;
    const auto ip = element.find("ip");
    if (ip == element.end() || !ip->is_string()) continue;
    auto address = parse_ipv4(trim_space(ip->get_ref<const std::string&>()));
    if (!address) continue;
    const auto name = element.find("name");
    entries.push_back({std::move(*address), name != element.end() && name->is_string() ? name->get<std::string>() : ""});
  }
  return entries;
}

std::vector<RelayNode> build_node_list(const std::vector<RelayNode>& builtin,
                                       const std::optional<std::vector<RelayEntry>>& entries,
                                       const std::vector<std::string>& ini_nodes) {
  std::vector<RelayNode> nodes = builtin;
  // The pointer is used before any push_back, which could reallocate `nodes` and leave the pointer
  // dangling.
  auto find = [&](const std::string& ip) -> RelayNode* {
    for (auto& node : nodes) {
      if (node.ip == ip) return &node;
    }
    return nullptr;
  };
  if (entries) {
    for (const auto& entry : *entries) {
      if (RelayNode* known = find(entry.ip)) {
        // A known node keeps its src and is only renamed, and an empty name keeps the old one. A
        // second list entry with the same address finds the node the first one added.
        if (!entry.name.empty()) known->name = entry.name;
      } else {
        nodes.push_back({entry.name, "ladder", entry.ip});
      }
    }
  }
  for (const auto& ip : ini_nodes) {
    // An ini address already listed, built-in or from the list, is dropped. New ini nodes have no
    // name.
    if (!find(ip)) nodes.push_back({"", "ini", ip});
  }
  // Truncation cuts from the end, so ini nodes go first, then list nodes. Built-in nodes are lost
  // only if there are more than eight of them.
  if (nodes.size() > kMaxRelayNodes) nodes.resize(kMaxRelayNodes);
  return nodes;
}

}  // namespace obryn::netgame
