#pragma once
// Stand-ins for the shell's services, so command bodies run in tests without a display.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/process_state.hpp"
#include "app/runtime/invocation.hpp"

namespace obryn::test {

// Remembers how it was settled; later settlements are ignored like the real bridge's.
class RecordingReply : public Reply {
 public:
  void resolve(const nlohmann::json& answer) override;
  void reject(const Failure& failure) override;
  bool settled() const;
  // Waits for the reply to settle (asynchronous commands). The default is only a ceiling
  // against a hang: a command that makes many loopback requests (a sign-in polling its claim)
  // takes its time on a busy machine, a sanitizer's build beside others.
  bool wait(double seconds = 300) const;
  std::optional<nlohmann::json> answer() const;
  // The failure's text, the back end's own sentence.
  std::optional<std::string> failure() const;
  // The failure whole: its kind and facts as the page gets them.
  std::optional<Failure> rejection() const;
  int settle_count() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<nlohmann::json> answer_;
  std::optional<Failure> failure_;
  int settles_ = 0;
};

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& name, const nlohmann::json& payload) override;
  std::vector<std::pair<std::string, nlohmann::json>> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Runs each task on a thread of its own, like the shell's pool of blocking workers. The threads
// are joined when the test's services go, so none is still winding down (holding library state
// of its own) when the test process exits.
class ThreadTasks : public TaskPool {
 public:
  void spawn(std::function<void()> fn) override;
  void join_all();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

class RecordingOpener : public Opener {
 public:
  std::expected<void, std::string> open(const std::string& target) override;
  std::vector<std::string> opened() const;
  std::optional<std::string> fail_with;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class RecordingTray : public TrayLabels {
 public:
  void set_labels(const std::string& open, const std::string& quit) override;
  std::pair<std::string, std::string> labels() const;

 private:
  mutable std::mutex mutex_;
  std::pair<std::string, std::string> labels_{"Open Obryn Launcher", "Quit"};
};

struct FakeServices {
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<ThreadTasks> tasks = std::make_shared<ThreadTasks>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  std::shared_ptr<ProcessState> process = std::make_shared<ProcessState>();
  AppServices services() const;
  ~FakeServices() { tasks->join_all(); }
};

std::shared_ptr<App> make_app(const FakeServices& fakes, Settings settings = {});

// Calls a command through the dispatcher and waits for its reply.
struct CallResult {
  bool known = false;
  std::optional<nlohmann::json> answer;
  std::optional<std::string> failure;  // the back end's text
  std::string kind;                      // what the page words, when it failed
  // The failure as the page receives it: {kind, text, ...facts}.
  std::optional<nlohmann::json> rejected;
};
CallResult call(const std::shared_ptr<App>& app, const std::string& name,
                nlohmann::json args = nlohmann::json::object());

}  // namespace obryn::test
