/*
 * Reads the relay and lobby add-ons' INI texts and the lobby server list into plain settings,
 * using only the rules the parsers below accept rather than a general INI grammar.
 * for_each_setting walks the text line by line and tracks the current section by its
 * bracket-stripped, lowered name. It hands each key=value line inside the wanted section to a
 * callback, with the key trimmed and lowered and the value left raw. for_each_piece splits such
 * values on semicolons, commas and spaces. Because each callback assigns, a repeated key wins over
 * earlier ones. The bridge check ignores sections and looks at every line.
 */
#include "core/netgame/net_settings.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <functional>

#include "core/util/ascii.hpp"
#include "obryn/build_config.hpp"

namespace obryn::netgame {
namespace {

std::string_view trim(std::string_view s) { return ascii_trim(s); }

// Calls `on_setting(key, value)` for every key=value line inside the section named `section`.
void for_each_setting(std::string_view text, std::string_view section,
                      const std::function<void(const std::string&, std::string_view)>& on_setting) {
  std::string current;
  bool in_section = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // When no newline is left, the rest is the last line, and the text becomes empty so the loop
    // ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::string_view trimmed = trim(line);
    // Any header line switches the section, and any other name ends the wanted one. Brackets are
    // stripped from both ends in any number, so "[[relay]]" and "[relay" both name "relay".
    if (!trimmed.empty() && trimmed.front() == '[') {
      std::string_view name = trimmed;
      while (!name.empty() && (name.front() == '[' || name.front() == ']')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == '[' || name.back() == ']')) name.remove_suffix(1);
      // Only the header name is lowered, so callers must pass `section` in lower case.
      in_section = ascii_lowered(name) == section;
      continue;
    }
    // The split uses the untrimmed line at the first '='. The value keeps everything after it,
    // including any further '=' and surrounding spaces.
    const auto eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    on_setting(ascii_lowered(trim(line.substr(0, eq))), line.substr(eq + 1));
  }
}

template <class F>
void for_each_piece(std::string_view text, F&& on_piece) {
  std::size_t start = 0;
  // The loop runs up to i == size so the last piece is delivered too. Adjacent separators give
  // empty pieces: "a, b" yields "a", "" and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';' || text[i] == ',' || text[i] == ' ') {
      on_piece(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

// Only an optional plus sign and decimal digits pass. from_chars then refuses anything over 65535:
// "+8080" gives 8080, "70000" gives none. Zero passes here, and the caller rejects it.
std::optional<std::uint16_t> read_port(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t port = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
  return port;
}

}  // namespace

std::string_view default_lobby_servers() { return build::lobby_servers; }

std::optional<std::string> parse_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  // inet_pton reads up to the first NUL: whatever follows it would pass unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // A string_view need not end in NUL, so inet_pton gets a terminated copy.
  const std::string copy(text);
  in_addr addr{};
  if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return std::nullopt;
  char out[INET_ADDRSTRLEN] = {};
  // Printing the parsed address back through inet_ntop makes the returned text the canonical
  // spelling.
  if (!inet_ntop(AF_INET, &addr, out, sizeof out)) return std::nullopt;
  return std::string(out);
}

RelayIniSettings read_relay_settings(std::string_view relay_ini, std::uint16_t default_port) {
  RelayIniSettings settings;
  settings.port = default_port;
  for_each_setting(relay_ini, "relay", [&](const std::string& key, std::string_view value) {
    if (key == "port") {
      const auto port = read_port(trim(value));
      // An unusable value falls back to `default_port`, not to an earlier line: "port=9000"
      // followed by "port=x" leaves the default.
      settings.port = port && *port != 0 ? *port : default_port;
    } else if (key == "nodes") {
      settings.nodes.clear();
      for_each_piece(value, [&](std::string_view piece) {
        auto address = parse_ipv4(trim(piece));
        if (address && *address != "0.0.0.0") settings.nodes.push_back(std::move(*address));
      });
    }
  });
  return settings;
}

std::vector<LobbyServer> parse_lobby_servers(std::string_view servers) {
  std::vector<LobbyServer> accepted;
  for_each_piece(servers, [&](std::string_view piece) {
    // Empty pieces from doubled separators are not counted. Pieces after the fourth accepted
    // server are ignored even when valid.
    if (piece.empty() || accepted.size() >= kMaxLobbyServers) return;
    std::string_view host = piece;
    unsigned long port = kDefaultLobbyPort;
    // The host ends at the last colon. At most six leading digits are read and any trailing text
    // is ignored. "h:8080x" gives 8080, "h:" gives 0 and is rejected, and "h:1234567" reads 123456
    // and is rejected. Without a colon the default port applies.
    if (const auto colon = piece.rfind(':'); colon != std::string_view::npos) {
      host = piece.substr(0, colon);
      std::string_view rest = piece.substr(colon + 1);
      std::size_t digits = 0;
      while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      port = 0;
      for (std::size_t i = 0; i < digits; ++i) port = port * 10 + static_cast<unsigned long>(rest[i] - '0');
    }
    if (host.empty() || port < 1 || port > 65535) return;
    accepted.push_back({std::string(host), static_cast<std::uint16_t>(port)});
  });
  return accepted;
}

HostLobbySettings read_hostlobby_settings(std::string_view hostlobby_ini, std::string_view default_servers) {
  HostLobbySettings settings;
  // The optional tells a servers key that is present but empty (no servers) from no key at all
  // (the defaults).
  std::optional<std::string> servers;
  for_each_setting(hostlobby_ini, "hostlobby", [&](const std::string& key, std::string_view value) {
    if (key == "streamcheck") {
      const std::string_view v = trim(value);
      std::size_t run = 0;
      while (run < v.size() && ((v[run] >= '0' && v[run] <= '9') || v[run] == '-')) ++run;
      long long number = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + run, number);
      settings.stream_check = run > 0 && ec == std::errc{} && ptr == v.data() + run && number != 0;
    } else if (key == "servers") {
      servers = std::string(trim(value));
    }
  });
  settings.servers = parse_lobby_servers(servers ? std::string_view(*servers) : default_servers);
  return settings;
}

bool relay_ini_bridge_mode(std::string_view relay_ini) {
  while (!relay_ini.empty()) {
    const auto end = relay_ini.find('\n');
    // The whole trimmed line must read Mode=bridge, in any case. Spaces around the '=' make it
    // fail to match.
    if (ascii_iequals(trim(relay_ini.substr(0, end)), "Mode=bridge")) return true;
    relay_ini = end == std::string_view::npos ? std::string_view{} : relay_ini.substr(end + 1);
  }
  return false;
}

}  // namespace obryn::netgame
