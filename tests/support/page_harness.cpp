/*
 * Drives a page in the program under test through WebDriver: start launches the program with a
 * private home and waits for the page, and every later call goes through that one session. control
 * calls the page's harness bridge to script answers, failures, pushed events and recorded calls;
 * run and wait_until execute scripts; find, click, type and press send input; resize and
 * screenshot work on the window. Failures are recorded in the current test and the call returns an
 * empty or null result, so a test goes on and reports each of them.
 */
#include "tests/support/page_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace obryn::test {

namespace {

// The key under which the element command's reply carries the element's id.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// One element as ElementInfo sees it; `e` is the element or null.
constexpr const char* describe_js = R"JS(
  const describe = (e) => {
    if (!e) return { exists: false };
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    const visible = e.getClientRects().length > 0 && r.width > 0 && r.height > 0 &&
      style.visibility !== 'hidden' && style.display !== 'none';
    return { exists: true, visible: visible, text: e.textContent,
             box: { x: r.x, y: r.y, width: r.width, height: r.height } };
  };
)JS";

// Anything but an object, such as the null of a failed script, gives a missing element; absent
// fields keep their defaults.
ElementInfo info_from(const nlohmann::json& j) {
  ElementInfo info;
  if (!j.is_object()) return info;
  info.exists = j.value("exists", false);
  info.visible = j.value("visible", false);
  info.text = j.value("text", "");
  if (auto b = j.find("box"); b != j.end() && b->is_object())
    info.box = {b->value("x", 0.0), b->value("y", 0.0), b->value("width", 0.0), b->value("height", 0.0)};
  return info;
}

}  // namespace

std::expected<std::unique_ptr<PageHarness>, std::string> PageHarness::start(PageHarnessOptions options) {
  std::unique_ptr<PageHarness> h(new PageHarness());
  h->options_ = std::move(options);
  const auto& home = h->home_.path();
  WebDriverOptions wd;
  wd.program = h->options_.program;
  // The window size goes as --size=WxH, e.g. --size=1280x800 for width 1280 and height 800.
  wd.args = {"--automation", "--size=" + std::to_string(h->options_.width) + "x" +
                                 std::to_string(h->options_.height)};
  wd.env = private_home_env(home);
  // The caller's variables are applied after the private home's, so they override any of the same
  // name.
  for (const auto& [k, v] : h->options_.env) wd.env[k] = v;
  wd.log = home / "harness.log";
  auto session = WebDriverSession::start(wd);
  // The program's log is appended to the error, so a failed start shows its output.
  if (!session) return std::unexpected(session.error() + "\n" + h->log_text());
  h->session_ = std::move(*session);
  if (auto page = h->session_->wait_for_page(); !page)
    return std::unexpected(page.error() + "\n" + h->log_text());
  return h;
}

// Ends the WebDriver session in the body, before any member such as the temporary home is
// destroyed.
PageHarness::~PageHarness() { session_.reset(); }

std::string PageHarness::log_text() const {
  std::error_code ec;
  const auto log = home_ / "harness.log";
  return std::filesystem::exists(log, ec) ? read_file(log) : std::string();
}

nlohmann::json PageHarness::control(const std::string& op, const nlohmann::json& args) {
  // The driver passes a callback as the last argument; undefined becomes null so the result always
  // carries ok and value.
  auto r = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.pageBridge.core.invoke('harness.' + arguments[0], arguments[1]).then(
      (v) => done({ ok: true, value: v === undefined ? null : v }),
      (e) => done({ ok: false, value: String(e) }));
  )JS",
                                   {op, args});
  // A driver error and a rejected bridge call are both recorded as failures and give null.
  if (!r) {
    ADD_FAILURE() << "harness " << op << ": " << r.error();
    return nullptr;
  }
  if (!r->value("ok", false)) {
    ADD_FAILURE() << "harness " << op << " refused: " << r->value("value", nlohmann::json()).dump();
    return nullptr;
  }
  return r->value("value", nlohmann::json());
}

void PageHarness::set_answer(const std::string& cmd, const nlohmann::json& value, AnswerTiming timing) {
  control("set_answer", {{"cmd", cmd}, {"value", value}, {"delay", timing.delay_ms}, {"hold", timing.hold}});
}

void PageHarness::set_failure(const std::string& cmd, const std::string& text, AnswerTiming timing) {
  control("set_failure", {{"cmd", cmd}, {"text", text}, {"delay", timing.delay_ms}, {"hold", timing.hold}});
}

void PageHarness::set_failure(const std::string& cmd, const std::string& kind, const nlohmann::json& facts,
                              const std::string& text, AnswerTiming timing) {
  control("set_failure", {{"cmd", cmd}, {"kind", kind}, {"facts", facts}, {"text", text},
                          {"delay", timing.delay_ms}, {"hold", timing.hold}});
}

void PageHarness::clear_answer(const std::string& cmd) { control("clear_answer", {{"cmd", cmd}}); }

int PageHarness::release(const std::string& cmd) {
  auto n = control("release", {{"cmd", cmd}});
  // 0 when the bridge answers with anything but a number, including after a failure.
  return n.is_number() ? n.get<int>() : 0;
}

bool PageHarness::settle(std::uint64_t seq, const nlohmann::json& value) {
  // True only when the bridge answers exactly true.
  return control("settle", {{"seq", seq}, {"ok", true}, {"value", value}}) == true;
}

bool PageHarness::settle_failure(std::uint64_t seq, const std::string& text) {
  return control("settle", {{"seq", seq}, {"ok", false}, {"text", text}}) == true;
}

void PageHarness::push(const std::string& event, const nlohmann::json& payload) {
  control("push", {{"event", event}, {"payload", payload}});
}

void PageHarness::push_all(const std::string& event, const nlohmann::json& payloads) {
  control("push_all", {{"event", event}, {"payloads", payloads}});
}

nlohmann::json PageHarness::calls(const std::string& cmd) {
  // An empty cmd sends an empty object instead of a cmd filter.
  auto list = control("calls", cmd.empty() ? nlohmann::json::object() : nlohmann::json{{"cmd", cmd}});
  // A non-array answer, such as the null of a failed call, reads as no calls.
  return list.is_array() ? list : nlohmann::json::array();
}

void PageHarness::clear_calls() { control("clear_calls", nlohmann::json::object()); }
void PageHarness::reset() { control("reset", nlohmann::json::object()); }

void PageHarness::reload() {
  // Waits for the page even when the refresh failed, so both errors are recorded.
  if (auto r = session_->command("POST", "/refresh"); !r) ADD_FAILURE() << "reload: " << r.error();
  if (auto page = session_->wait_for_page(); !page) ADD_FAILURE() << page.error();
}

nlohmann::json PageHarness::run(const std::string& body, nlohmann::json args) {
  auto r = session_->execute(body, std::move(args));
  if (!r) {
    // The failing script's text is added to the failure.
    ADD_FAILURE() << "script failed: " << r.error() << "\n" << body;
    return nullptr;
  }
  return *r;
}

bool PageHarness::wait_until(const std::string& body, int timeout_ms, nlohmann::json args) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto r = session_->execute(body, args);
    if (r && *r == true) return true;
    // The deadline is checked after each try, so even a timeout of 0 runs the script once; 100 ms
    // allows about five tries 25 ms apart.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

ElementInfo PageHarness::element(const std::string& css) {
  // describe_js is prepended so describe exists in the same script; a selector with no match gives
  // exists false.
  return info_from(run(std::string(describe_js) + "return describe(document.querySelector(arguments[0]));",
                       {css}));
}

std::vector<ElementInfo> PageHarness::elements(const std::string& css) {
  auto list = run(std::string(describe_js) +
                      "return Array.from(document.querySelectorAll(arguments[0])).map(describe);",
                  {css});
  std::vector<ElementInfo> out;
  if (list.is_array())
    for (const auto& j : list) out.push_back(info_from(j));
  return out;
}

namespace {
// The page redraws a region by replacing its nodes, and it may do so between the driver's lookup
// of an element and its use (or inside the lookup itself, where WebKit's driver answers "stale
// element"). That is a race of the test's two calls, not a fault of the page: look it up again.
constexpr int kStaleTries = 5;
// Matched by substring in the driver's error text.
bool is_stale(const std::string& error) { return error.find("stale element") != std::string::npos; }
}  // namespace

// Up to kStaleTries lookups; any other error, the last stale one or a reply without the element
// key is recorded and gives an empty id.
std::string PageHarness::find(const std::string& css) {
  for (int attempt = 1;; ++attempt) {
    auto r = session_->command("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (!r && is_stale(r.error()) && attempt < kStaleTries) continue;
    if (!r || !r->is_object() || !r->contains(element_key)) {
      ADD_FAILURE() << "no element " << css << (r ? "" : ": " + r.error());
      return {};
    }
    return (*r)[element_key].get<std::string>();
  }
}

void PageHarness::click(const std::string& css) {
  for (int attempt = 1;; ++attempt) {
    // Looked up afresh on each try, because a stale id cannot be reused.
    const std::string id = find(css);
    // find already recorded the failure.
    if (id.empty()) return;
    auto r = session_->command("POST", "/element/" + id + "/click");
    if (!r && is_stale(r.error()) && attempt < kStaleTries) continue;
    if (!r) ADD_FAILURE() << "click " << css << ": " << r.error();
    return;
  }
}

// No stale retry here: a stale element fails the typing at once.
void PageHarness::type(const std::string& css, const std::string& text) {
  const std::string id = find(css);
  if (id.empty()) return;
  if (auto r = session_->command("POST", "/element/" + id + "/value", {{"text", text}}); !r)
    ADD_FAILURE() << "type into " << css << ": " << r.error();
}

void PageHarness::press(const std::vector<std::string>& keys) {
  nlohmann::json actions = nlohmann::json::array();
  // Each key is pressed and released before the next, all in one keyboard input source.
  for (const auto& k : keys) {
    actions.push_back({{"type", "keyDown"}, {"value", k}});
    actions.push_back({{"type", "keyUp"}, {"value", k}});
  }
  nlohmann::json body = {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}};
  // Sends all actions at once; the DELETE after it releases any input state, and its result is not
  // checked.
  if (auto r = session_->command("POST", "/actions", body); !r) ADD_FAILURE() << "keys: " << r.error();
  (void)session_->command("DELETE", "/actions");
}

void PageHarness::resize(int width, int height) {
  // The window's outer frame may differ from the viewport by decorations: set it, measure the
  // difference, and set it again. Each measure waits until the window took the size it was
  // given (the viewport is the wanted one or no longer the one before), however long a busy
  // machine takes; the ceiling only ends a wait for a size that never changes.
  int w = width, h = height;
  // The viewport before the first resize is what the wait compares against.
  auto inner = run("return [window.innerWidth, window.innerHeight];");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!inner.is_array() || inner.size() != 2) return;
    if (auto r = session_->command("POST", "/window/rect", {{"width", w}, {"height", h}}); !r) {
      ADD_FAILURE() << "resize: " << r.error();
      return;
    }
    (void)wait_until(R"JS(
      const [width, height, before_width, before_height] = arguments;
      return (window.innerWidth === width && window.innerHeight === height) ||
        window.innerWidth !== before_width || window.innerHeight !== before_height;
    )JS",
                     30000, {width, height, inner[0], inner[1]});
    inner = run("return [window.innerWidth, window.innerHeight];");
    // On success waits for a paint before returning.
    if (inner == nlohmann::json{width, height}) return settle_paint();
    if (!inner.is_array() || inner.size() != 2) return;
    // The gap is added to the next request: wanting 800x600, a window set to 800x600 that shows
    // 800x563 is next set to 800x637.
    w += width - inner[0].get<int>();
    h += height - inner[1].get<int>();
  }
  // Reached when three rounds did not give the wanted viewport.
  ADD_FAILURE() << "viewport is " << inner.dump() << ", wanted " << width << "x" << height;
}

void PageHarness::settle_paint() {
  // Two animation frames: the first runs before the next paint, the second after it.
  auto r = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));
  )JS");
  // A failed wait is recorded but does not stop the caller.
  if (!r) ADD_FAILURE() << "waiting for a paint: " << r.error();
}

std::filesystem::path PageHarness::screenshot(const std::string& name) {
  // Waits for a paint first so the image shows the latest layout.
  settle_paint();
  auto size = run("return [window.innerWidth, window.innerHeight];");
  // The viewport size goes into the file name: name "menu" at 800x600 gives menu-800x600.png.
  std::string suffix = size.is_array() && size.size() == 2
                           ? std::to_string(size[0].get<int>()) + "x" + std::to_string(size[1].get<int>())
                           : "unknown";
  auto png = session_->screenshot();
  if (!png) {
    ADD_FAILURE() << "screenshot " << name << ": " << png.error();
    // Returns an empty path when the driver gives no image.
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(options_.screenshots, ec);
  const auto path = options_.screenshots / (name + "-" + suffix + ".png");
  write_file(path, *png);
  return path;
}

}  // namespace obryn::test
