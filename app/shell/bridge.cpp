#include "app/shell/bridge.hpp"

#include <atomic>
#include <cstring>

#include "app/shell/bridge_script.hpp"

namespace obryn {

std::string js_literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

namespace {

// Settles one page promise once; the answer travels to the loop thread, where the page lives.
class BridgeReply final : public Reply {
 public:
  BridgeReply(std::weak_ptr<PageBridge> bridge, std::shared_ptr<MainLoop> loop, std::uint64_t id)
      : bridge_(std::move(bridge)), loop_(std::move(loop)), id_(id) {}

  void resolve(const nlohmann::json& answer) override { send(true, js_literal(answer)); }
  void reject(const std::string& text) override { send(false, js_literal(text)); }

 private:
  void send(bool ok, std::string value) {
    if (settled_.exchange(true)) return;
    loop_->post([bridge = bridge_, id = id_, ok, value = std::move(value)] {
      if (auto b = bridge.lock()) b->settle(id, ok, value);
    });
  }

  std::weak_ptr<PageBridge> bridge_;
  std::shared_ptr<MainLoop> loop_;
  std::uint64_t id_;
  std::atomic<bool> settled_{false};
};

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* manager, std::shared_ptr<MainLoop> loop,
                       Dispatch dispatch)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
      loop_(std::move(loop)),
      dispatch_(std::move(dispatch)) {}

std::shared_ptr<PageBridge> PageBridge::install(WebKitUserContentManager* manager,
                                                std::shared_ptr<MainLoop> loop,
                                                Dispatch dispatch) {
  std::shared_ptr<PageBridge> bridge(new PageBridge(manager, std::move(loop), std::move(dispatch)));
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(manager, bridge_channel);
  std::string signal = std::string("script-message-received::") + bridge_channel;
  bridge->handler_id_ =
      g_signal_connect(manager, signal.c_str(), G_CALLBACK(&PageBridge::on_message), bridge.get());
  return bridge;
}

PageBridge::~PageBridge() {
  if (handler_id_) g_signal_handler_disconnect(manager_, handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, bridge_channel);
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_object_unref(manager_);
}

void PageBridge::attach(WebKitWebView* view) {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = view;
  // The view belongs to its window; the bridge only follows it.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void PageBridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  static_cast<PageBridge*>(self)->handle(message);
}

void PageBridge::handle(const std::string& text) {
  // Only the page itself may call commands; a document from anywhere else never gets an answer.
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || std::strncmp(uri, page_origin_prefix, std::strlen(page_origin_prefix)) != 0) return;

  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return;
  const std::uint64_t call_id = id->get<std::uint64_t>();
  auto cmd = message.find("cmd");
  auto reply = std::make_shared<BridgeReply>(weak_from_this(), loop_, call_id);
  if (cmd == message.end() || !cmd->is_string()) {
    reply->reject("invalid command name");
    return;
  }
  Invocation call;
  call.name = cmd->get<std::string>();
  auto args = message.find("args");
  if (args != message.end()) call.args = std::move(*args);
  call.reply = reply;
  bool known = false;
  try {
    known = dispatch_ && dispatch_(call);
  } catch (const std::exception& e) {
    // Commands answer through their reply; an escaped exception still settles the call.
    reply->reject(e.what());
    return;
  }
  if (!known) reply->reject("unknown command " + call.name);
}

void PageBridge::run(const std::string& code) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, code.data(), static_cast<gssize>(code.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageBridge::settle(std::uint64_t id, bool ok, const std::string& value) {
  if (before_settle_) before_settle_();
  run("__obryn_bridge.settle(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + value +
      ");");
}

void PageBridge::deliver_batch(const std::string& pairs_literal, std::function<void()> done) {
  if (!view_) {
    done();
    return;
  }
  // The script's answer is not wanted; its end is what lets the next batch go.
  const std::string code = "__obryn_bridge.deliverAll(" + pairs_literal + ");0";
  webkit_web_view_evaluate_javascript(
      view_, code.data(), static_cast<gssize>(code.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*fn)();
      },
      new std::function<void()>(std::move(done)));
}

}  // namespace obryn
