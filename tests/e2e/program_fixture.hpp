#pragma once
// The built program, started by WebKitWebDriver with "--automation" in a fresh home folder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace obryn::test {

// What a pageBridge call settled with, as the page saw it.
struct PageAnswer {
  bool ok = false;
  std::string type;  // typeof what the promise settled with (a rejection is an "object")
  nlohmann::json value;  // the answer; for a rejection, the back end's own text
  nlohmann::json failure;  // a rejection whole: {kind, text, ...facts}
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& home = home_.path();
    WebDriverOptions options;
    options.program = OBRYN_PROGRAM_PATH;
    options.args = {"--automation"};
    options.env = private_home_env(home);
    for (const auto& [name, value] : extra_env_) options.env[name] = value;
    options.log = home / "program.log";
    prepare(options);
    auto started = WebDriverSession::start(options);
    ASSERT_TRUE(started) << started.error() << "\n" << log_text();
    session_ = std::move(*started);
    auto page = session_->wait_for_page();
    ASSERT_TRUE(page) << page.error() << "\n" << log_text();
  }

  // Runs before the program starts: a test may lay out the home folder and add to the options.
  virtual void prepare(WebDriverOptions&) {}

  void TearDown() override {
    session_.reset();
    if (HasFailure()) std::cerr << "--- program.log\n" << log_text() << "---\n";
  }

  std::string log_text() const {
    std::error_code ec;
    return std::filesystem::exists(home_ / "program.log", ec) ? read_file(home_ / "program.log")
                                                              : std::string();
  }

  // Calls a command the way the page does and reports how its promise settled.
  PageAnswer invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.pageBridge.core.invoke(arguments[0], arguments[1]).then(
        (v) => done({ ok: true, type: typeof v, value: v === undefined ? null : v }),
        (e) => done({ ok: false, type: typeof e, failure: e,
                      value: e && typeof e.text === 'string' ? e.text : String(e) }));
    )JS",
                                      {cmd, args});
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    return {r->value("ok", false), r->value("type", ""), r->value("value", nlohmann::json()),
            r->value("failure", nlohmann::json())};
  }

  // Keeps every `update_done` payload in `window.done`, in the order they came.
  void collect_update_done() {
    auto r = session_->execute(R"JS(
      window.done = [];
      window.pageBridge.event.listen('update_done', (e) => window.done.push(e.payload));
      return true;
    )JS");
    ASSERT_TRUE(r) << r.error();
  }

  // Clicks the first element the CSS selector finds, as a player would.
  void click(const std::string& css) {
    auto found = session_->command("POST", "/element", {{"using", "css selector"}, {"value", css}});
    ASSERT_TRUE(found) << found.error();
    const std::string id = found->begin().value().get<std::string>();
    auto clicked = session_->command("POST", "/element/" + id + "/click", nlohmann::json::object());
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // Polls until `ready` holds; false when `limit` passed first.
  static bool eventually(const std::function<bool()>& ready,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return test::eventually(ready, limit);
  }

  // The page refreshes the catalogue as soon as it loads, alongside whatever a test does. A
  // refresh that fails leaves its reason in the status record, so a test whose start-up refresh
  // cannot succeed waits for that reason before it counts requests or refreshes itself.
  void wait_for_failed_start_refresh() {
    std::string error;
    const bool failed = eventually([&] {
      PageAnswer status = invoke("get_status");
      error = status.ok ? status.value.value("last_error", std::string()) : std::string();
      return !error.empty();
    });
    ASSERT_TRUE(failed) << "the page's start-up refresh did not end";
  }

  TempDir home_;
  // Added to the program's environment; set before SetUp runs.
  std::map<std::string, std::string> extra_env_;
  std::unique_ptr<WebDriverSession> session_;
};

}  // namespace obryn::test
