// The mention beep as the launcher plays it: a WAV whose two tones start, peak and fade where
// the chat's beep does.
#include "app/community/mention_beep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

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

}  // namespace
}  // namespace obryn
