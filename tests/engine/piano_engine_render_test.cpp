// End-to-end renders of the whole engine at several sample rates: finite output, the struck
// key's pitch, its decay while held and its end after the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/piano_engine.h"
#include "support/pitch_meter.h"

namespace kv30 {
namespace {

// Plays one key at a time through a whole engine and judges the left channel: finite, within
// bounds, on pitch, fading while held and gone after the release. renderNote makes the signal, rms
// and decibels compare the loudness of time windows in it, and measureFundamental reads its pitch.
// The windows fit a 2.0 s hold in a 3.5 s render, so a change to either time means moving them
// too. rms needs a window that starts inside the signal, since it divides by the number of samples
// left after clipping the end.
double rms(const std::vector<float>& signal, double fromSeconds, double toSeconds, float sampleRate) {
  const size_t from = static_cast<size_t>(fromSeconds * sampleRate);
  const size_t to = std::min(signal.size(), static_cast<size_t>(toSeconds * sampleRate));
  double sum = 0.0;
  for (size_t n = from; n < to; ++n) sum += static_cast<double>(signal[n]) * signal[n];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Strikes `key`, holds it for `holdSeconds`, lets go and renders `totalSeconds` in blocks of
// 512 frames. Reverb and tremolo are off so the left channel is the plain piano.
std::vector<float> renderNote(PianoEngine& engine, int key, double holdSeconds, double totalSeconds) {
  engine.applyParameterNow(kReverbLevel, 0.0f);
  engine.applyParameterNow(kTremoloOnOff, 0.0f);
  const float rate = engine.sampleRate();
  const size_t total = static_cast<size_t>(totalSeconds * rate);
  const size_t release = static_cast<size_t>(holdSeconds * rate);
  std::vector<float> left(total), right(total);
  const MidiMessage strike[] = {{{0x90, static_cast<unsigned char>(key), 100}}};
  const MidiMessage letGo[] = {{{0x80, static_cast<unsigned char>(key), 0}}};
  engine.processEvents(strike, 1);
  for (size_t at = 0; at < total; at += 512) {
    // True for one block only, the one holding the release frame, and the note-off goes out ahead
    // of it. At 48 kHz a 2.0 s hold ends at frame 96000, so the block starting at 95744 sends it
    // 256 frames early.
    if (at <= release && release < at + 512) engine.processEvents(letGo, 1);
    const int frames = static_cast<int>(std::min<size_t>(512, total - at));
    engine.process(left.data() + at, right.data() + at, frames);
  }
  return left;
}

TEST(PianoEngineRender, PitchDecayAndReleaseAtSeveralRates) {
  const float rates[] = {44100.0f, 48000.0f, 96000.0f};
  const int keys[] = {33, 60, 84};
  for (float rate : rates) {
    for (int key : keys) {
      auto engine = std::make_unique<PianoEngine>(3u);
      engine->resume(rate, GlobalOptions{}, kDefaultParameterValues.data());
      const std::vector<float> out = renderNote(*engine, key, 2.0, 3.5);
      SCOPED_TRACE(testing::Message() << "key " << key << " at " << rate << " Hz");
      float peak = 0.0f;
      for (float x : out) {
        ASSERT_TRUE(std::isfinite(x));
        peak = std::max(peak, std::fabs(x));
      }
      EXPECT_GT(peak, 0.01f);
      EXPECT_LT(peak, 2.0f);

      const double expected = engine->tuning().frequency[key];
      // From 0.3 s to 1.5 s: after the attack and before the release at 2.0 s.
      const size_t from = static_cast<size_t>(0.3 * rate), count = static_cast<size_t>(1.2 * rate);
      const double measured = test::measureFundamental(out.data() + from, count, rate, expected);
      EXPECT_NEAR(test::centsBetween(measured, expected), 0.0, 3.0) << measured << " Hz for " << expected;

      const double early = rms(out, 0.2, 0.5, rate);
      const double held = rms(out, 1.6, 1.9, rate);
      const double after = rms(out, 3.1, 3.5, rate);
      EXPECT_LT(held, early) << "a held key decays";
      EXPECT_GT(decibels(held / early), -45.0) << "but keeps sounding while held";
      // The window starts 1.1 s after the release. Complete silence gives minus infinity here,
      // which also passes.
      EXPECT_LT(decibels(after / early), -80.0) << "a released key stops";
    }
  }
}

}  // namespace
}  // namespace kv30
