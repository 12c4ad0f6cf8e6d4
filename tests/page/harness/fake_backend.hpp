#pragma once
// The scripted back end of the page harness: fixture answers per command, a log of every call
// and the control calls through which a test sets them up. Runs on the GTK main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/runtime/invocation.hpp"

namespace obryn::harness {

// Control calls travel over the page's own bridge under this prefix, so a test drives the fake
// with the same promise plumbing the page uses; they are never logged as page calls.
inline constexpr const char* control_prefix = "harness.";

struct Answer {
  bool ok = true;
  nlohmann::json value;  // the answer, or the rejection text when !ok
  int delay_ms = 0;
  bool hold = false;     // settle only when the test releases the command
};

struct Call {
  std::uint64_t seq = 0;
  std::string cmd;
  nlohmann::json args;
};

class FakeBackend {
 public:
  // `push` delivers an event to the page; `later` runs a function after some milliseconds.
  using Push = std::function<void(const std::string& name, const nlohmann::json& payload)>;
  using Later = std::function<void(int ms, std::function<void()>)>;

  FakeBackend(Push push, Later later) : push_(std::move(push)), later_(std::move(later)) {}

  // Answers every call: control calls act on the fake, page calls are logged and answered
  // from the fixtures (null for a command without one).
  bool dispatch(Invocation& call);

  // A new document: calls still waiting belong to the old one and must not settle the new
  // page's promises, whose ids start again from 1.
  void page_reloaded();

 private:
  struct Waiting {
    std::uint64_t generation;
    std::uint64_t seq;  // the call's number in the log
    std::string cmd;
    std::shared_ptr<Reply> reply;
  };

  void control(const std::string& op, const nlohmann::json& args, Reply& reply);
  void answer(const std::string& cmd, std::uint64_t seq, const std::shared_ptr<Reply>& reply);
  static void settle(const Answer& a, Reply& reply);
  std::size_t release(const std::string& cmd);
  // Settles the one held call logged as `seq` with `a`; answers whether it was held.
  bool settle_held(std::uint64_t seq, const Answer& a);

  Push push_;
  Later later_;
  std::map<std::string, Answer> answers_;
  std::vector<Call> calls_;
  std::vector<Waiting> held_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t generation_ = 0;
};

}  // namespace obryn::harness
