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
  // For payloads with a declared key order (the plain `emit` writes keys in byte order).
  // Sinks that do not carry the order on get the same value with its keys sorted.
  virtual void emit_ordered(const std::string& name, const nlohmann::ordered_json& payload) {
    emit(name, nlohmann::json::parse(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
};

}  // namespace obryn
