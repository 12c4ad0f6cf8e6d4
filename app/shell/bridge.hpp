#pragma once
// The page's `pageBridge`: command calls arrive as script messages and are answered by
// evaluating script in the page; events are delivered the same way.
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

// A JSON value as a script literal: ASCII only, so U+2028/U+2029 and invalid UTF-8 cannot
// break out of the generated code.
std::string js_literal(const nlohmann::json& value);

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

  // Main thread only. `value` is a script literal from js_literal.
  void settle(std::uint64_t id, bool ok, const std::string& value);
  // Runs the page's listeners for a script array of [name, payload] pairs, in order; `done`
  // runs on this thread once the page has run them (or could not: no view, a new document).
  void deliver_batch(const std::string& pairs_literal, std::function<void()> done);
  // Main thread only. Runs before each answer reaches the page, so that events emitted before
  // the answer (waiting in a batch) reach the page before it.
  void before_settle(std::function<void()> flush) { before_settle_ = std::move(flush); }

  const std::shared_ptr<MainLoop>& loop() const { return loop_; }

 private:
  PageBridge(WebKitUserContentManager* manager, std::shared_ptr<MainLoop> loop, Dispatch dispatch);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void handle(const std::string& text);
  void run(const std::string& code);

  WebKitUserContentManager* manager_;
  WebKitWebView* view_ = nullptr;
  gulong handler_id_ = 0;
  std::shared_ptr<MainLoop> loop_;
  Dispatch dispatch_;
  std::function<void()> before_settle_;
};

}  // namespace obryn
