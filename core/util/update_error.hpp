#pragma once
// The program's one error value: a kind and a text, like a status. Modules keep richer failures
// of their own where a caller needs more (an HTTP status, a reader position) and turn them into
// this at their boundary, through the factories below, so every boundary words them alike.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace obryn {

namespace json {
struct Error;
}
namespace net {
struct HttpError;
}

struct UpdateError {
  enum class Kind { Cancelled, Network, Disk, Other };

  Kind kind = Kind::Other;
  std::string text;  // empty for Cancelled

  static UpdateError cancelled() { return {Kind::Cancelled, {}}; }
  static UpdateError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static UpdateError disk(std::string text) { return {Kind::Disk, std::move(text)}; }
  // A system call's failure on our files: the system's own words.
  static UpdateError disk(const std::error_code& error) { return disk(error.message()); }
  // The same, naming the file: "{path}: {reason}".
  static UpdateError disk(const std::filesystem::path& path, const std::error_code& error) {
    return disk(path.string() + ": " + error.message());
  }
  static UpdateError other(std::string text) { return {Kind::Other, std::move(text)}; }

  // A document that does not read: the reader's text with its line and column.
  static UpdateError from(const json::Error& error);
  // A request that failed: the client's text, which already names the URL without credentials.
  static UpdateError from(const net::HttpError& error);

  // What the user sees: "Cancelled", "Network: …", "Disk: …", or the bare text.
  std::string display() const {
    switch (kind) {
      case Kind::Cancelled: return "Cancelled";
      case Kind::Network: return "Network: " + text;
      case Kind::Disk: return "Disk: " + text;
      case Kind::Other: break;
    }
    return text;
  }

  bool operator==(const UpdateError&) const = default;
};

}  // namespace obryn
