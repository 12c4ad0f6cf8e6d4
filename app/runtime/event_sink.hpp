#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace obryn {

// Pushes a named event with a JSON payload to every listener of the page.
// Thread-safe and fire-and-forget: the GTK sink hands the work to the main loop.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
};

}  // namespace obryn
