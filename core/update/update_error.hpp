#pragma once
// The program's one error value: a kind and a text, like a status. Modules keep richer failures
// of their own where a caller needs more (an HTTP status, a reader position) and turn them into
// this at their boundary.
#include <string>
#include <system_error>
#include <utility>

namespace obryn {

struct UpdateError {
  enum class Kind { Cancelled, Network, Disk, Other };

  Kind kind = Kind::Other;
  std::string text;  // empty for Cancelled

  static UpdateError cancelled() { return {Kind::Cancelled, {}}; }
  static UpdateError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static UpdateError disk(std::string text) { return {Kind::Disk, std::move(text)}; }
  // A system call's failure on our files: the system's own words.
  static UpdateError disk(const std::error_code& error) { return disk(error.message()); }
  static UpdateError other(std::string text) { return {Kind::Other, std::move(text)}; }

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
