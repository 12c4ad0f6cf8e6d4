#pragma once
// The bytes that launchers on one network exchange: a discovery datagram and its answer on
// UDP, and a one-line HTTP request for a blob by its SHA-256 on TCP.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obryn {

inline constexpr std::uint16_t kLanPort = 47120;
inline constexpr std::string_view kLanProbe = "OBRYN-LAN?";
inline constexpr std::string_view kLanAnswer = "OBRYN-LAN!";
inline constexpr std::string_view kLanRefusal =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::size_t kLanDatagramBuffer = 64;
inline constexpr std::size_t kLanReaderBuffer = 8192;
inline constexpr std::size_t kLanBodyPiece = 1048576;
// Smaller files are cheaper to take from the mirrors than to look for on the network.
inline constexpr std::uint64_t kLanMinFileSize = 262144;

std::string lan_request(std::string_view hex);
std::string lan_found_header(std::uint64_t size);

// The hash a request line asks for: the first word after "GET /blob/" when it is exactly 64
// hex digits (either case). Words end at any Unicode white space.
std::optional<std::string_view> lan_requested_hash(std::string_view line);

// A header line that announces the length: "Content-Length: " (this spelling, one space)
// and something after it once trailing white space is gone.
bool lan_is_length_line(std::string_view line);
// The announced length of such a line: an unsigned 64-bit decimal with an optional "+";
// none when the value does not read so.
std::optional<std::uint64_t> lan_content_length(std::string_view line);

// An answer's status line accepts only "HTTP/1.1 200".
bool lan_status_ok(std::string_view line);
// The status of the refusal, "HTTP/1.1 404": the peer is sound but does not hold the file.
bool lan_status_refused(std::string_view line);

// Trailing Unicode white space removed.
std::string_view lan_trim_end(std::string_view s);

}  // namespace obryn
