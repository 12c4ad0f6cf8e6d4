#pragma once
// The window's event loop in small for benchmarks that drive commands as the page does, and a
// reply that only tells whether and how it settled.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/support/bench_files.hpp"

#include "app/app.hpp"
#include "app/process_state.hpp"
#include "app/runtime/main_loop.hpp"
#include "app/runtime/page_json.hpp"
#include "app/runtime/reply.hpp"
#include "app/runtime/task_pool.hpp"

namespace obryn::bench {

// The shell's loop in small: posted work runs in order on one thread.
class BenchLoop final : public obryn::MainLoop {
 public:
  BenchLoop() : thread_([this] { run(); }) {}
  ~BenchLoop() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

class SettledReply final : public obryn::Reply {
 public:
  // The answer written as the bridge writes it for the page, on the caller's thread (the loop's).
  void resolve(const nlohmann::json& value) override {
    (void)obryn::page_json(value);
    settle("");
  }
  void reject(const obryn::Failure& failure) override {
    (void)obryn::page_json(failure.page_value());
    settle(failure.text.empty() ? "rejected" : failure.text);
  }
  bool settled() const { return settled_.load(); }
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void settle(std::string failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    settled_.store(true);
  }
  std::mutex mutex_;
  std::string failure_;
  std::atomic<bool> settled_{false};
};

// A benchmark's work folder (under bench_dir()), which also takes the program's settings and log
// (set before any thread starts), and the services of an app whose loop is a BenchLoop and whose
// tasks run on threads of their own. `ready` is false when the folder could not be made.
struct LoopedWork {
  TempFolder work;
  std::filesystem::path game;
  std::shared_ptr<BenchLoop> loop = std::make_shared<BenchLoop>();
  obryn::AppServices services;
  bool ready = false;

  explicit LoopedWork(const std::string& prefix) : work(prefix, bench_dir()) {
    if (work.path.empty()) return;
    ::setenv("XDG_CONFIG_HOME", (work.path / "config").c_str(), 1);
    game = work.path / "game";
    services.tasks = std::make_shared<obryn::ThreadTaskPool>();
    services.main_loop = loop;
    services.process = std::make_shared<obryn::ProcessState>();
    ready = true;
  }
};

}  // namespace obryn::bench
