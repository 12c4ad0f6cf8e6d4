// The daily usage count against an injected clock and the loopback service.
#include <gtest/gtest.h>

#include <regex>

#include "app/settings/settings.hpp"
#include "app/usage/stats_ping.hpp"
#include "core/hash/sha256.hpp"
#include "tests/app/community_fixture.hpp"

namespace obryn::test {
namespace {

using namespace std::chrono_literals;

// The wall time is set by the test, and steady time is always zero. Every sleep is recorded, and
// once more than stop_after_ sleeps are recorded, sleep_for throws. That is how the loop test ends
// an otherwise endless loop.
class SetClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard l(mutex_);
    return now_;
  }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
  void sleep_for(std::chrono::milliseconds length) const override {
    std::lock_guard l(mutex_);
    slept_.push_back(length);
    // With the default of 3, the fourth sleep throws.
    if (slept_.size() > stop_after_) throw std::runtime_error("stop");
  }
  void set(std::chrono::system_clock::time_point t) {
    std::lock_guard l(mutex_);
    now_ = t;
  }
  std::vector<std::chrono::milliseconds> slept() const {
    std::lock_guard l(mutex_);
    return slept_;
  }
  std::size_t stop_after_ = 3;

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_{};
  mutable std::vector<std::chrono::milliseconds> slept_;
};

// Day 20434, 10:00 UTC.
const auto kMorning = std::chrono::system_clock::time_point(std::chrono::seconds(20434LL * 86400 + 36000));

struct StatsPingTest : CommunityFixture {
  // The fixture's clock is replaced before any pass, and the ping endpoint answers 200 with an
  // empty body.
  void SetUp() override {
    CommunityFixture::SetUp();
    app->services.clock = set_clock;
    set_clock->set(kMorning);
    service.answer("GET", "/stats/api/ping", Answer::ok(""));
  }
  Settings now() { return app->settings.copy(); }
  std::vector<RecordedRequest> pings() { return service.requests_to("GET", "/stats/api/ping"); }
  // Runs one pass with a fresh sender. The tests expect true exactly when a ping was sent.
  bool pass() { return stats_ping_pass(*app, fresh_api_sender()); }

  std::shared_ptr<SetClock> set_clock = std::make_shared<SetClock>();
};

TEST_F(StatsPingTest, OnePingPerUtcDayWithAHashThatChangesDaily) {
  EXPECT_TRUE(pass());
  const Settings after = now();
  // The first pass creates a 64-hex secret and saves it together with ping_day.
  EXPECT_TRUE(std::regex_match(after.ping_secret, std::regex("[0-9a-f]{64}"))) << after.ping_secret;
  EXPECT_EQ(after.ping_day, 20434u);
  EXPECT_EQ(read_settings(read_file(config_dir() / "settings.json"))->ping_day, 20434u);
  ASSERT_EQ(pings().size(), 1u);
  // The URL carries a 32-hex hash of the secret and the day, never the secret itself.
  const std::string h = day_hash(after.ping_secret, 20434);
  EXPECT_TRUE(std::regex_match(h, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(pings()[0].target, "/stats/api/ping?h=" + h + "&v=1.4.7&os=linux&obryn=none");
  EXPECT_EQ(pings()[0].target.find(after.ping_secret), std::string::npos);

  // Thirteen hours later is still the same UTC day, so no second ping is sent.
  set_clock->set(kMorning + 13h);  // 23:00 the same day
  EXPECT_FALSE(pass());
  EXPECT_EQ(pings().size(), 1u);

  // Crossing midnight gives a new day number and so a new hash, while the secret stays the same.
  set_clock->set(kMorning + 14h + 1s);  // past midnight
  EXPECT_TRUE(pass());
  ASSERT_EQ(pings().size(), 2u);
  EXPECT_EQ(pings()[1].target, "/stats/api/ping?h=" + day_hash(after.ping_secret, 20435) + "&v=1.4.7&os=linux&obryn=none");
  EXPECT_NE(day_hash(after.ping_secret, 20435), h);
  EXPECT_EQ(now().ping_secret, after.ping_secret);
}

TEST_F(StatsPingTest, SwitchedOffSendsNothingAndMakesNoSecret) {
  // With usage_stats off, a pass sends nothing and does not even create a secret.
  app->settings.with([](Settings& s) { s.usage_stats = false; });
  EXPECT_FALSE(pass());
  EXPECT_TRUE(now().ping_secret.empty());
  EXPECT_TRUE(pings().empty());
  app->settings.with([](Settings& s) { s.usage_stats = true; });
  EXPECT_TRUE(pass());
  EXPECT_EQ(pings().size(), 1u);
}

TEST_F(StatsPingTest, BeforeNineteenSeventyNothingIsSent) {
  // A time one hour before the epoch gives no day number that can be sent.
  set_clock->set(std::chrono::system_clock::time_point(-1h));
  EXPECT_FALSE(pass());
  EXPECT_TRUE(pings().empty());
}

TEST_F(StatsPingTest, SecretsOfTheWrongLengthAreReplaced) {
  for (std::size_t length : {63u, 65u}) {
    app->settings.with([length](Settings& s) {
      // ping_day is reset to 0 in each round, so every pass pings again and the secret is checked
      // again.
      s.ping_secret = std::string(length, 'q');
      s.ping_day = 0;
    });
    EXPECT_TRUE(pass());
    EXPECT_TRUE(std::regex_match(now().ping_secret, std::regex("[0-9a-f]{64}"))) << length;
  }
  // A 64-character secret that is not hex is kept as it is, so only the length decides replacement
  // here.
  const std::string odd = std::string(63, 'Z') + "!";
  app->settings.with([&](Settings& s) {
    s.ping_secret = odd;
    s.ping_day = 0;
  });
  EXPECT_TRUE(pass());
  EXPECT_EQ(now().ping_secret, odd);
  EXPECT_NE(pings().back().target.find("h=" + day_hash(odd, 20434) + "&"), std::string::npos);
}

TEST_F(StatsPingTest, FailingBasesLeaveTheDayAndAreNotReportedLost) {
  CommunityService busy;
  // The first pass, with only the 503 base, fails and leaves ping_day at 0. The second pass tries
  // busy again, then falls back to service. That makes two requests to busy and one ping, and no
  // base is reported lost.
  busy.answer("GET", "/stats/api/ping", Answer::status_only(503));
  use_bases({busy.base()});
  EXPECT_FALSE(pass());
  EXPECT_EQ(now().ping_day, 0u);
  use_bases({busy.base(), service.base()});
  EXPECT_TRUE(pass());
  EXPECT_EQ(busy.requests().size(), 2u);
  EXPECT_EQ(pings().size(), 1u);
  EXPECT_TRUE(api_bases.lost().empty());
}

TEST_F(StatsPingTest, LoopWaitsThirtySecondsBeforeEveryPass) {
  // The sixth sleep throws. The sleeps alternate 30 s and 14400 s, which is three passes, and the
  // clock never moves, so only the first pass pings.
  set_clock->stop_after_ = 5;
  try {
    stats_ping_loop(app);
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(set_clock->slept(), (std::vector<std::chrono::milliseconds>{30s, 14400s, 30s, 14400s, 30s, 14400s}));
  EXPECT_EQ(pings().size(), 1u);  // three passes on one day
}

TEST(DayHash, KnownValueAndVersionCleaning) {
  const std::string secret(64, 'a');
  std::string bytes = secret;
  // The input bytes are the secret followed by the day 0x0201 written as eight bytes, low byte
  // first. The day hash is the first 32 hex characters of its SHA-256.
  for (char c : {'\x01', '\x02', '\0', '\0', '\0', '\0', '\0', '\0'}) bytes += c;
  EXPECT_EQ(day_hash(secret, 0x0201), to_hex(sha256(bytes)).substr(0, 32));
  // Second 86399 is still day 0, and second 86400 starts day 1.
  EXPECT_EQ(day_number(std::chrono::system_clock::time_point(std::chrono::seconds(86399))), 0u);
  EXPECT_EQ(day_number(std::chrono::system_clock::time_point(std::chrono::seconds(86400))), 1u);
  EXPECT_EQ(count_version(""), "none");
  // Spaces, '+' and '/' are dropped, and an empty version becomes "none". The result is cut to 16
  // characters, which is where "1.2.3.4.5.6.7.8." ends.
  EXPECT_EQ(count_version("1.2 beta+3/x"), "1.2beta3x");
  EXPECT_EQ(count_version("1.2.3.4.5.6.7.8.9.10"), "1.2.3.4.5.6.7.8.");
}

}  // namespace
}  // namespace obryn::test
