#pragma once
// The page's `pageBridge`: command calls arrive as script messages. Answers and events go back
// as JSON text, a string argument of one fixed bridge function that parses it: nothing the
// back end sends is ever run as script, and the page reads a large answer with the JSON parser
// instead of compiling it as code.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/runtime/invocation.hpp"
#include "app/runtime/main_loop.hpp"

namespace obryn {

// The page origin the bridge answers; anything else posting to it is ignored.
inline constexpr const char* page_origin_prefix = "obryn://app/";

// The largest whole number a double holds exactly: the page's numbers stay at or below it.
inline constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;

// Which call an answer settles: the page numbers its calls from 1 at every load, and a random
// number of the load tells one load's call from another's under the same id.
struct PageCall {
  std::uint64_t load = 0;
  std::uint64_t id = 0;
};

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  // Returns false when no command has the call's name: the bridge then rejects it itself.
  using Dispatch = std::function<bool(Invocation&)>;

  // Adds the start-up script and the message handler to `manager`, which must not yet serve
  // a view. Main thread only.
  static std::shared_ptr<PageBridge> install(WebKitUserContentManager* manager,
                                             std::shared_ptr<MainLoop> loop, Dispatch dispatch);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The view built with the manager. Main thread only.
  void attach(WebKitWebView* view);

  // Main thread only. `json` is the answer, or the failure text, as page_json (app/runtime/page_json.hpp) writes it.
  // The page settles the call only when it is still the load that asked.
  void settle(PageCall to, bool ok, const std::string& json);
  // Runs the page's listeners for a JSON array of [name, payload] pairs, in order; `done`
  // runs on this thread once the page has run them (or could not: no view, a new document).
  void deliver_batch(const std::string& pairs_json, std::function<void()> done);
  // Main thread only. Runs before each answer reaches the page, so that events emitted before
  // the answer (waiting in a batch) reach the page before it.
  void before_settle(std::function<void()> flush) { before_settle_ = std::move(flush); }

  const std::shared_ptr<MainLoop>& loop() const { return loop_; }

 private:
  PageBridge(WebKitUserContentManager* manager, std::shared_ptr<MainLoop> loop, Dispatch dispatch);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void handle(const std::string& text);
  // Calls the fixed `body` in the page with `json` bound to the name `json` (and the call's
  // numbers to `load` and `id`); `done`, when given, runs once the page has run it.
  void call(const char* body, PageCall to, const std::string& json, std::function<void()> done);

  WebKitUserContentManager* manager_;
  WebKitWebView* view_ = nullptr;
  gulong handler_id_ = 0;
  std::shared_ptr<MainLoop> loop_;
  Dispatch dispatch_;
  std::function<void()> before_settle_;
};

}  // namespace obryn
