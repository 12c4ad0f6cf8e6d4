#include "app/shell/event_sink.hpp"

#include "app/shell/bridge.hpp"

namespace obryn {

void PageEventSink::emit(const std::string& name, const nlohmann::json& payload) {
  // Serialise on the caller's thread; the loop thread only runs the script.
  loop_->post([bridge = bridge_.copy(), name = js_literal(name), payload = js_literal(payload)] {
    if (auto b = bridge.lock()) b->deliver(name, payload);
  });
}

}  // namespace obryn
