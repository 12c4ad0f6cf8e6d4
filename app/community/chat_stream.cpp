/*
 * Runs the chat stream thread. Each pass picks a base by rotation from the current candidates and
 * opens a server-sent events request carrying the room cursors and token. Each parsed event goes
 * to the page, and the loop waits with back-off before reconnecting. A change of
 * session_generation cuts the open connection and any wait, so a sign-in or sign-out reconnects at
 * once with the new token.
 */
#include "app/community/chat_stream.hpp"

#include <sys/random.h>

#include <array>

#include "app/community/community_session.hpp"
#include "app/community/live_lists.hpp"
#include "app/community/room_messages.hpp"
#include "app/community/session.hpp"
#include "app/community/sse_reader.hpp"
#include "app/community/stream_event_kind.hpp"
#include "app/process_state.hpp"
#include "app/reach/server_lists.hpp"
#include "core/util/community_log.hpp"

namespace obryn {
namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(250);

std::optional<std::uint16_t> system_random16() {
  std::uint16_t value = 0;
  // A short read or error gives no value, and callers then add no jitter.
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
  return value;
}

bool stopped(const ChatStreamHooks& hooks) { return hooks.stop != nullptr && hooks.stop->load(); }

// Sleeps in short steps so a sign-in, sign-out or stop ends the wait at once.
void wait_for(const App& app, const ChatStreamHooks& hooks, std::chrono::milliseconds length,
              std::uint64_t generation) {
  const Clock& clock = *app.services.clock;
  const auto until = clock.steady_now() + length;
  // Each sleep lasts at most 250 ms, so a session change or stop is noticed within one step.
  while (community_session(app).session_generation.load() == generation && !stopped(hooks)) {
    auto now = clock.steady_now();
    if (now >= until) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    clock.sleep_for(std::min(left, kWaitStep));
  }
}

}  // namespace

std::chrono::milliseconds stream_wait(bool after_503, std::uint32_t failures, std::uint16_t random) {
  static constexpr std::array<int, 5> kSteps = {1, 2, 5, 10, 30};
  // The failure count is clamped to 4: 0 failures wait 1 s, 3 wait 10 s, 7 wait 30 s. A random of
  // 2500 adds 500 ms, so 1 failure waits 2.5 s.
  std::chrono::milliseconds wait =
      after_503 ? std::chrono::milliseconds(30000)
                : std::chrono::milliseconds(1000 * kSteps[std::min<std::uint32_t>(failures, 4)]);
  return wait + std::chrono::milliseconds(random % 2000);
}

void chat_stream_loop(const std::shared_ptr<App>& app, ChatStreamHooks hooks) {
  if (!hooks.random) hooks.random = system_random16;
  const ApiEnv& env = *app->services.process->api_env;
  // An empty list at start ends the thread for good; an empty list later only waits.
  if (!env.bases || env.bases().empty()) return;
  net::HttpClient client(hooks.client);
  std::size_t rotation = 0;
  std::uint32_t failures = 0;
  SseReader reader;
  CommunitySession& community = community_session(*app);

  while (!stopped(hooks)) {
    const std::uint64_t generation = community.session_generation.load();
    auto candidates = env.bases();
    if (candidates.empty()) {
      // The bases can come back with a new catalogue: wait as after a failure.
      wait_for(*app, hooks, stream_wait(false, failures, hooks.random().value_or(0)), generation);
      continue;
    }
    // Taking rotation modulo the current size keeps the index valid when the list shrinks:
    // rotation 3 over two bases picks the second.
    const std::string base = candidates[rotation % candidates.size()];
    const std::string token = session_token(*app);

    net::Request request;
    request.url = base + "/ladder/api/c/stream?after=" + room_cursors_text(community.room_cursors);
    request.headers = {{"Accept", "text/event-stream"}, {"X-State", app->game_running.load() ? "game" : "menu"}};
    if (!token.empty()) request.headers.emplace_back("X-Token", token);
    request.no_user_agent = true;
    // The token rides in a header, which a redirect would carry to wherever it points.
    request.max_redirects = 0;
    request.cancel = hooks.stop;

    bool opened = false;
    reader.reset();
    // Once the head arrives, the stream counts as up, and this pass ends without counting a
    // failure.
    auto on_head = [&](const net::ResponseHead&) {
      opened = true;
      community.stream_up.store(true);
      app->emit("c_stream", nlohmann::json{{"host", base}, {"up", true}});
      return true;
    };
    auto on_line = [&](std::string_view line) {
      // Returning false stops reading after a session change, so the next pass connects with the
      // new token and cursors.
      if (community.session_generation.load() != generation) return false;
      switch (reader.line(line)) {
        case SseReader::Step::End: return false;
        case SseReader::Step::Event: {
          const StreamEvent& ev = reader.event();
          // The cursor rises before the event is forwarded, so a reconnect asks only for messages
          // after it.
          if (ev.name == "msg") note_room_message(community.room_cursors, ev.data);
          app->emit(kStreamEvent, nlohmann::json{{"d", ev.data}, {"e", ev.name}});
          return true;
        }
        case SseReader::Step::Nothing: return true;
      }
      return true;
    };
    auto result = client.read_lines(request, on_head, on_line, kStreamLineCap);

    bool after_503 = false;
    if (opened) {
      community.stream_up.store(false);
      app->emit("c_stream", nlohmann::json{{"up", false}});
      reader.reset();
      // A connection that opened resets the back-off, so the next wait is 1 s plus jitter.
      failures = 0;
    } else if (!result) {
      const net::HttpError& e = result.error();
      // A stop leaves the loop without any wait.
      if (e.kind == net::HttpErrorKind::Cancelled) break;
      if (e.kind == net::HttpErrorKind::Status && e.status == 503) {
        after_503 = true;
      } else {
        // Only the first failure of a run is logged, and the URL's query is stripped from the
        // text.
        if (failures == 0) community_log("stream " + base + ": " + without_query(e.text, request.url));
        // A descriptor limit is this computer's: the base is not down.
        bool down = e.kind != net::HttpErrorKind::Local &&
                    (e.kind != net::HttpErrorKind::Status || e.status == 502 || e.status == 504);
        // Network errors, 502 and 504 count as the base being down; other statuses such as 404 do
        // not.
        if (down && env.mark_lost) env.mark_lost(base);
        auto now = env.bases();
        // If the failed base still leads the reordered list, the next pass tries the following
        // base. Otherwise rotation restarts at the new leader.
        rotation = (!now.empty() && now.front() == base) ? rotation + 1 : 0;
        ++failures;
      }
    }
    // After a session change, the loop reconnects at once without waiting.
    if (community.session_generation.load() != generation) continue;
    wait_for(*app, hooks, stream_wait(after_503, failures, hooks.random().value_or(0)), generation);
  }
}

void start_chat_stream(const std::shared_ptr<App>& app) {
  // The task holds its own shared_ptr, so the App lives as long as the loop.
  app->services.tasks->spawn([app] { chat_stream_loop(app); });
}

Answer cmd_c_stream_up(const std::shared_ptr<App>& app, const Args&) {
  return community_session(*app).stream_up.load();
}

}  // namespace obryn
