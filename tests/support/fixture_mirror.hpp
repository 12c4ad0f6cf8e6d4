#pragma once
// A file mirror on 127.0.0.1 that publishes a catalogue as the makers do: launcher.json and
// beside it launcher.json.sig, signed with the test key that test builds trust.
#include <string>
#include <string_view>

#include "tests/support/http_server.hpp"

namespace obryn::test {

class FixtureMirror {
 public:
  // Serves `launcher_json` and its signature (standard base64, no line feed).
  void publish(std::string_view launcher_json);
  // Serves `launcher_json` beside the given signature text, whatever it holds.
  void publish(std::string_view launcher_json, std::string signature_text);
  // Answers launcher.json.sig with `answer` (a 404, a drop, ...).
  void signature_answer(Answer answer);

  std::string base_url() const { return server.base_url(); }
  // Requests for launcher.json and launcher.json.sig, in arrival order ("json" / "sig").
  std::vector<std::string> fetched() const;

  LoopbackServer server;
};

// Whether `host` is one of the build's built-in mirrors, the last resort of a list with no other.
bool is_builtin_mirror_host(std::string_view host);

// A small valid catalogue: its title, one default channel "main" at `version`, and `mirrors`.
std::string catalogue_text(std::string_view title, std::string_view version = "1.0.0",
                           const std::vector<std::string>& mirrors = {});

}  // namespace obryn::test
