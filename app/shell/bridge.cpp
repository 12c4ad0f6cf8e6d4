#include "app/shell/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/runtime/page_json.hpp"
#include "app/shell/bridge_script.hpp"

namespace obryn {

namespace {

// Settles one page promise once; the answer travels to the loop thread, where the page lives.
class BridgeReply final : public Reply {
 public:
  BridgeReply(std::weak_ptr<PageBridge> bridge, std::shared_ptr<MainLoop> loop, PageCall call)
      : bridge_(std::move(bridge)), loop_(std::move(loop)), call_(call) {}

  // Written here, on the thread that answers, so that a large answer costs the loop nothing.
  void resolve(const nlohmann::json& answer) override { send(true, page_json(answer)); }
  void reject(const Failure& failure) override { send(false, page_json(failure.page_value())); }

 private:
  void send(bool ok, std::string value) {
    if (settled_.exchange(true)) return;
    loop_->post([bridge = bridge_, call = call_, ok, value = std::move(value)] {
      if (auto b = bridge.lock()) b->settle(call, ok, value);
    });
  }

  std::weak_ptr<PageBridge> bridge_;
  std::shared_ptr<MainLoop> loop_;
  PageCall call_;
  std::atomic<bool> settled_{false};
};

// The value of a JSON text; a discarded value when the text is not JSON.
nlohmann::json read_json(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

// The number on `message` up to its next line feed, which it then passes; nothing when the line
// is not a plain decimal number the page can have sent.
std::optional<std::uint64_t> take_number_line(std::string_view& message) {
  const std::size_t end = message.find('\n');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::uint64_t number = 0;
  const auto [stop, error] = std::from_chars(message.data(), message.data() + end, number);
  // Numbers travel back as doubles: only those a double holds exactly are the page's.
  if (error != std::errc() || stop != message.data() + end || number > kExactInDouble) return std::nullopt;
  message.remove_prefix(end + 1);
  return number;
}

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

  // The bridge script's message: the page's load number, the call's id, its name as JSON text
  // and its arguments as JSON text, one line each (JSON text holds no line feed). Without the
  // numbers nothing can be answered: the message is not the script's.
  std::string_view message(text);
  const auto load = take_number_line(message);
  const auto call_id = load ? take_number_line(message) : std::nullopt;
  if (!call_id) return;
  auto reply = std::make_shared<BridgeReply>(weak_from_this(), loop_, PageCall{*load, *call_id});
  std::size_t args_at = message.find('\n');
  if (args_at == std::string_view::npos) args_at = message.size();
  const nlohmann::json name = read_json(message.substr(0, args_at));
  if (!name.is_string()) {
    reply->reject("invalid command name");
    return;
  }
  nlohmann::json args = read_json(message.substr(std::min(args_at + 1, message.size())));
  if (args.is_discarded()) {
    reply->reject("invalid arguments: not valid JSON text");
    return;
  }
  Invocation call;
  call.name = name.get<std::string>();
  call.args = std::move(args);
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

namespace {

// The only script the bridge runs in the page: fixed calls whose data arrives as arguments.
constexpr const char* kResolve = "__obryn_bridge.settle(load, id, true, json)";
constexpr const char* kReject = "__obryn_bridge.settle(load, id, false, json)";
constexpr const char* kDeliver = "__obryn_bridge.deliverAll(json)";

}  // namespace

void PageBridge::call(const char* body, PageCall to, const std::string& json,
                      std::function<void()> done) {
  if (!view_) {
    if (done) done();
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // Both numbers are within the doubles' exact range (checked as the call came in).
  g_variant_builder_add(&builder, "{sv}", "load", g_variant_new_double(static_cast<double>(to.load)));
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(to.id)));
  // page_json writes ASCII only: always a valid GVariant string.
  g_variant_builder_add(&builder, "{sv}", "json", g_variant_new_string(json.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  GAsyncReadyCallback finished = nullptr;
  gpointer data = nullptr;
  if (done) {
    finished = +[](GObject* view, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
      GError* error = nullptr;
      JSCValue* value =
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
      if (value) g_object_unref(value);
      if (error) g_error_free(error);
      (*fn)();
    };
    data = new std::function<void()>(std::move(done));
  }
  webkit_web_view_call_async_javascript_function(view_, body, -1, arguments, nullptr, nullptr,
                                                 nullptr, finished, data);
  g_variant_unref(arguments);
}

void PageBridge::settle(PageCall to, bool ok, const std::string& json) {
  if (before_settle_) before_settle_();
  call(ok ? kResolve : kReject, to, json, nullptr);
}

void PageBridge::deliver_batch(const std::string& pairs_json, std::function<void()> done) {
  // Its end is what lets the next batch go.
  call(kDeliver, {}, pairs_json, std::move(done));
}

}  // namespace obryn
