// The mention beep as the launcher plays it: a WAV whose two tones start, peak and fade where
// the chat's beep does; one beep at a time, which the mentions meanwhile join; and no "sounded"
// where nothing could sound.
#include "app/community/mention_beep.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tests/support/eventually.hpp"
#include "tests/support/fakes.hpp"

namespace obryn {
namespace {

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

TEST(MentionBeep, IsAWavOfTwoTonesThatRiseAndFade) {
  const std::string wav = mention_beep_wav();
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le(wav, 4, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(wav, 20, 2), 1u);  // PCM
  EXPECT_EQ(le(wav, 22, 2), 1u);  // mono
  EXPECT_EQ(le(wav, 24, 4), static_cast<std::uint32_t>(kBeepRate));
  EXPECT_EQ(le(wav, 34, 2), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  const std::size_t samples = le(wav, 40, 4) / 2;
  ASSERT_EQ(wav.size(), 44 + 2 * samples);
  // Two tones of 0.12 s each.
  EXPECT_EQ(samples, static_cast<std::size_t>(std::lround(0.24 * kBeepRate)));
  auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(le(wav, 44 + 2 * i, 2)) / 32767.0; };
  // The loudest sample between two times (seconds from the start), and the sign changes there
  // (twice a cycle).
  auto peak = [&](double from, double to) {
    double p = 0;
    for (auto i = static_cast<std::size_t>(from * kBeepRate); i < static_cast<std::size_t>(to * kBeepRate); ++i)
      p = std::max(p, std::abs(sample(i)));
    return p;
  };
  auto hz = [&](double from, double to) {
    int changes = 0;
    for (auto i = static_cast<std::size_t>(from * kBeepRate) + 1; i < static_cast<std::size_t>(to * kBeepRate); ++i)
      changes += (sample(i - 1) < 0) != (sample(i) < 0);
    return changes / 2.0 / (to - from);
  };
  struct Row {
    const char* what;
    double from, to, low, high;
  };
  const Row rows[] = {
      {"the first tone starts quiet", 0.0, 0.002, 0.0, 0.01},
      {"and peaks at a quarter", 0.008, 0.014, 0.2, 0.2501},
      {"then fades", 0.105, 0.12, 0.0, 0.002},
      {"the second starts quiet", 0.12, 0.122, 0.0, 0.01},
      {"and peaks at a quarter", 0.128, 0.134, 0.2, 0.2501},
      {"then fades", 0.225, 0.2399, 0.0, 0.002},
  };
  for (const auto& r : rows) {
    const double p = peak(r.from, r.to);
    EXPECT_GE(p, r.low) << r.what << " at " << r.from;
    EXPECT_LE(p, r.high) << r.what << " at " << r.from;
  }
  EXPECT_NEAR(hz(0.01, 0.11), 880, 20);
  EXPECT_NEAR(hz(0.13, 0.23), 1320, 20);
}

// A player that sounds until the test lets it end, and counts how many play at once.
struct GatedPlayer {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool outcome = true;
  int started = 0;
  int playing = 0;
  int most_at_once = 0;

  bool play() {
    std::unique_lock lock(mutex);
    ++started;
    most_at_once = std::max(most_at_once, ++playing);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    open = false;
    --playing;
    return outcome;
  }
  void let_end(bool sounded) {
    std::lock_guard lock(mutex);
    outcome = sounded;
    open = true;
    changed.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return started;
  }
};

// Counts the tasks handed to the pool.
class CountingTasks : public test::ThreadTasks {
 public:
  void spawn(std::function<void()> fn) override {
    ++spawned;
    test::ThreadTasks::spawn(std::move(fn));
  }
  std::atomic<int> spawned{0};
};

TEST(MentionBeeps, AMentionWhileOneSoundsJoinsItAndHearsItsOutcome) {
  auto player = std::make_shared<GatedPlayer>();
  auto tasks = std::make_shared<CountingTasks>();
  auto beeps = std::make_shared<MentionBeeps>([player] { return player->play(); });
  auto ask = [&] {
    auto reply = std::make_shared<test::RecordingReply>();
    beeps->ask(tasks, reply);
    return reply;
  };

  // A burst of mentions while the first beep sounds: one player, one task.
  auto first = ask();
  ASSERT_TRUE(test::eventually([&] { return player->count() == 1; }));
  std::vector<std::shared_ptr<test::RecordingReply>> joined;
  for (int i = 0; i < 20; ++i) joined.push_back(ask());
  EXPECT_FALSE(first->settled());
  for (const auto& reply : joined) EXPECT_FALSE(reply->settled());
  player->let_end(false);
  ASSERT_TRUE(first->wait(60));
  EXPECT_EQ(first->answer(), nlohmann::json(false));
  for (const auto& reply : joined) {
    ASSERT_TRUE(reply->wait(60));
    EXPECT_EQ(reply->answer(), nlohmann::json(false)) << "a joined mention hears the beep it joined";
  }
  EXPECT_EQ(player->count(), 1);
  EXPECT_EQ(tasks->spawned.load(), 1);

  // Once it has ended, the next mention sounds a beep of its own.
  auto next = ask();
  ASSERT_TRUE(test::eventually([&] { return player->count() == 2; }));
  player->let_end(true);
  ASSERT_TRUE(next->wait(60));
  EXPECT_EQ(next->answer(), nlohmann::json(true));
  EXPECT_EQ(tasks->spawned.load(), 2);
  tasks->join_all();
  EXPECT_EQ(player->most_at_once, 1);
}

TEST(MentionBeeps, APlayerThatThrowsAnswersFalseAndTheNextBeepStillPlays) {
  int calls = 0;
  auto beeps = std::make_shared<MentionBeeps>([&]() -> bool {
    if (++calls == 1) throw std::runtime_error("no sound");
    return true;
  });
  for (const bool want : {false, true}) {
    auto reply = std::make_shared<test::RecordingReply>();
    beeps->ask(nullptr, reply);
    ASSERT_TRUE(reply->settled());
    EXPECT_EQ(reply->answer(), nlohmann::json(want));
  }
}

// Where no sound output exists (no sound card, no sound server), the media library would play
// into a dummy output that only keeps time: the beep says it did not sound.
// Only this row plays in a child process, which leaves without the leak check at exit: GLib,
// which the media library brings, drops the old block of its table of interned names each time
// the table grows (so that readers take no lock), and where more of the library's plugins are
// installed its registry alone grows the table past the first block. The sanitizer's record of
// that block, as of any allocation through GLib (built without frame pointers), ends at g_malloc,
// so no suppression could keep it apart from a leak of our own through GLib.
TEST(MentionBeep, WithoutASoundOutputItSaysNothingSounded) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path run = runtime ? fs::path(runtime) : fs::path("/run/user") / std::to_string(::getuid());
  const bool output_may_exist = std::getenv("PULSE_SERVER") != nullptr ||
                                (fs::exists("/dev/snd", ec) && !fs::is_empty("/dev/snd", ec)) ||
                                fs::exists(run / "pulse/native", ec) || fs::exists(run / "pipewire-0", ec) ||
                                fs::exists("/dev/dsp", ec);
  if (output_may_exist) GTEST_SKIP() << "this machine may have a sound output";
  EXPECT_EXIT(std::_Exit(play_mention_beep() ? 1 : 0), testing::ExitedWithCode(0), "") << "nothing sounded";
}

}  // namespace
}  // namespace obryn
