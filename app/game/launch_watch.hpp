#pragma once
// Follows one start through Proton to its end and writes the verdict to community.log: the
// game ran, or Proton ended early and here is the end of its output.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/runtime/event_sink.hpp"
#include "app/runtime/main_loop.hpp"
#include "core/proc/child_process.hpp"
#include "core/util/clock.hpp"

namespace obryn {

// The last 8 lines of the text that are not blank, as written, in file order.
std::vector<std::string_view> proton_log_lines(std::string_view text);

// Those lines joined with " | ".
std::string proton_log_tail(std::string_view text);

// The one log line for a child that ended after `secs` whole seconds (or could not be waited
// for); `log_text` is proton.log as read after the end.
std::string launch_verdict(std::uint64_t secs, const std::expected<ProcessExit, std::string>& end,
                           std::string_view log_text);

// proton.log as UTF-8 text, read without following a link and only its end when it is large;
// empty when it cannot be read or is not UTF-8.
std::string read_proton_log(const std::filesystem::path& path);

// The event that tells the page a start came to nothing.
inline constexpr const char* kLaunchFailedEvent = "launch_failed";

// Its payload: the facts of the verdict for the page to word in the player's language. "secs",
// "code" (the exit code, or null) and "signal" (the signal number, or null) of the child's end,
// and "tail": the lines of the verdict's tail (without a line's final carriage return), together
// no longer than the part of the tail the log line keeps.
nlohmann::json launch_failed_payload(std::uint64_t secs, const ProcessExit& end, std::string_view log_text);

// Waits for the child, then logs the verdict and runs `ended` (when given). When the verdict is
// that the game did not run, `events` (when given) hears its facts too, after `ended`, so that the
// player is not left with "starting". Blocks; runs on a thread of its own.
void launch_watch(const std::filesystem::path& log_path, ChildProcess child, const Clock& clock,
                  EventSink* events, const std::function<void()>& ended = {});

// The same as a task on `tasks` that owns the child.
void start_launch_watch(TaskPool& tasks, std::filesystem::path log_path, ChildProcess child,
                        std::shared_ptr<const Clock> clock, std::shared_ptr<EventSink> events,
                        std::function<void()> ended = {});

}  // namespace obryn
