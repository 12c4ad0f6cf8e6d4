/*
 * Keeps the bounded event queue behind one lock. `add` and `add_json` ask the kind rule for a
 * kind, then `put` queues the written text, evicting as the bounds require. `take` writes the
 * whole queue out as one array, and `taken` keeps `busy` set only while more is queued. That flag
 * keeps more than one delivery from being arranged at a time.
 */
#include "app/runtime/event_batch.hpp"

#include "app/runtime/page_json.hpp"

#include <algorithm>
#include <utility>

namespace obryn {

namespace {

// A kind as the page reads it: its parts between the line feeds its kind rule joined them with.
nlohmann::json parts_of(const std::string& kind) {
  nlohmann::json parts = nlohmann::json::array();
  std::size_t from = 0;
  // A kind with no line feed yields one part; "c_ev" and "presence" joined by one line feed yield
  // both, in order.
  for (std::size_t lf = kind.find('\n'); lf != std::string::npos; lf = kind.find('\n', from)) {
    parts.push_back(kind.substr(from, lf - from));
    from = lf + 1;
  }
  parts.push_back(kind.substr(from));
  return parts;
}

}  // namespace

EventKind kind_by_name(const std::string& name, const nlohmann::json&) { return {name, false}; }

bool EventBatch::add(const std::string& name, const nlohmann::json& payload) {
  EventKind k = kind_of_(name, payload);
  return put(std::move(k.kind), k.replaces, "[" + page_json(name) + "," + page_json(payload) + "]");
}

bool EventBatch::add_json(const std::string& name, std::string payload_json) {
  // The payload is already text, so the kind rule sees JSON null in its place.
  EventKind k = kind_of_(name, nlohmann::json());
  return put(std::move(k.kind), k.replaces, "[" + page_json(name) + "," + payload_json + "]");
}

void EventBatch::erase_first_of(State& s, const std::string& kind, bool lost) {
  const auto it = std::find_if(s.queue.begin(), s.queue.end(),
                               [&](const Entry& e) { return e.kind == kind; });
  if (it == s.queue.end()) return;
  s.bytes -= it->json.size();
  // The count's key is erased at zero, so `per_kind.contains` in `put` means at least one event of
  // the kind is queued.
  if (--s.per_kind[kind] == 0) s.per_kind.erase(kind);
  s.queue.erase(it);
  ++s.dropped;
  if (lost) s.lost.insert(kind);
}

bool EventBatch::put(std::string kind, bool replaces, std::string json) {
  return state_.with([&](State& s) {
    // The newer copy goes to the end, after everything that came before it.
    if (replaces && s.per_kind.contains(kind)) erase_first_of(s, kind, false);
    // E.g. with per_kind 500, the 501st event of a kind drops that kind's oldest and marks the
    // kind lost.
    if (s.per_kind[kind] >= limits_.per_kind) erase_first_of(s, kind, true);
    s.bytes += json.size();
    ++s.per_kind[kind];
    s.queue.push_back(Entry{std::move(kind), std::move(json)});
    // Over the whole bound: the oldest of the fullest kind goes.
    while (s.queue.size() > 1 && (s.queue.size() > limits_.entries || s.bytes > limits_.bytes)) {
      const auto fullest = std::max_element(s.per_kind.begin(), s.per_kind.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
      erase_first_of(s, fullest->first, true);
    }
    // Only the first add after idle answers true, so one delivery is arranged per batch.
    if (s.busy) return false;
    s.busy = true;
    return true;
  });
}

std::optional<std::string> EventBatch::take() {
  return state_.with([&](State& s) -> std::optional<std::string> {
    if (s.queue.empty()) {
      s.busy = false;
      return std::nullopt;
    }
    s.busy = true;
    return write_out(s);
  });
}

std::optional<std::string> EventBatch::take_waiting() {
  return state_.with([&](State& s) -> std::optional<std::string> {
    if (s.queue.empty()) return std::nullopt;
    return write_out(s);
  });
}

std::string EventBatch::write_out(State& s) {
  std::string out;
  // Room for every entry, the commas between them and the two brackets.
  out.reserve(s.bytes + s.queue.size() + 2);
  out += '[';
  for (const Entry& e : s.queue) {
    if (out.size() > 1) out += ',';
    out += e.json;
  }
  // Last, so the page reads the lists again after every change it did get.
  if (!s.lost.empty()) {
    nlohmann::json kinds = nlohmann::json::array();
    for (const std::string& kind : s.lost) kinds.push_back(parts_of(kind));
    out += ",[" + page_json(kEventsLostEvent) + "," + page_json(kinds) + "]";
  }
  out += ']';
  // `dropped` survives the clearing; `busy` is left to the caller.
  s.queue.clear();
  s.per_kind.clear();
  s.lost.clear();
  s.bytes = 0;
  return out;
}

bool EventBatch::taken() {
  return state_.with([&](State& s) {
    s.busy = !s.queue.empty();
    return s.busy;
  });
}

std::size_t EventBatch::dropped() const {
  return state_.with([](const State& s) { return s.dropped; });
}

}  // namespace obryn
