#pragma once
// Holds requests to a loopback server until the test lets them through, so that a test can look
// at the program while one of its own calls is still on its way:
//
//   Gate gate;
//   server.route("/launcher.json", gate.holding(Answer::ok(body)));
//   ASSERT_TRUE(gate.wait_held(10s));   // the program is now waiting for its answer
//   ... look at the program ...
//   gate.open();
//
// A held request goes on by itself after `limit`, and destroying the gate opens it, so a test
// that stops early never leaves a server thread waiting forever.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>

#include "tests/support/http_server.hpp"

namespace obryn::test {

class Gate {
 public:
  explicit Gate(std::chrono::milliseconds limit = std::chrono::seconds(60))
      : state_(std::make_shared<State>()), limit_(limit) {}
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }

  // Waits until a request is held (or has passed); false when `timeout` passed first.
  bool wait_held(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->arrived > 0; });
  }

  // A handler that answers `answer` once the gate is open. Requests that `pass_by` lets through
  // (for instance another part of the program measuring the same file) are not held.
  Handler holding(Answer answer,
                  std::function<bool(const RecordedRequest&)> pass_by = nullptr) const {
    return [state = state_, limit = limit_, answer = std::move(answer),
            pass_by = std::move(pass_by)](const RecordedRequest& request) {
      if (pass_by && pass_by(request)) return answer;
      std::unique_lock lock(state->mutex);
      ++state->arrived;
      state->changed.notify_all();
      state->changed.wait_for(lock, limit, [&] { return state->open; });
      return answer;
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::size_t arrived = 0;
  };
  std::shared_ptr<State> state_;
  std::chrono::milliseconds limit_;
};

// The reachability passes measure a mirror by fetching its launcher.json with a User-Agent of
// their own; they are not catalogue fetches.
inline bool is_reach_probe(const RecordedRequest& request) {
  return request.header("User-Agent").value_or("").ends_with(" reach");
}

}  // namespace obryn::test
