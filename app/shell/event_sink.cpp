#include "app/shell/event_sink.hpp"

#include "app/shell/bridge.hpp"

namespace obryn {

void PageEventSink::emit(const std::string& name, const nlohmann::json& payload) {
  // Serialise on the caller's thread; the loop thread only runs the script.
  loop_->post([bridge = bridge_.copy(), name = js_literal(name), payload = js_literal(payload)] {
    if (auto b = bridge.lock()) b->deliver(name, payload);
  });
}

void PageEventSink::emit_ordered(const std::string& name, const nlohmann::ordered_json& payload) {
  // Written like js_literal does (ASCII only, invalid UTF-8 replaced), keys as declared.
  std::string literal = payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  loop_->post([bridge = bridge_.copy(), name = js_literal(name), payload = std::move(literal)] {
    if (auto b = bridge.lock()) b->deliver(name, payload);
  });
}

}  // namespace obryn
