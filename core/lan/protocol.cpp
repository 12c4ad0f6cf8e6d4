/*
 * Builds and parses the text of the LAN blob exchange: the request line naming a blob by its
 * 64-digit hex hash, the found header announcing the body length, and the status and
 * Content-Length lines read back. Parsers step through the text by UTF-8 characters with
 * utf8::decode, so multi-byte white space is recognised, and they return views into their input.
 */
#include "core/lan/protocol.hpp"

#include <limits>

#include "core/util/utf8.hpp"

namespace obryn {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the white-space character at `pos`, 0 when it is something else.
std::size_t space_at(std::string_view s, std::size_t pos) {
  // An invalid sequence counts as not white space.
  auto d = utf8::decode(s, pos);
  return d.valid && utf8::is_white_space(d.cp) ? d.len : 0;
}

}  // namespace

std::string lan_request(std::string_view hex) {
  std::string out = "GET /blob/";
  out += hex;
  out += " HTTP/1.1\r\nHost: lan\r\nConnection: close\r\n\r\n";
  return out;
}

std::string lan_found_header(std::uint64_t size) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
}

std::optional<std::string_view> lan_requested_hash(std::string_view line) {
  constexpr std::string_view prefix = "GET /blob/";
  if (line.size() < prefix.size() || !line.starts_with(prefix)) return std::nullopt;
  std::string_view rest = line.substr(prefix.size());
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t n = space_at(rest, pos);
    if (n == 0) break;
    pos += n;
  }
  std::size_t start = pos;
  while (pos < rest.size() && space_at(rest, pos) == 0) pos += utf8::decode(rest, pos).len;
  std::string_view word = rest.substr(start, pos - start);
  // is_hex accepts only single bytes, so 64 passing bytes are exactly 64 digits.
  if (word.size() != 64) return std::nullopt;
  for (char c : word) {
    if (!is_hex(c)) return std::nullopt;
  }
  return word;
}

std::string_view lan_trim_end(std::string_view s) {
  // Walk forward so multi-byte characters are decoded from their first byte.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t n = space_at(s, pos);
    if (n != 0) {
      pos += n;
      continue;
    }
    pos += utf8::decode(s, pos).len;
    // end stays just after the last non-space character: for abc followed by a space and a tab it
    // remains 3.
    end = pos;
  }
  return s.substr(0, end);
}

bool lan_is_length_line(std::string_view line) {
  std::string_view trimmed = lan_trim_end(line);
  return trimmed.size() >= 16 && trimmed.starts_with("Content-Length: ");
}

std::optional<std::uint64_t> lan_content_length(std::string_view line) {
  constexpr std::string_view name = "Content-Length: ";
  if (!lan_is_length_line(line)) return std::nullopt;
  std::string_view trimmed = lan_trim_end(line);
  std::string_view value = utf8::trim(trimmed.substr(name.size()));
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Stops before a carry past 2^64 − 1: 18446744073709551615 is read, while 18446744073709551616
    // fails at its last digit.
    if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

bool lan_status_ok(std::string_view line) { return line.size() >= 12 && line.starts_with("HTTP/1.1 200"); }

bool lan_status_refused(std::string_view line) { return line.starts_with("HTTP/1.1 404"); }

}  // namespace obryn
