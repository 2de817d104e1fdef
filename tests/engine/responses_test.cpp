// What a listener hears, measured: each lowpass's resonance peak and -3 dB frequency from its
// impulse response, the equaliser's band gains, the reverb's decay time against Reverb Decay,
// and the tremolo's depth. The figures are the design's, at 48 kHz, as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/master_chain.h"
#include "engine/parameters.h"

namespace kv30 {
namespace {

constexpr float kRate = 48000.0f;

// Magnitude spectrum (bins 0 .. n/2) of `signal` zero-padded to n, a power of two.
std::vector<double> magnitudeSpectrum(const std::vector<float>& signal, std::size_t n) {
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < signal.size() && i < n; ++i) a[i] = signal[i];
  for (std::size_t i = 1, j = 0; i < n; ++i) {  // bit-reversed order
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t start = 0; start < n; start += length) {
      std::complex<double> w(1.0);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> even = a[start + k], odd = a[start + k + length / 2] * w;
        a[start + k] = even + odd;
        a[start + k + length / 2] = even - odd;
        w *= step;
      }
    }
  }
  std::vector<double> magnitude(n / 2 + 1);
  for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = std::abs(a[k]);
  return magnitude;
}

struct LowpassResponse {
  double peakHz;    // where the gain is highest (0 without a resonance peak)
  double peakDb;    // that gain relative to the gain at 0 Hz
  double cutoffHz;  // first frequency above the peak where the gain falls 3 dB below 0 Hz's
};

LowpassResponse measureLowpass(ResonantLowpass filter) {
  constexpr std::size_t kSize = 1 << 17;
  std::vector<float> impulse(kSize);
  // The step's 1e-8 offset is a constant input; it only moves 0 Hz, by a negligible amount.
  for (std::size_t n = 0; n < kSize; ++n) impulse[n] = filter.lowpass(n == 0 ? 1.0f : 0.0f);
  const std::vector<double> magnitude = magnitudeSpectrum(impulse, kSize);
  const double binHz = kRate / static_cast<double>(kSize);
  const double dc = magnitude[0];
  std::size_t peak = 0;
  for (std::size_t k = 1; k < magnitude.size(); ++k)
    if (magnitude[k] > magnitude[peak]) peak = k;
  const double threshold = dc / std::sqrt(2.0);
  std::size_t k = peak;
  while (k + 1 < magnitude.size() && magnitude[k + 1] >= threshold) ++k;
  // Straight line between the last bin above and the first below the threshold.
  const double fraction = (magnitude[k] - threshold) / (magnitude[k] - magnitude[k + 1]);
  return {static_cast<double>(peak) * binHz, 20.0 * std::log10(magnitude[peak] / dc),
          (static_cast<double>(k) + fraction) * binHz};
}

TEST(Responses, EveryLowpassPeakAndCutoffAt48k) {
  struct Row {
    const char* name;
    LowpassSetting setting;
    double peakHz, peakDb, cutoffHz;
  };
  const Row rows[] = {
      // name, setting, peak Hz (0: none), peak dB over 0 Hz, -3 dB Hz
      {"key noise", kKeyNoiseLowpass, 1046, 8.64, 1644},
      {"body split", kBodySplitLowpass, 0, 0.0, 115},
      {"body", kBodyLowpass, 5140, 7.86, 8351},
      {"resonance", kResonanceLowpass, 1074, 0.58, 2146},
      {"send", kSendLowpass, 0, 0.0, 1418},
      {"equaliser high split", kEqHighSplit, 3206, 6.48, 5140},
      {"equaliser low split", kEqLowSplit, 132, 4.89, 212},
      {"reverb input split", {kReverbInputSplitK, kReverbInputSplitQ}, 0, 0.0, 730},
      {"reverb tone", {kReverbToneK, kReverbToneQ}, 0, 0.0, 8160},
  };
  for (const Row& row : rows) {
    ResonantLowpass filter;
    filter.setup(row.setting.k, row.setting.q);
    const LowpassResponse r = measureLowpass(filter);
    EXPECT_NEAR(r.peakHz, row.peakHz, 0.01 * row.peakHz + 1.0) << row.name;
    EXPECT_NEAR(r.peakDb, row.peakDb, 0.01) << row.name;
    EXPECT_NEAR(r.cutoffHz, row.cutoffHz, 0.005 * row.cutoffHz + 0.5) << row.name;
  }
}

// A master chain at 48 kHz with the default program, then `changes`.
struct Chain {
  MasterChain chain;
  EngineValues values;
  Chain() {
    chain.setup(kRate, 1.0f);
    for (int index = 0; index < kNumParams; ++index)
      set(index, kDefaultParameterValues[static_cast<std::size_t>(index)]);
  }
  void set(int index, float v) { applyParameterToEngine(index, v, 1.0f, values, chain); }
};

// Gain in dB of `step` for a sine of `hz`, after a second to settle.
template <class Step>
double sineGainDb(Step&& step, double hz) {
  double in = 0.0, out = 0.0;
  for (int n = 0; n < 2 * static_cast<int>(kRate); ++n) {
    const float x = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * hz * n / kRate));
    const float y = step(x);
    if (n >= static_cast<int>(kRate)) {
      in += static_cast<double>(x) * x;
      out += static_cast<double>(y) * y;
    }
  }
  return 10.0 * std::log10(out / in);
}

TEST(Responses, EqualiserBandGains) {
  // Knob values (bass, middle, treble) and the gain in dB at 40 Hz, 1 kHz and 12 kHz: each band
  // alone reaches its own region and leaves the others far down; the default program (0.5 each)
  // sits 4 to 6 dB below the input; all three at full give the bands' 1.2, 1 and 1.2.
  struct Row {
    float bass, middle, treble;
    double at40Hz, at1kHz, at12kHz;
  };
  const Row rows[] = {
      {1.0f, 0.0f, 0.0f, 2.13, -31.73, -73.24},  //
      {0.0f, 1.0f, 0.0f, -14.59, 0.85, -19.36},  //
      {0.0f, 0.0f, 1.0f, -61.70, -19.61, 1.52},  //
      {0.5f, 0.5f, 0.5f, -4.36, -6.20, -4.45},   //
      {1.0f, 1.0f, 1.0f, 1.66, -0.18, 1.57},
  };
  for (const Row& row : rows) {
    Chain c;
    c.set(kEqBass, row.bass);
    c.set(kEqMiddle, row.middle);
    c.set(kEqTreble, row.treble);
    const double expected[] = {row.at40Hz, row.at1kHz, row.at12kHz};
    const double frequencies[] = {40.0, 1000.0, 12000.0};
    for (int i = 0; i < 3; ++i) {
      const double gain = sineGainDb([&](float x) { return c.chain.equaliserStep(x, c.values); }, frequencies[i]);
      EXPECT_NEAR(gain, expected[i], 0.05)
          << row.bass << " " << row.middle << " " << row.treble << " at " << frequencies[i] << " Hz";
    }
  }
}

// Seconds for the reverb's tail to fall 60 dB, from the slope between -5 and -35 dB of its
// backward-integrated energy (Schroeder), after an impulse into the reverb alone.
double reverbDecaySeconds(float reverbDecay) {
  Chain c;
  c.set(kReverbLevel, 1.0f);
  c.set(kReverbDecay, reverbDecay);
  c.chain.reverb.levelSmoother.value = c.values.reverbLevel;  // settled
  const int frames = 8 * static_cast<int>(kRate);
  std::vector<double> energy(static_cast<std::size_t>(frames));
  for (int n = 0; n < frames; ++n) {
    float left = n == 0 ? 1.0f : 0.0f, right = left;
    c.chain.reverb.step(c.values.reverbLevel, 1.0f, 0.0f, left, right);  // left return only
    energy[static_cast<std::size_t>(n)] = n == 0 ? 0.0 : static_cast<double>(left) * left;
  }
  for (int n = frames - 2; n >= 0; --n) energy[static_cast<std::size_t>(n)] += energy[static_cast<std::size_t>(n) + 1];
  const double total = energy[0];
  auto timeAt = [&](double db) {
    const double level = total * std::pow(10.0, db / 10.0);
    int n = 0;
    while (n < frames - 1 && energy[static_cast<std::size_t>(n)] > level) ++n;
    return n / static_cast<double>(kRate);
  };
  return (timeAt(-35.0) - timeAt(-5.0)) * 2.0;
}

TEST(Responses, ReverbDecayTimeFollowsReverbDecay) {
  struct Row {
    float reverbDecay;  // knob value
    double seconds;     // time to fall 60 dB
  };
  // A small room at 0, a hall at 1 (room size at its default).
  const Row rows[] = {{0.0f, 0.831}, {0.5f, 1.560}, {1.0f, 6.516}};
  for (const Row& row : rows)
    EXPECT_NEAR(reverbDecaySeconds(row.reverbDecay), row.seconds, 0.02 * row.seconds) << row.reverbDecay;
}

// Peak-to-trough ratio in dB of the mono tremolo's gain over whole cycles, settled.
double tremoloDepthDb(float depth) {
  Chain c;
  c.set(kTremoloOnOff, 1.0f);
  c.set(kTremoloDepth, depth);
  c.set(kTremoloSpeed, 0.5f);
  double low = 1e9, high = 0.0;
  for (int n = 0; n < 4 * static_cast<int>(kRate); ++n) {
    float left = 0.0f, right = 0.0f;
    c.chain.tremolo.step(1.0f, c.values.tremoloOn, c.values.tremoloDepth, kTremoloModeMono, left, right);
    if (n >= 2 * static_cast<int>(kRate)) {
      low = std::min(low, static_cast<double>(left));
      high = std::max(high, static_cast<double>(left));
    }
  }
  return 20.0 * std::log10(high / low);
}

TEST(Responses, TremoloDepth) {
  // The gain swings between 1 - depth and 1: 6 dB at half depth, 20 dB at 0.9.
  struct Row {
    float depth;  // knob value
    double db;    // loudest over quietest
  };
  const Row rows[] = {{0.1f, 0.915}, {0.25f, 2.499}, {0.5f, 6.021}, {0.9f, 20.0}};
  for (const Row& row : rows) EXPECT_NEAR(tremoloDepthDb(row.depth), row.db, 0.01) << row.depth;
}

}  // namespace
}  // namespace kv30
