#pragma once
// The program's one error value: a kind and a text, like a status. Modules keep richer failures
// of their own where a caller needs more (an HTTP status, a reader position) and turn them into
// this at their boundary, through the factories below, so every boundary words them alike.
#include <filesystem>
#include <nlohmann/json.hpp>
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
  // What happened, for the page to word in the player's language: an object whose "kind" the
  // page has words for ("network", "http", "no_ranges", "signature", "disk") and the facts the
  // words need ("mirror", "tried", "net", "http", "errno", "path", "file"); empty when the text
  // is all there is.
  nlohmann::json facts = nlohmann::json::object();

  static UpdateError cancelled() { return {Kind::Cancelled, {}}; }
  static UpdateError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static UpdateError disk(std::string text) { return {Kind::Disk, std::move(text)}; }
  // The same error with what happened beside its text.
  UpdateError with_facts(nlohmann::json what) && {
    facts = std::move(what);
    return std::move(*this);
  }
  // A system call's failure on our files: the system's own words, and its code for the page.
  static UpdateError disk(const std::error_code& error);
  // The same, naming the file: "{path}: {reason}".
  static UpdateError disk(const std::filesystem::path& path, const std::error_code& error);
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

  // The same error: the same kind and text. The facts are what the page words, beside them.
  bool operator==(const UpdateError& other) const { return kind == other.kind && text == other.text; }
};

}  // namespace obryn
