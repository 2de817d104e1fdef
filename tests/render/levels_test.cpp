// The render's loudness meter against libebur128 fed every frame: the silence it holds back
// (past a second of exact zeros) must never move the integrated loudness by one bit.
#include "render/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kv30::render {
namespace {

constexpr int kRate = 48000;

// A stretch of the test signal: a tone of `level` (0: exact zeros) for `seconds`.
struct Stretch {
  double seconds;
  float level;
};

struct MeterCase {
  const char* name;
  std::vector<Stretch> stretches;
  int blockFrames;            // frames per add()
  float silenceValue = 0.0f;  // what the silent stretches hold (+0 or -0)
};

double referenceLufs(const std::vector<float>& left, const std::vector<float>& right) {
  ebur128_state* state = ebur128_init(2, kRate, EBUR128_MODE_I);
  std::vector<float> interleaved(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  ebur128_add_frames_float(state, interleaved.data(), left.size());
  double loudness = -HUGE_VAL;
  if (ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS || !std::isfinite(loudness)) loudness = -HUGE_VAL;
  ebur128_destroy(&state);
  return loudness;
}

TEST(LevelMeter, HeldBackSilenceLeavesTheLoudnessBitForBit) {
  const MeterCase cases[] = {
      {"sound_pause_sound_silent_end", {{2.0, 0.1f}, {5.0, 0.0f}, {1.5, 0.3f}, {4.0, 0.0f}}, 512},
      {"silence_first", {{3.0, 0.0f}, {2.0, 0.05f}}, 700},
      {"pauses_just_past_a_second", {{0.7, 0.2f}, {1.01, 0.0f}, {0.9, 0.2f}, {1.3, 0.0f}, {0.5, 0.01f}}, 4096},
      {"silence_only", {{4.0, 0.0f}}, 1024},
      {"quiet_sound_near_the_gate", {{1.0, 0.0004f}, {2.5, 0.0f}, {1.0, 0.001f}}, 333},
      {"negative_zeros_are_sound", {{1.0, 0.1f}, {3.0, 0.0f}, {1.0, 0.1f}}, 512, -0.0f},
  };
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> left, right;
    for (const Stretch& stretch : c.stretches) {
      const int frames = static_cast<int>(stretch.seconds * kRate);
      for (int i = 0; i < frames; ++i) {
        const float tone = stretch.level * std::sin(0.0576f * static_cast<float>(left.size()));
        left.push_back(stretch.level == 0.0f ? c.silenceValue : tone);
        right.push_back(stretch.level == 0.0f ? c.silenceValue : 0.5f * tone);
      }
    }
    LevelMeter meter(2, kRate);
    for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(c.blockFrames)) {
      const int count =
          static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(c.blockFrames), left.size() - at));
      const float* channels[2] = {left.data() + at, right.data() + at};
      meter.add(channels, count);
    }
    const double expected = referenceLufs(left, right);
    const double measured = meter.integratedLufs();
    EXPECT_EQ(std::memcmp(&expected, &measured, sizeof expected), 0) << measured << " LUFS against " << expected;
  }
}

}  // namespace
}  // namespace kv30::render
