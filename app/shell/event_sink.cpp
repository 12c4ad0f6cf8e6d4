#include "app/shell/event_sink.hpp"

#include "app/runtime/page_json.hpp"
#include "app/shell/bridge.hpp"

namespace obryn {

void PageEventSink::attach(std::weak_ptr<PageBridge> bridge) {
  shared_->bridge.set(bridge);
  // A command's answer must not overtake the events its work emitted before it (a page that
  // drew the answer would have it overdrawn by an older event): they go first. Answers come
  // only from the page's own calls, so this adds no backlog of its own.
  if (auto b = bridge.lock()) b->before_settle([weak = std::weak_ptr<Shared>(shared_)] {
      if (auto shared = weak.lock()) deliver_waiting(shared);
    });
}

void PageEventSink::deliver_waiting(const std::shared_ptr<Shared>& shared) {
  std::optional<std::string> batch = shared->batch.take_waiting();
  if (!batch) return;
  if (auto b = shared->bridge.copy().lock()) b->deliver_batch(*batch, [] {});
}

void PageEventSink::emit(const std::string& name, const nlohmann::json& payload) {
  // Serialised on the caller's thread; the loop thread only joins and runs the script.
  if (shared_->batch.add(name, payload)) {
    shared_->loop->post([shared = shared_] { deliver_next(shared); });
  }
}

void PageEventSink::emit_ordered(const std::string& name, const nlohmann::ordered_json& payload) {
  if (shared_->batch.add_json(name, page_json(payload))) {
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
