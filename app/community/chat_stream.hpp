#pragma once
// The chat event stream: one background thread keeps a server-sent events connection to the
// community service open for the life of the program, reconnects with back-off, sends the chat
// cursors and hands every event to the page (`c_ev`), telling it when the stream is up
// (`c_stream`).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/runtime/command.hpp"
#include "core/net/http_client.hpp"

namespace obryn {

// The waits after an attempt: 30 s after a 503, else 1, 2, 5, 10, 30 s by the count of
// failures in a row (at most the last step), plus the jitter (0 to 1999 ms).
std::chrono::milliseconds stream_wait(bool after_503, std::uint32_t failures, std::uint16_t random);

struct ChatStreamHooks {
  net::ClientSettings client{.connect_timeout = std::chrono::seconds(10),
                             .read_timeout = std::chrono::seconds(60),
                             .overall_timeout = std::chrono::milliseconds(0)};
  // Two bytes of the system's random source; nothing when it fails.
  std::function<std::optional<std::uint16_t>()> random;
  // The loop ends when this turns true (the program's quit; tests). Never set in production.
  const std::atomic<bool>* stop = nullptr;
};

// The thread body. Ends at once when there is no API base at all.
void chat_stream_loop(const std::shared_ptr<App>& app, ChatStreamHooks hooks = {});

// Starts the thread (once, at set-up).
void start_chat_stream(const std::shared_ptr<App>& app);

Answer cmd_c_stream_up(const std::shared_ptr<App>& app, const Args& args);

}  // namespace obryn
