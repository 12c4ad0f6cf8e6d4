#pragma once
// An App wired to one loopback community service, a fake Steam home and a clock whose sleeps
// pass at once (each one moves its monotonic time on), for the sign-in, proxy and stream tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/community/api_request.hpp"
#include "core/util/config_dir.hpp"
#include "tests/support/api_bases.hpp"
#include "tests/support/community_service.hpp"
#include "tests/support/fake_steam.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {

class InstantClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard l(mutex_);
    return steady_;
  }
  void sleep_for(std::chrono::milliseconds length) const override {
    {
      std::lock_guard l(mutex_);
      steady_ += length;
      slept_ += length;
    }
    std::this_thread::yield();
  }
  std::chrono::milliseconds slept() const {
    std::lock_guard l(mutex_);
    return slept_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point steady_{};
  mutable std::chrono::milliseconds slept_{0};
};

inline const std::string kSteamId = "76561197960287930";

// Answers of a base that took the request (status 200) but whose body cannot be used: cut
// short, larger than the cap with its length announced, larger than the cap in chunks.
inline std::vector<std::pair<std::string, Answer>> unusable_bodies(const std::string& body) {
  std::string big(kApiBodyCap + 1, ' ');
  return {{"CutMidBody", Answer::ok(body).cut_after(body.size() / 2)},
          {"AnnouncedOverCap", Answer::ok(big)},
          {"ChunkedOverCap", Answer::streamed({Piece{big.substr(0, kApiBodyCap / 2)}, Piece{big.substr(kApiBodyCap / 2)}})}};
}

struct CommunityFixture : ::testing::Test {
  void SetUp() override {
    app->services.steam = home.env();
    app->services.clock = clock;
    use_bases({service.base()});
    // Each test starts with an empty log.
    std::filesystem::remove(config_dir() / "community.log");
  }

  void use_bases(std::vector<std::string> list) { app->services.process->api_env = api_bases.env(std::move(list)); }

  void add_steam_account(const std::string& name = "Player One") {
    auto root = home.add_root(".local/share/Steam");
    FakeHome::write_login_users(root, kSteamId, name);
  }

  std::string community_log_text() const {
    std::error_code ec;
    auto path = config_dir() / "community.log";
    return std::filesystem::exists(path, ec) ? read_file(path) : std::string();
  }

  std::vector<nlohmann::json> events_named(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& [n, payload] : fakes.events->events())
      if (n == name) out.push_back(payload);
    return out;
  }

  CommunityService service;
  FakeHome home;
  std::shared_ptr<InstantClock> clock = std::make_shared<InstantClock>();
  FakeServices fakes;
  std::shared_ptr<App> app = make_app(fakes);
  TestApiBases api_bases;
};

}  // namespace obryn::test
