// The catalogue refresh through the built program and the page's bridge, against loopback
// mirrors that publish catalogues signed with the test key.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/net/mirror_list.hpp"
#include "tests/e2e/program_fixture.hpp"
#include "tests/support/fixture_mirror.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/signing.hpp"

namespace obryn::test {
namespace {

namespace fs = std::filesystem;

// "offline: Network: {host}: {text}" with {host} one of the built-in mirrors, the list's last resort.
bool names_a_builtin_mirror(const std::string& error) {
  const std::string prefix = "offline: Network: ";
  if (!error.starts_with(prefix)) return false;
  auto end = error.find(": ", prefix.size());
  return end != std::string::npos && is_builtin_mirror_host(error.substr(prefix.size(), end - prefix.size()));
}

using nlohmann::json;

class RefreshProgramTest : public ProgramTest {
 protected:
  // The program starts in the test body, once its files are in place.
  void SetUp() override { fs::create_directories(config()); }

  void start() {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    auto r = session_->execute(R"JS(
      window.netLines = [];
      window.pageBridge.event.listen('net', (e) => window.netLines.push(e.payload));
      return true;
    )JS");
    ASSERT_TRUE(r) << r.error();
  }

  fs::path config() const { return home_.path() / ".config" / "ObrynLauncher"; }

  void write_settings(const json& settings) const {
    write_file(config() / "settings.json", settings.dump());
  }
  // A cached catalogue the program loads at start.
  void write_cache(const std::string& text, const std::string& signature) const {
    write_file(config() / "launcher.json", text);
    write_file(config() / "launcher.json.sig", signature);
  }
  std::string cached(const char* name) const {
    return fs::exists(config() / name) ? read_file(config() / name) : std::string("(none)");
  }

  void forget_net_lines() {
    auto r = session_->execute("window.netLines = []; return true;");
    ASSERT_TRUE(r) << r.error();
  }

  json refresh() {
    PageAnswer a = invoke("refresh");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }

  // The `net` lines the page has received; waits for lines still on their way, with a minute
  // as the ceiling against a hang.
  std::vector<std::string> net_lines(std::size_t at_least) {
    std::vector<std::string> lines;
    eventually(
        [&] {
          auto r = session_->execute("return window.netLines;");
          EXPECT_TRUE(r) << r.error();
          if (!r) return true;
          lines = r->get<std::vector<std::string>>();
          return lines.size() >= at_least;
        },
        std::chrono::minutes(1));
    return lines;
  }

  FixtureMirror a;  // the user's extra mirror
  FixtureMirror b;  // named only by the cached catalogue
};

TEST_F(RefreshProgramTest, FailureThenSuccessThroughTheExtraMirror) {
  const std::string text = catalogue_text("new", "2.0.0");
  // The mirror fails until it is mended.
  auto mended = std::make_shared<std::atomic<bool>>(false);
  a.server.route("/launcher.json", [mended, text](const RecordedRequest&) {
    return *mended ? Answer::ok(text) : Answer::status_only(500);
  });
  a.server.route("/launcher.json.sig", Answer::ok(sign_with_test_key(text)));
  write_settings({{"extra_mirror", a.base_url()}});
  start();
  if (HasFatalFailure()) return;
  // The page's start-up refresh meets the failing mirror first; its lines are not this
  // refresh's.
  wait_for_failed_start_refresh();
  if (HasFatalFailure()) return;
  EXPECT_EQ(invoke("get_status").value["config_loaded"], false);
  EXPECT_EQ(a.server.requests_to("/launcher.json").size(), 1u);
  forget_net_lines();
  if (HasFatalFailure()) return;

  json failed = refresh();
  EXPECT_EQ(failed["config_loaded"], false);
  const std::string host = net::mirror_host(a.base_url());
  // The extra mirror served first and answered 500: it decided, not the last built-in one.
  EXPECT_EQ(failed["last_error"], "offline: Network: " + host + ": " + a.server.url("/launcher.json") +
                                      ": status code 500 (4 other mirrors tried too)");
  EXPECT_EQ(failed["last_failure"]["kind"], "http");
  EXPECT_EQ(failed["last_failure"]["mirror"], host);
  auto lines = net_lines(10);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "try\t" + host + "\t1\t5");
  EXPECT_EQ(lines[1], "fail\t" + host + "\t" + a.server.url("/launcher.json") + ": status code 500");

  *mended = true;
  json status = refresh();
  EXPECT_EQ(status["last_error"], "");
  EXPECT_EQ(status["config_loaded"], true);
  EXPECT_EQ(status["config"]["title"], "new");
  EXPECT_EQ(status["target_version"], "2.0.0");
  EXPECT_EQ(cached("launcher.json"), text);
  EXPECT_EQ(cached("launcher.json.sig"), sign_with_test_key(text));
  EXPECT_EQ(json::parse(cached("settings.json"))["last_mirror"], a.base_url());
  // get_status now draws from the new catalogue too.
  EXPECT_EQ(invoke("get_status").value["config"]["title"], "new");
}

TEST_F(RefreshProgramTest, NoMirrorReachable) {
  start();
  if (HasFatalFailure()) return;
  // A first start with nothing installed: once the page's own refresh has failed, the footer
  // says so, with the reason on hover and a control to try again, instead of "Connecting…".
  wait_for_failed_start_refresh();
  if (HasFatalFailure()) return;
  json footer;
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute(R"JS(
      const msg = document.querySelector('#statusText .status-msg');
      return { text: document.getElementById('statusText').textContent, why: msg ? msg.title : '',
               retry: !!document.getElementById('retryNow') };
    )JS");
    footer = r ? *r : json();
    return footer.value("retry", false);
  })) << footer;
  EXPECT_EQ(footer["text"].get<std::string>().find("Connecting"), std::string::npos) << footer;
  EXPECT_TRUE(names_a_builtin_mirror(footer["why"].get<std::string>())) << footer;

  json status = refresh();
  EXPECT_EQ(status["config_loaded"], false);
  EXPECT_EQ(status["config"], nullptr);
  const std::string error = status["last_error"].get<std::string>();
  EXPECT_TRUE(names_a_builtin_mirror(error)) << error;
  EXPECT_EQ(cached("launcher.json"), "(none)");
}

TEST_F(RefreshProgramTest, SignatureFromTheNextMirrorWithItsLineFeedKept) {
  const std::string old_text = catalogue_text("old", "1.0.0", {b.base_url()});
  write_cache(old_text, sign_with_test_key(old_text));
  const std::string text = catalogue_text("new");
  const std::string signature = sign_with_test_key(text) + "\n";
  a.publish(text);
  a.signature_answer(Answer::status_only(404));
  // The page's start-up refresh is the one looked at: it is held at the signature it needs
  // from the next mirror while the test sees the catalogue the program loaded from its cache.
  Gate gate;
  b.server.route("/launcher.json.sig", gate.holding(Answer::ok(signature)));
  write_settings({{"extra_mirror", a.base_url()}});
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gate.wait_held(std::chrono::seconds(60))) << "the start-up refresh never asked";
  EXPECT_EQ(invoke("get_status").value["config"]["title"], "old");
  gate.open();

  json status;
  ASSERT_TRUE(eventually([&] {
    status = invoke("get_status").value;
    return status["config"]["title"] != "old" || status["last_error"] != "";
  })) << status;
  EXPECT_EQ(status["last_error"], "");
  EXPECT_EQ(status["config"]["title"], "new");
  EXPECT_EQ(a.fetched(), (std::vector<std::string>{"json", "sig"}));
  EXPECT_EQ(b.fetched(), (std::vector<std::string>{"sig"}));
  EXPECT_EQ(cached("launcher.json"), text);
  EXPECT_EQ(cached("launcher.json.sig"), signature);
  EXPECT_EQ(json::parse(cached("settings.json"))["last_mirror"], b.base_url());
}

TEST_F(RefreshProgramTest, RejectedCataloguesLeaveTheOldOneAndItsCache) {
  const std::string old_text = catalogue_text("old", "1.0.0", {b.base_url()});
  const std::string old_signature = sign_with_test_key(old_text);
  write_cache(old_text, old_signature);
  const std::string good = catalogue_text("new");
  b.publish(good);
  const std::string not_a_catalogue = R"({"schema": "one"})";
  a.publish(not_a_catalogue);
  write_settings({{"extra_mirror", a.base_url()}});
  start();
  if (HasFatalFailure()) return;

  // The page's start-up refresh gets the first rejected catalogue.
  wait_for_failed_start_refresh();
  if (HasFatalFailure()) return;
  json status = invoke("get_status").value;
  EXPECT_EQ(status["last_error"],
            "offline: launcher.json: invalid type: string \"one\", expected u32 at line 1 column 16");
  EXPECT_EQ(status["config"]["title"], "old");

  // Signed with another key: the footer says the signature failed, naming the mirror, in the
  // player's language; the back end's sentence only on hover.
  a.publish(good, sign_base64(make_key_pair(), good));
  status = refresh();
  EXPECT_EQ(status["last_error"],
            "offline: launcher.json signature is invalid — ignoring this mirror's data");
  EXPECT_EQ(status["config"]["title"], "old");
  const std::string host = net::mirror_host(a.base_url());
  EXPECT_EQ(status["last_failure"]["kind"], "signature");
  EXPECT_EQ(status["last_failure"]["mirror"], host);
  std::string footer;
  ASSERT_TRUE(eventually([&] {
    auto r = session_->execute("reload(); return document.getElementById('statusText').textContent;");
    footer = r && r->is_string() ? r->get<std::string>() : std::string();
    return footer.find("signature") != std::string::npos;
  })) << footer;
  EXPECT_EQ(footer, "launcher.json from " + host + " failed its signature check.");

  EXPECT_EQ(cached("launcher.json"), old_text);
  EXPECT_EQ(cached("launcher.json.sig"), old_signature);
  EXPECT_TRUE(b.fetched().empty());
}

}  // namespace
}  // namespace obryn::test
