/*
 * Runs the game-network check. First it sends UDP probes to every relay node in turn on the
 * calling thread, giving up if the game starts. Then it starts the publisher probe, each lobby
 * server probe and a TCP probe of each node on threads of their own. Each thread writes only its
 * own optional slot. After every thread is joined, the slots are merged into one JSON answer and
 * two log lines. An empty or non-object slot becomes {"state": "none"} or, for the publisher,
 * {"problem": true}.
 */
#include "core/netgame/net_check.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "core/net/reserved_names.hpp"
#include "core/netgame/net_settings.hpp"
#include "core/util/threads.hpp"

namespace obryn::netgame {
namespace {

// Runs `body` on a thread of its own; whatever happens there ends in `slot` or leaves it empty.
std::thread probe_thread(std::optional<nlohmann::json>& slot, std::function<nlohmann::json()> body) {
  // The slot is captured by reference, so it must stay in place until the thread is joined; the
  // slot vectors are sized once and never resized. Catching every exception keeps a failing probe
  // from ending the process; its empty slot is read later as "none".
  return start_thread_or_die([&slot, body = std::move(body)] {
    try {
      slot = body();
    } catch (...) {
      slot.reset();
    }
  });
}

void join(std::thread& t) {
  if (t.joinable()) t.join();
}

// The value under `key`, or null when there is none (records from a probe may lack keys).
nlohmann::json field(const nlohmann::json& object, const char* key) {
  // Returning null for a non-object lets lookups chain over missing records, as in
  // field(field(node, "udp"), "ms").
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() ? *it : nlohmann::json(nullptr);
}

std::string text_or_empty(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// A usable node with no integer "ms" counts as the largest time, so it is chosen only when no
// timed node is usable. The strict "<" keeps the earliest on ties: times 40, 25, 25 pick index 1.
std::string nearest_node(const nlohmann::json& nodes) {
  std::optional<std::size_t> best;
  std::uint64_t best_ms = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto udp = field(nodes[i], "udp");
    // Only a boolean true passes; a missing "usable" is null and is skipped.
    if (field(udp, "usable") != true) continue;
    const auto ms_value = field(udp, "ms");
    std::uint64_t ms = std::numeric_limits<std::uint64_t>::max();
    if (ms_value.is_number_integer()) ms = ms_value.get<std::uint64_t>();
    if (!best || ms < best_ms) {
      best = i;
      best_ms = ms;
    }
  }
  return best ? text_or_empty(nodes[*best], "ip") : std::string();
}

std::string lobby_log_line(const nlohmann::json& servers, const nlohmann::json& pick) {
  std::string items;
  for (const auto& server : servers) {
    if (!items.empty()) items += ", ";
    // The port is printed as JSON, so a missing port shows as "null".
    items += text_or_empty(server, "host") + ":" + field(server, "port").dump() + " " + text_or_empty(server, "state");
    const auto bytes = field(server, "bytes");
    // A byte count is shown only when it is a non-negative integer.
    if (bytes.is_number_integer() && (bytes.is_number_unsigned() || bytes.get<std::int64_t>() >= 0)) {
      items += " " + bytes.dump() + " B";
    }
  }
  std::string used = "none (Relic)";
  // pick is either null or an index stored by game_net_check_run, and an index always lands in
  // this branch.
  if (pick.is_number_unsigned()) {
    const auto& chosen = servers.at(pick.get<std::size_t>());
    used = text_or_empty(chosen, "host") + ":" + field(chosen, "port").dump();
  }
  return "game net: lobby servers " + items + "; used " + used;
}

std::string node_log_line(const nlohmann::json& nodes, bool ladder, std::uint16_t port, const std::string& nearest) {
  std::string items;
  for (const auto& node : nodes) {
    if (!items.empty()) items += ", ";
    const auto udp = field(node, "udp");
    const auto ms = field(udp, "ms");
    const bool has_ms = ms.is_number_integer() && (ms.is_number_unsigned() || ms.get<std::int64_t>() >= 0);
    items += text_or_empty(node, "ip") + " " + (has_ms ? ms.dump() + "ms" : std::string("-")) + " " +
             field(udp, "got").dump() + "/40 tcp " + text_or_empty(field(node, "tcp"), "state");
  }
  return "game net: " + std::to_string(nodes.size()) + " node(s) (" + (ladder ? "ladder list" : "built-in list") +
         "), port " + std::to_string(port) + ": " + items + "; nearest " + (nearest.empty() ? "none" : nearest);
}

nlohmann::json game_net_check_run(std::string_view relay_ini, std::string_view hostlobby_ini, const NetCheckEnv& env) {
  auto running = [&] { return env.game_running && env.game_running(); };
  auto log = [&](const std::string& line) {
    if (env.log) env.log(line);
  };

  // With no fetcher, entries is empty and only the built-in nodes and Relay.ini's nodes are used;
  // the log and answer then say "builtin".
  const auto entries = env.fetch_relay_list ? env.fetch_relay_list() : std::nullopt;
  const RelayIniSettings relay = read_relay_settings(relay_ini, env.default_udp_port);
  const std::vector<RelayNode> nodes = build_node_list(env.builtin_nodes, entries, relay.nodes);

  std::vector<nlohmann::json> udp_results;
  for (const auto& node : nodes) {
    // The game is checked before every UDP probe and once after the last; a started game returns
    // only the skip marker, with no thread started yet.
    if (running()) return kSkippedGame;
    udp_results.push_back(env.udp(node.ip, relay.port));
  }
  if (running()) return kSkippedGame;

  const bool bridge = relay_ini_bridge_mode(relay_ini);
  std::optional<nlohmann::json> publisher_slot;
  std::thread publisher_thread = probe_thread(publisher_slot, [&env, bridge] {
    if (env.publisher_probe) return env.publisher_probe(bridge);
    return publisher_check(bridge, env.publisher, env.log);
  });

  const HostLobbySettings lobby = read_hostlobby_settings(hostlobby_ini, env.default_lobby_servers);
  std::vector<std::optional<nlohmann::json>> lobby_slots(lobby.servers.size());
  std::vector<std::thread> lobby_threads;
  for (std::size_t i = 0; i < lobby.servers.size(); ++i) {
    const LobbyServer server = lobby.servers[i];
    // A name under a domain set aside for examples (a build's placeholder) names no server, but
    // looking it up would still send a query to the machine's resolver: it is answered as a
    // name that does not resolve, as the HTTP client answers such hosts.
    if (net::reserved_host(server.host)) {
      // The slot is filled directly and no thread is started, so lobby_threads can be shorter than
      // lobby_slots.
      lobby_slots[i] = nlohmann::json{{"state", "dns"}};
      continue;
    }
    // The server is copied into the closure, so the thread does not depend on the loop variable.
    lobby_threads.push_back(probe_thread(lobby_slots[i], [&env, server, stream = lobby.stream_check] {
      return env.lobby(server.host, server.port, stream);
    }));
  }
  std::vector<std::optional<nlohmann::json>> tcp_slots(nodes.size());
  std::vector<std::thread> tcp_threads;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    tcp_threads.push_back(probe_thread(tcp_slots[i], [&env, ip = nodes[i].ip] { return env.tcp(ip, env.relay_tcp_port); }));
  }

  // Every thread writes into slots held by reference, so all must finish before any slot is read
  // below; the order of joining does not matter.
  for (auto& t : tcp_threads) join(t);
  join(publisher_thread);
  for (auto& t : lobby_threads) join(t);

  nlohmann::json servers = nlohmann::json::array();
  nlohmann::json pick = nullptr;
  for (std::size_t i = 0; i < lobby.servers.size(); ++i) {
    nlohmann::json result = lobby_slots[i] && lobby_slots[i]->is_object() ? *lobby_slots[i]
                                                                           : nlohmann::json{{"state", "none"}};
    result["host"] = lobby.servers[i].host;
    result["port"] = lobby.servers[i].port;
    // The pick is the first server in list order whose state is "ok"; it stays null when none is.
    if (pick.is_null() && field(result, "state") == "ok") pick = i;
    servers.push_back(std::move(result));
  }
  log(lobby_log_line(servers, pick));

  nlohmann::json node_results = nlohmann::json::array();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    node_results.push_back({{"ip", nodes[i].ip},
                            {"name", nodes[i].name},
                            {"src", nodes[i].src},
                            {"udp", udp_results[i]},
                            {"tcp", tcp_slots[i] ? *tcp_slots[i] : nlohmann::json{{"state", "none"}}}});
  }
  const std::string nearest = nearest_node(node_results);
  log(node_log_line(node_results, entries.has_value(), relay.port, nearest));

  // Seconds since the epoch, clamped to 0 should the clock read earlier.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  nlohmann::json answer{
      {"nodes", std::move(node_results)},
      {"nearest", nearest},
      {"port", relay.port},
      {"list", entries ? "ladder" : "builtin"},
      {"relic", publisher_slot && publisher_slot->is_object() ? *publisher_slot : nlohmann::json{{"problem", true}}},
      {"lobby", {{"servers", std::move(servers)}, {"pick", pick}, {"stream_check", lobby.stream_check}}},
      {"ts", seconds < 0 ? 0 : seconds}};
  // Each kind is listed when the build brings none of it built in, whatever the ini files add.
  nlohmann::json unconfigured = nlohmann::json::array();
  if (env.builtin_nodes.empty()) unconfigured.push_back("nodes");
  if (env.default_lobby_servers.empty()) unconfigured.push_back("lobby");
  if (!env.publisher.configured()) unconfigured.push_back("relic");
  if (!unconfigured.empty()) answer["unconfigured"] = std::move(unconfigured);
  return answer;
}

}  // namespace obryn::netgame
