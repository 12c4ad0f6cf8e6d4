#pragma once
// The events waiting for the page, as one bounded batch. While the page has not taken the last
// batch, newer events join the next one instead of piling up as separate script calls in the
// launcher and in the web process.
//
// Whole-state events (a newer one says everything an older one said) replace the older queued
// copy. Everything else is bounded: at most `per_kind` queued events of one kind (a chat room's
// messages are a kind of their own, and the page keeps no more of a room than that anyway),
// and at most `entries` events and `bytes` bytes in all; past a bound the oldest event of the
// fullest kind goes, so a flood of one kind never pushes out the rare ones.
//
// A dropped event is never lost unsaid: a list kept current by changes would stay wrong. The
// batch that follows ends with `kEventsLostEvent`, naming each kind that lost events, so the
// page takes those lists whole again.
#include <cstddef>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "core/util/guarded.hpp"

namespace obryn {

// Payload: the kinds that lost events since the last batch, each as the list of its parts (the
// event's name, then what the kind rule read from the payload: ["c_ev", "presence"]).
inline constexpr const char* kEventsLostEvent = "events_lost";

// The kind an event is bounded under, and whether a newer event of that kind replaces an older.
// A kind made of several parts (an event that carries several lists under one name) joins them
// with line feeds: "c_ev\npresence".
struct EventKind {
  std::string kind;
  bool replaces = false;
};
// Tells an event's kind. The features that emit events know their payloads, so the program
// hands the batch their rule; the batch itself knows no event.
using EventKindRule = EventKind (*)(const std::string& name, const nlohmann::json& payload);
// Every event a kind of its own name, none replacing another.
EventKind kind_by_name(const std::string& name, const nlohmann::json& payload);

struct EventBatchLimits {
  std::size_t per_kind = 500;
  std::size_t entries = 4000;
  std::size_t bytes = 16u << 20;
};

class EventBatch {
 public:
  explicit EventBatch(EventKindRule kind_of = kind_by_name, EventBatchLimits limits = {})
      : kind_of_(kind_of), limits_(limits) {}

  // Queues one event; the payload is written here, on the caller's thread. Answers true when
  // the caller must arrange a delivery: no batch was queued or on its way to the page.
  bool add(const std::string& name, const nlohmann::json& payload);
  // The same with a payload already written as JSON text, keys in their declared order.
  bool add_json(const std::string& name, std::string payload_json);

  // Everything queued, as one JSON array of [name, payload] pairs, now on its way;
  // nothing when the queue is empty (and then nothing is on the way).
  std::optional<std::string> take();
  // What is queued, as take() writes it, sent beside a batch that may be on its way (an answer
  // to the page's own call goes after it); nothing when the queue is empty. Whether a batch
  // is on its way stays as it was.
  std::optional<std::string> take_waiting();
  // The page has taken the batch on its way. Answers true when more is queued: the caller
  // arranges the next delivery.
  bool taken();

  // How many queued events were dropped or replaced since the start.
  std::size_t dropped() const;

 private:
  struct Entry {
    std::string kind;
    std::string json;  // [name,payload]
  };
  struct State {
    std::deque<Entry> queue;
    std::map<std::string, std::size_t> per_kind;
    std::size_t bytes = 0;
    bool busy = false;  // a delivery is arranged or a batch is on its way
    std::size_t dropped = 0;
    std::set<std::string> lost;  // kinds whose events were dropped with no newer copy queued
  };

  bool put(std::string kind, bool replaces, std::string json);
  static std::string write_out(State& s);
  // `lost`: no newer event of the kind stands in for the erased one.
  static void erase_first_of(State& s, const std::string& kind, bool lost);

  EventKindRule kind_of_;
  EventBatchLimits limits_;
  Guarded<State> state_;
};

}  // namespace obryn
