#pragma once
#include <memory>

#include "app/runtime/event_batch.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/main_loop.hpp"
#include "core/util/guarded.hpp"

namespace obryn {

class PageBridge;

// Delivers events to the page's listeners. Events emitted before a page is attached, or
// after it is gone, are dropped: listeners come and go with the page.
//
// One batch at a time: events that come while the page has not finished the last batch wait
// in one bounded batch (app/runtime/event_batch.hpp), handed over as one JSON text once the
// page is done, so a busy page never leaves a backlog of calls behind it.
class PageEventSink final : public EventSink {
 public:
  PageEventSink(std::shared_ptr<MainLoop> loop, EventKindRule kind_of, EventBatchLimits limits = {})
      : shared_(std::make_shared<Shared>(std::move(loop), kind_of, limits)) {}
  // Main thread only.
  void attach(std::weak_ptr<PageBridge> bridge);
  void emit(const std::string& name, const nlohmann::json& payload) override;
  void emit_ordered(const std::string& name, const nlohmann::ordered_json& payload) override;

  // How many queued events were dropped or replaced by newer ones.
  std::size_t dropped() const { return shared_->batch.dropped(); }

 private:
  // Outlives the sink while a batch is on its way.
  struct Shared {
    Shared(std::shared_ptr<MainLoop> l, EventKindRule kind_of, EventBatchLimits limits)
        : loop(std::move(l)), batch(kind_of, limits) {}
    std::shared_ptr<MainLoop> loop;
    Guarded<std::weak_ptr<PageBridge>> bridge;
    EventBatch batch;
  };
  static void deliver_next(const std::shared_ptr<Shared>& shared);
  static void deliver_waiting(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace obryn
