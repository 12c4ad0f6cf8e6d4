/*
 * Implements the recording fakes, each guarding its state with its own mutex and returning copies,
 * so tests can inspect them from any thread while commands run on ThreadTasks threads. call ties
 * them together: it dispatches a named command to an App built with the fakes' services, then
 * blocks on a RecordingReply until the command settles.
 */
#include "tests/support/fakes.hpp"

#include <chrono>
#include <thread>

#include "app/commands/dispatch.hpp"

namespace obryn::test {

void RecordingReply::resolve(const nlohmann::json& answer) {
  std::lock_guard lock(mutex_);
  // Only the first settlement is kept, but every one is counted, so a settle_count above 1 shows a
  // command that settled more than once.
  if (settles_++ == 0) answer_ = answer;
  cv_.notify_all();
}

void RecordingReply::reject(const Failure& failure) {
  std::lock_guard lock(mutex_);
  if (settles_++ == 0) failure_ = failure;
  cv_.notify_all();
}

bool RecordingReply::settled() const {
  std::lock_guard lock(mutex_);
  return settles_ > 0;
}

bool RecordingReply::wait(double seconds) const {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and is true at once if already settled; false
  // means the time ran out first.
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return settles_ > 0; });
}

std::optional<nlohmann::json> RecordingReply::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

std::optional<std::string> RecordingReply::failure() const {
  std::lock_guard lock(mutex_);
  if (!failure_) return std::nullopt;
  return failure_->text;
}

std::optional<Failure> RecordingReply::rejection() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

int RecordingReply::settle_count() const {
  std::lock_guard lock(mutex_);
  return settles_;
}

void RecordingEvents::emit(const std::string& name, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(name, payload);
}

std::vector<std::pair<std::string, nlohmann::json>> RecordingEvents::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void ThreadTasks::spawn(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back(std::move(fn));
}

void ThreadTasks::join_all() {
  // A task may start another while we wait, so take the list until it stays empty.
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    // The threads are joined outside the lock, so a running task can still spawn, and its new
    // thread lands in the next batch.
    for (auto& t : batch) t.join();
  }
}

std::expected<void, std::string> RecordingOpener::open(const std::string& target) {
  std::lock_guard lock(mutex_);
  // While fail_with is set, every open fails and the target is not recorded.
  if (fail_with) return std::unexpected(*fail_with);
  opened_.push_back(target);
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingTray::set_labels(const std::string& open, const std::string& quit) {
  std::lock_guard lock(mutex_);
  labels_ = {open, quit};
}

std::pair<std::string, std::string> RecordingTray::labels() const {
  std::lock_guard lock(mutex_);
  return labels_;
}

AppServices FakeServices::services() const {
  AppServices s;
  s.events = events;
  s.tasks = tasks;
  s.opener = opener;
  s.tray = tray;
  s.process = process;
  return s;
}

std::shared_ptr<App> make_app(const FakeServices& fakes, Settings settings) {
  // Builds the App from the given settings and the fakes' services; the remaining constructor
  // arguments are fixed.
  return std::make_shared<App>(std::move(settings), nullptr, std::vector<nlohmann::json>{}, false,
                               fakes.services());
}

CallResult call(const std::shared_ptr<App>& app, const std::string& name, nlohmann::json args) {
  auto reply = std::make_shared<RecordingReply>();
  Invocation inv{name, std::move(args), reply};
  CallResult result;
  result.known = invoke_dispatch(app, inv);
  // An unknown command returns at once, with known false and every other field empty.
  if (!result.known) return result;
  // Waits up to the default ceiling; only one of answer and failure is set, by whichever
  // settlement came first.
  reply->wait();
  result.answer = reply->answer();
  result.failure = reply->failure();
  // rejected and kind stay empty when the command resolved instead of failing.
  if (auto whole = reply->rejection()) result.rejected = whole->page_value();
  if (auto failed = reply->rejection()) result.kind = failed->kind;
  return result;
}

}  // namespace obryn::test
