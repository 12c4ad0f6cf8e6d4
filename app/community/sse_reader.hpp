#pragma once
// The chat stream's reading of server-sent events, line by line: "event:" names the event,
// "data:" lines are joined without separator, an empty line hands the event over; everything
// else (comments, "id:", "retry:") is ignored.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace obryn {

// One line may hold at most this much; one event's data at most this much.
inline constexpr std::size_t kStreamLineCap = 1 << 20;
inline constexpr std::size_t kStreamEventCap = 4 << 20;

struct StreamEvent {
  std::string name;
  nlohmann::json data;
};

class SseReader {
 public:
  enum class Step { Nothing, Event, End };

  // One line without its line feed (a carriage return before it already dropped). `End` means
  // the connection must end: a line that is not UTF-8, or an event grown past its cap.
  Step line(std::string_view text);
  // The event of the last `Event` step.
  const StreamEvent& event() const { return event_; }
  void reset();

 private:
  std::string name_;
  std::string data_;
  StreamEvent event_;
};

}  // namespace obryn
