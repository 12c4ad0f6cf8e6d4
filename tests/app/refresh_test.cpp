/*
 * Tests the catalogue refresh against two local fixture mirrors and a fake services bundle. Most
 * tests build an App whose extra mirror is A and whose in-memory catalogue names B. They send
 * "refresh" through the command dispatcher. They then check the returned status JSON, the
 * installed catalogue, the cached launcher.json and its signature in the config directory, the
 * remembered mirror and the "net" events. SetUp deletes the settings and cached files first, so no
 * test sees another's cache. The last test calls fetch_launcher_json directly to see which mirror
 * it reports lost.
 */
#include "app/catalogue/refresh.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "app/startup/cached_catalogue.hpp"
#include "core/catalogue/reader.hpp"
#include "core/net/mirror_list.hpp"
#include "core/util/config_dir.hpp"
#include "core/util/file_io.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/signing.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The exact wording expected for a bad signature; the failure rows expect it with an "offline: "
// prefix.
const std::string kBadSignature = "launcher.json signature is invalid — ignoring this mirror's data";

// The host form of a mirror's base URL, as it appears in the net event lines and in
// last_failure.mirror.
std::string host_of(const test::FixtureMirror& m) { return net::mirror_host(m.base_url()); }

std::optional<std::string> cached(const char* name) {
  // The read is capped at 64u << 20 = 67,108,864 bytes; a failed read, such as for an absent file,
  // gives nullopt, which lets tests assert that nothing was cached.
  auto bytes = read_whole_file(config_dir() / name, 64u << 20);
  if (!bytes) return std::nullopt;
  return *bytes;
}

struct RefreshFixture : ::testing::Test {
  test::FakeServices fakes;
  test::FixtureMirror a;  // the user's extra mirror
  test::FixtureMirror b;  // a mirror that only the catalogue in memory names

  void SetUp() override {
    // The config directory outlives each test, so its files are removed before every test.
    for (const char* name : {"settings.json", "launcher.json", "launcher.json.sig"}) {
      fs::remove(config_dir() / name);
    }
  }

  // An app whose extra mirror is A and whose current catalogue (titled "old") names B.
  std::shared_ptr<App> app_on_a(bool with_old_catalogue = true) {
    Settings s;
    s.extra_mirror = a.base_url();
    std::shared_ptr<const LauncherConfig> config;
    // With with_old_catalogue false the App starts with a null catalogue.
    if (with_old_catalogue) config = old_catalogue();
    return std::make_shared<App>(s, config, std::vector<json>{}, false, fakes.services());
  }
  std::shared_ptr<const LauncherConfig> old_catalogue() {
    // The catalogue titled "old", version "1.0.0", listing B as a mirror; this is the only way B
    // enters the mirror order.
    auto c = parse_launcher_config(test::catalogue_text("old", "1.0.0", {b.base_url()}));
    return std::make_shared<const LauncherConfig>(std::move(*c));
  }

  json refresh_through_dispatcher(const std::shared_ptr<App>& app) {
    // A command the dispatcher does not know, or one that fails, fails the test here; the failure
    // text is printed with it.
    auto r = test::call(app, "refresh");
    EXPECT_TRUE(r.known);
    EXPECT_TRUE(r.answer) << r.failure.value_or("");
    // On failure this returns a null JSON, so the caller's field checks fail instead of stopping
    // the test.
    return r.answer.value_or(json());
  }

  std::vector<std::string> net_lines() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : fakes.events->events()) {
      // Every recorded event must be named "net"; its payload is a tab-separated line such as
      // "try\t{host}\t1\t6".
      EXPECT_EQ(name, "net");
      out.push_back(payload.get<std::string>());
    }
    return out;
  }
};

TEST_F(RefreshFixture, SuccessInstallsCachesAndClearsAnEarlierError) {
  const std::string text = test::catalogue_text("new", "2.0.0");
  a.publish(text);
  auto app = app_on_a();
  // An error set beforehand shows that a successful refresh clears it.
  app->last_error.set("Network: left by a failed update");

  json status = refresh_through_dispatcher(app);

  EXPECT_EQ(status["last_error"], "");
  EXPECT_EQ(status["refreshed"], true);
  EXPECT_EQ(status["config"]["title"], "new");
  EXPECT_EQ(status["target_version"], "2.0.0");
  EXPECT_EQ(app->config.copy()->title, Text("new"));
  EXPECT_EQ(cached("launcher.json"), text);
  EXPECT_EQ(cached("launcher.json.sig"), test::sign_with_test_key(text));
  EXPECT_EQ(app->settings.copy().last_mirror, a.base_url());
  EXPECT_EQ(load_settings_file().last_mirror, a.base_url());
  // A, B (from the old catalogue) and the four built-in mirrors; both files from A.
  const std::string try_a = "try\t" + host_of(a) + "\t1\t6";
  // One "try" line per file fetched, launcher.json then its signature, both first of six attempts;
  // no "fail" line appears because A answered both.
  EXPECT_EQ(net_lines(), (std::vector<std::string>{try_a, try_a}));
  // B is never contacted once A has served both files.
  EXPECT_TRUE(b.server.requests().empty());
}

TEST_F(RefreshFixture, NoMirrorReachableLeavesNoCatalogueAndNamesTheFirstMirror) {
  auto app = test::make_app(fakes);  // no extra mirror, no catalogue: the built-in mirrors only

  json status = refresh_through_dispatcher(app);

  EXPECT_EQ(status["config_loaded"], false);
  EXPECT_EQ(status["refreshed"], false);
  EXPECT_EQ(app->config.copy(), nullptr);
  auto lines = net_lines();
  // Eight lines, a try and a fail for each of the four built-in mirrors.
  ASSERT_EQ(lines.size(), 8u);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_TRUE(lines[i].starts_with("try\t")) << lines[i];
    EXPECT_TRUE(lines[i + 1].starts_with("fail\t")) << lines[i + 1];
  }
  // "fail\t{host}\t{text}" of the first attempt, the mirror the fetch started at, becomes
  // "{host}: {text}" after the prefixes, then how many others were tried.
  std::string first = lines[1].substr(5);
  // The fail line, with its 5-character "fail\t" prefix already dropped, splits at its next tab
  // into host and error text.
  auto tab = first.find('\t');
  ASSERT_NE(tab, std::string::npos);
  std::string host = first.substr(0, tab);
  EXPECT_TRUE(test::is_builtin_mirror_host(host)) << host;
  // For example, a first fail line "fail\th1\ttimeout" would give "offline: Network: h1: timeout
  // (3 other mirrors tried too)".
  EXPECT_EQ(status["last_error"],
            "offline: Network: " + host + ": " + first.substr(tab + 1) + " (3 other mirrors tried too)");
  // Nothing answered: the page may call that no connection.
  EXPECT_EQ(status["last_failure"]["kind"], "network");
  EXPECT_EQ(status["last_failure"]["mirror"], host);
  EXPECT_EQ(status["last_failure"]["tried"], 3);
  EXPECT_EQ(status["last_failure"]["answered"], false);
  EXPECT_FALSE(cached("launcher.json"));
  // No mirror served, so none is remembered.
  EXPECT_EQ(app->settings.copy().last_mirror, "");
}

TEST_F(RefreshFixture, SignatureMissingOnOneMirrorComesFromTheNext) {
  const std::string text = test::catalogue_text("new");
  a.publish(text);
  // A serves the catalogue but answers 404 for its signature, while B serves only the signature.
  a.signature_answer(test::Answer::status_only(404));
  b.server.route("/launcher.json.sig", test::Answer::ok(test::sign_with_test_key(text)));
  auto app = app_on_a();

  json status = refresh_through_dispatcher(app);

  EXPECT_EQ(status["last_error"], "");
  EXPECT_EQ(status["config"]["title"], "new");
  // The recorded fetches show that A was asked for both files and B only for the signature.
  EXPECT_EQ(a.fetched(), (std::vector<std::string>{"json", "sig"}));
  EXPECT_EQ(b.fetched(), (std::vector<std::string>{"sig"}));
  // The mirror that served last is the one remembered.
  EXPECT_EQ(app->settings.copy().last_mirror, b.base_url());
  EXPECT_EQ(cached("launcher.json"), text);
}

TEST_F(RefreshFixture, SignatureWithLineFeedVerifiesAndIsCachedAsServed) {
  const std::string text = test::catalogue_text("new");
  // A trailing line feed must not break verification, and the cache keeps the served bytes, line
  // feed included.
  const std::string signature = test::sign_with_test_key(text) + "\n";
  a.publish(text, signature);
  auto app = app_on_a();

  json status = refresh_through_dispatcher(app);

  EXPECT_EQ(status["last_error"], "");
  EXPECT_EQ(cached("launcher.json.sig"), signature);
  // The next start accepts the pair just cached.
  auto loaded = load_cached_catalogue(config_dir());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->title, Text("new"));
}

// Failures keep the catalogue in memory and the cached pair exactly as they were.
TEST_F(RefreshFixture, FailuresKeepTheOldCatalogueAndCache) {
  // The schema is a string where a number is expected, so it is signed correctly but fails to
  // parse; the row quotes the parser's message.
  const std::string not_a_catalogue = R"({"schema": "one"})";
  const std::string good = test::catalogue_text("new");
  struct Row {
    std::string name;
    std::string bytes;
    std::string signature;
    std::string last_error;
    std::string kind;  // what the page words
  };
  const std::vector<Row> rows = {
      {"signed but not a catalogue", not_a_catalogue, test::sign_with_test_key(not_a_catalogue),
       "offline: launcher.json: invalid type: string \"one\", expected u32 at line 1 column 16", "other"},
      {"signature of other bytes", good, test::sign_with_test_key(good + " "),
       "offline: " + kBadSignature, "signature"},
      {"signature by another key", good, test::sign_base64(test::make_key_pair(), good),
       "offline: " + kBadSignature, "signature"},
      {"signature not base64", good, "not a signature", "offline: " + kBadSignature, "signature"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row first writes placeholder cache files, so the row can check that a failure leaves
    // them byte for byte.
    ASSERT_TRUE(write_file_atomic(config_dir(), "launcher.json", "old bytes"));
    ASSERT_TRUE(write_file_atomic(config_dir(), "launcher.json.sig", "old sig"));
    a.publish(row.bytes, row.signature);
    // Clearing the recorded requests makes each row's fetched() checks count only that row's
    // requests.
    a.server.clear_requests();
    // B would serve a good copy, but a catalogue that fails its check is not asked for again.
    b.publish(good);
    b.server.clear_requests();
    auto app = app_on_a();
    // The row compares pointers, not contents: a failure must keep the very same catalogue object.
    auto before = app->config.copy();

    json status = refresh_through_dispatcher(app);

    EXPECT_EQ(status["last_error"], row.last_error);
    // A signature that fails is told as such, naming the mirror that served it.
    EXPECT_EQ(status["last_failure"]["kind"], row.kind);
    // Only signature failures are expected to name the mirror and file.
    if (row.kind == "signature") {
      EXPECT_EQ(status["last_failure"]["mirror"], net::mirror_host(a.server.base_url()));
      EXPECT_EQ(status["last_failure"]["file"], "launcher.json");
    }
    EXPECT_EQ(status["refreshed"], false);
    EXPECT_EQ(app->config.copy(), before);
    EXPECT_EQ(status["config"]["title"], "old");
    EXPECT_EQ(cached("launcher.json"), "old bytes");
    EXPECT_EQ(cached("launcher.json.sig"), "old sig");
    EXPECT_EQ(app->settings.copy().last_mirror, "");
    EXPECT_TRUE(b.fetched().empty());
  }
}

// A is reported lost whenever it did not serve launcher.json, whether it answered 500 or 404, and
// even when B fails too.
TEST_F(RefreshFixture, TheFirstMirrorIsReportedLostUnlessItServed) {
  const std::string text = test::catalogue_text("new");
  struct Row {
    std::string name;
    test::Answer a_json;  // what A answers for launcher.json
    bool b_serves;
    bool success;
    bool a_reported;
  };
  const std::vector<Row> rows = {
      {"served by the first", test::Answer::ok(text), true, true, false},
      {"served by the second", test::Answer::status_only(500), true, true, true},
      {"first lacks the file", test::Answer::status_only(404), true, true, true},
      {"nobody serves", test::Answer::status_only(500), false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    a.publish(text);
    a.server.route("/launcher.json", row.a_json);
    if (row.b_serves) {
      b.publish(text);
    } else {
      b.server.route("/launcher.json", test::Answer::status_only(500));
    }
    auto app = app_on_a();
    Settings s = app->settings.copy();
    std::vector<std::string> reported;
    // The callback receives the base URL of each mirror reported lost; no mirror is reported when
    // A serves.
    auto fetched = fetch_launcher_json(s, app->config.copy(), app,
                                       [&](const std::string& base) { reported.push_back(base); });
    EXPECT_EQ(fetched.has_value(), row.success);
    EXPECT_EQ(reported, row.a_reported ? std::vector<std::string>{a.base_url()}
                                       : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace obryn
