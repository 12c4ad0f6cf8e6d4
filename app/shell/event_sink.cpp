#include "app/shell/event_sink.hpp"

#include "app/shell/bridge.hpp"

namespace obryn {

void PageEventSink::emit(const std::string& name, const nlohmann::json& payload) {
  // Serialised on the caller's thread; the loop thread only joins and runs the script.
  if (shared_->batch.add(name, payload)) {
    shared_->loop->post([shared = shared_] { deliver_next(shared); });
  }
}

void PageEventSink::emit_ordered(const std::string& name, const nlohmann::ordered_json& payload) {
  // Written like js_literal does (ASCII only, invalid UTF-8 replaced), keys as declared.
  std::string literal = payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  if (shared_->batch.add_literal(name, std::move(literal))) {
    shared_->loop->post([shared = shared_] { deliver_next(shared); });
  }
}

void PageEventSink::deliver_next(const std::shared_ptr<Shared>& shared) {
  std::optional<std::string> batch = shared->batch.take();
  if (!batch) return;
  auto done = [shared] {
    if (shared->batch.taken()) shared->loop->post([shared] { deliver_next(shared); });
  };
  if (auto b = shared->bridge.copy().lock()) b->deliver_batch(*batch, std::move(done));
  else done();
}

}  // namespace obryn
