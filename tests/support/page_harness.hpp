#pragma once
// Screen tests of the page: the test-only page harness (the embedded page with a scripted fake
// back end) started through WebKitWebDriver, with helpers to script the fake, drive the page
// and look at it. Failures of the helpers are reported to GoogleTest where they happen, so a
// test reads as a list of steps.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver.hpp"

namespace obryn::test {

struct PageHarnessOptions {
  std::string program;                // absolute path of the harness program
  int width = 1120;                   // inner window size at start
  int height = 700;
  std::filesystem::path screenshots;  // folder for screenshot(); created on demand
  std::map<std::string, std::string> env;  // added to the harness's environment
};

// Fixture answer options: the answer arrives after `delay_ms`, or, with `hold`, only when
// the test calls release() for the command.
struct AnswerTiming {
  int delay_ms = 0;
  bool hold = false;
};

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
};

struct ElementInfo {
  bool exists = false;
  bool visible = false;  // rendered with a size, not hidden by style
  std::string text;      // textContent
  Box box;               // bounding box in CSS pixels of the viewport
};

class PageHarness {
 public:
  // Starts WebKitWebDriver and a session on the harness, and waits for the page.
  static std::expected<std::unique_ptr<PageHarness>, std::string> start(PageHarnessOptions options);
  ~PageHarness();

  // The fake back end. Commands without a fixture answer null.
  void set_answer(const std::string& cmd, const nlohmann::json& value, AnswerTiming timing = {});
  void set_failure(const std::string& cmd, const std::string& text, AnswerTiming timing = {});
  // A failure as the back end sends it: what happened (`kind`, `facts`) and its own `text`.
  void set_failure(const std::string& cmd, const std::string& kind, const nlohmann::json& facts,
                   const std::string& text, AnswerTiming timing = {});
  void clear_answer(const std::string& cmd);
  // Settles the held calls of `cmd` with its fixture as it is now; answers how many.
  int release(const std::string& cmd);
  // Settles one held call (its `seq` in calls()) with `value`, or fails it with `text`;
  // answers whether that call was held.
  bool settle(std::uint64_t seq, const nlohmann::json& value);
  bool settle_failure(std::uint64_t seq, const std::string& text);
  // Delivers an event to the page's listeners as the back end does.
  void push(const std::string& event, const nlohmann::json& payload);
  // Delivers many events of one name at once, as a burst from the back end.
  void push_all(const std::string& event, const nlohmann::json& payloads);
  // The page's calls in order, each {seq, cmd, args}; only those of `cmd` when given.
  nlohmann::json calls(const std::string& cmd = "");
  void clear_calls();
  // Drops every fixture, the call log and held calls.
  void reset();

  // Loads the page again (fixtures and the call log stay) and waits until it is there.
  void reload();
  // Runs a function body in the page with `args` as arguments; answers its return value.
  nlohmann::json run(const std::string& body, nlohmann::json args = nlohmann::json::array());
  // Runs the body until it returns true; false after the time is up. The default is only a
  // ceiling against a hang, long enough for a busy machine.
  bool wait_until(const std::string& body, int timeout_ms = 60000,
                  nlohmann::json args = nlohmann::json::array());

  ElementInfo element(const std::string& css);
  std::vector<ElementInfo> elements(const std::string& css);
  void click(const std::string& css);
  // Types into the element: characters, or WebDriver key codes such as "\xee\x80\x87" (Enter).
  void type(const std::string& css, const std::string& text);
  // Presses and releases the keys in turn on the focused element (key actions).
  void press(const std::vector<std::string>& keys);

  // Sets the window's inner size (CSS pixels of the viewport) and waits until the page sees it.
  void resize(int width, int height);
  // Writes the view as "<name>-<width>x<height>.png" into the screenshot folder; answers its path.
  std::filesystem::path screenshot(const std::string& name);
  // Returns once the page has painted what it shows now.
  void settle_paint();

  WebDriverSession& session() { return *session_; }
  // The harness's and driver's output, for failure messages.
  std::string log_text() const;

 private:
  PageHarness() = default;
  nlohmann::json control(const std::string& op, const nlohmann::json& args);
  std::string find(const std::string& css);

  PageHarnessOptions options_;
  TempDir home_;
  std::unique_ptr<WebDriverSession> session_;
};

}  // namespace obryn::test
