/*
 * Publishes a catalogue on the mirror's loopback server: launcher.json and launcher.json.sig are
 * plain routes, replaced whenever either is published again, and fetched() reads the server's
 * request log back as the order of those two fetches.
 */
#include "tests/support/fixture_mirror.hpp"

#include <nlohmann/json.hpp>

#include "obryn/build_config.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/text_list.hpp"
#include "tests/support/signing.hpp"

namespace obryn::test {

void FixtureMirror::publish(std::string_view launcher_json) {
  // Signs the exact bytes that are served, with the test key.
  publish(launcher_json, sign_with_test_key(launcher_json));
}

void FixtureMirror::publish(std::string_view launcher_json, std::string signature_text) {
  // A route replaces any earlier one for the same path, so publishing again changes what later
  // fetches get.
  server.route("/launcher.json", Answer::ok(std::string(launcher_json)));
  server.route("/launcher.json.sig", Answer::ok(std::move(signature_text)));
}

void FixtureMirror::signature_answer(Answer answer) {
  server.route("/launcher.json.sig", std::move(answer));
}

std::vector<std::string> FixtureMirror::fetched() const {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    // Measuring passes of the reachability registry probe launcher.json too; they are not fetches.
    if (r.header("User-Agent").value_or("").ends_with(" reach")) continue;
    if (r.path == "/launcher.json") out.push_back("json");
    if (r.path == "/launcher.json.sig") out.push_back("sig");
  }
  return out;
}

std::string catalogue_text(std::string_view title, std::string_view version,
                           const std::vector<std::string>& mirrors) {
  nlohmann::ordered_json doc = {
      {"schema", 1},
      {"title", title},
      {"channels", {{{"id", "main"}, {"version", version}, {"default", true}}}},
      {"mirrors", mirrors},
  };
  // Keys keep the order written above; the text is indented by two spaces and ends with a line
  // feed.
  return doc.dump(2) + "\n";
}

bool is_builtin_mirror_host(std::string_view host) {
  for (const std::string& base : split_list(build::mirror_bases)) {
    // Each base in the build's list is reduced to its host by net::mirror_host before comparing.
    if (net::mirror_host(base) == host) return true;
  }
  return false;
}

}  // namespace obryn::test
