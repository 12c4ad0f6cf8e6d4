#pragma once
#include <memory>

#include "app/runtime/event_sink.hpp"
#include "app/runtime/main_loop.hpp"
#include "core/util/guarded.hpp"

namespace obryn {

class PageBridge;

// Delivers events to the page's listeners. Events emitted before a page is attached, or
// after it is gone, are dropped: listeners come and go with the page.
class PageEventSink final : public EventSink {
 public:
  explicit PageEventSink(std::shared_ptr<MainLoop> loop) : loop_(std::move(loop)) {}
  void attach(std::weak_ptr<PageBridge> bridge) { bridge_.set(std::move(bridge)); }
  void emit(const std::string& name, const nlohmann::json& payload) override;
  void emit_ordered(const std::string& name, const nlohmann::ordered_json& payload) override;

 private:
  std::shared_ptr<MainLoop> loop_;
  Guarded<std::weak_ptr<PageBridge>> bridge_;
};

}  // namespace obryn
