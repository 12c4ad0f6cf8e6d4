#pragma once
// The failure of a mirror fetch and of every update-engine operation.
#include <string>
#include <utility>

namespace obryn {

struct UpdateError {
  enum class Kind { Cancelled, Network, Disk, Other };

  Kind kind = Kind::Other;
  std::string text;  // empty for Cancelled

  static UpdateError cancelled() { return {Kind::Cancelled, {}}; }
  static UpdateError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static UpdateError disk(std::string text) { return {Kind::Disk, std::move(text)}; }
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
