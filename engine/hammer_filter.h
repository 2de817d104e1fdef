// The refined hammer's tone: felt stiffens with force, so a harder blow passes more highs. The
// recorded excitation goes through two one-pole lowpasses whose cutoff follows the key's first
// partial and rises with velocity (the commuted route: Smith & Van Duyne, "Commuted piano
// synthesis", ICMC 1995; the felt law F = Q0 x^p of Chaigne & Askenfelt, JASA 95, 1994 and
// Stulov, JASA 97(4), 1995 is why). Designed in Hz at the running rate, so a note's attack does
// not depend on the rate. Set on the audio thread at a note-on (one exp), stepped per sample.
#pragma once

#include <cmath>
#include <complex>

namespace kv30 {

// Below this first partial the hammers are heavier and their hard blows reach further up the
// string's partials (the clang of a grand's bass): the top harmonic count grows as
// (kClangReferenceHz / f1)^kClangExponent.
inline constexpr double kClangReferenceHz = 165.0;  // about key 52
inline constexpr double kClangExponent = 0.85;

// The lowpass's cutoff in Hz for a blow of `velocity` 0..127 on a key whose first partial is `firstPartialHz`:
// never below 2 f1, rising with velocity, limited to 0.45 of the rate and to 18 kHz.
inline double hammerCutoffHz(double firstPartialHz, int velocity, double sampleRate, double softShift) {
  const double v = velocity < 0 ? 0.0 : velocity > 127 ? 1.0 : velocity / 127.0;
  // Harmonics the felt lets through: 2 at the softest blow, about 30 at the hardest (more of both
  // in the bass); the soft pedal (softShift < 1) meets the strings with the hammer's less used, softer
  // felt.
  const double reach =
      firstPartialHz < kClangReferenceHz ? std::pow(kClangReferenceHz / firstPartialHz, kClangExponent) : 1.0;
  const double harmonics = 2.0 * reach * reach * std::sqrt(reach) + 28.0 * reach * softShift * v * v;
  double hz = harmonics * firstPartialHz;
  const double top = std::fmin(18000.0, 0.45 * sampleRate);
  if (hz > top) hz = top;
  if (hz < 2.0 * firstPartialHz) hz = 2.0 * firstPartialHz;
  return hz;
}

// Share of the hammer's slope added at a blow of `velocity` 0..127: a hard felt adds highs the
// recorded excitation lacks; nothing at soft blows. The bass's heavy hammers add more, as much
// from a forte (velocity kClangFullVelocity) up as the clang is then at its fullest.
inline constexpr int kClangFullVelocity = 110;
inline double hammerTilt(int velocity, double softShift, double firstPartialHz) {
  const double v = velocity < 0 ? 0.0 : velocity > 127 ? 1.0 : velocity / 127.0;
  const double reach =
      firstPartialHz < kClangReferenceHz ? std::pow(kClangReferenceHz / firstPartialHz, kClangExponent) : 1.0;
  const double forte = velocity < kClangFullVelocity ? v : kClangFullVelocity / 127.0;
  return 1.5 * softShift * (v * v + (reach - 1.0) * forte * forte);
}

// The share of the bass hammer's clang (a burst of noise, highs the recorded excitation of the
// lowest keys lacks) at a blow of `velocity`: none from kClangReferenceHz up or at soft blows,
// fullest from kClangFullVelocity.
inline double hammerClang(int velocity, double softShift, double firstPartialHz) {
  if (firstPartialHz >= kClangReferenceHz) return 0.0;
  const double forte = (velocity < kClangFullVelocity ? velocity : kClangFullVelocity) / 127.0;
  const double reach = std::pow(kClangReferenceHz / firstPartialHz, kClangExponent);
  return softShift * (reach - 1.0) * forte * forte * forte;
}

// The power a blow gives the strings through a hammer filter of this cutoff and slope share, for
// an excitation whose harmonics of f1 fall as n^-0.75: what a harder felt adds, to be taken back.
inline double hammerPower(double cutoffHz, double tiltShare, double firstPartialHz, double sampleRate) {
  constexpr double kTwoPi = 6.283185307179586;
  const double pole = std::exp(-kTwoPi * cutoffHz / sampleRate);
  const double tilt = tiltShare * sampleRate / (kTwoPi * (900.0 + 1.5 * firstPartialHz));
  double power = 0.0;
  for (int n = 1; n <= 32 && n * firstPartialHz < 0.45 * sampleRate; ++n) {
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * n * firstPartialHz / sampleRate);
    const std::complex<double> lowpass = (1.0 - pole) / (1.0 - pole * z1);
    const std::complex<double> h = lowpass * lowpass * (1.0 + tilt * (1.0 - z1));
    power += std::norm(h) / (n * std::sqrt(static_cast<double>(n)));
  }
  return power;
}

struct HammerFilter {
  float pole = 0.0f;  // per sample, both sections
  float state1 = 0.0f;
  float state2 = 0.0f;
  float tilt = 0.0f;  // slope share, scaled so it is +3 dB at tiltReferenceHz when the share is 1
  float previous = 0.0f;

  // The states carry over: a restrike does not click.
  void set(double cutoffHz, double tiltShare, double firstPartialHz, double sampleRate) {
    constexpr double kTwoPi = 6.283185307179586;
    pole = static_cast<float>(std::exp(-kTwoPi * cutoffHz / sampleRate));
    // Above about 1 kHz in the bass, from a few partials up in the treble.
    const double tiltReferenceHz = 900.0 + 1.5 * firstPartialHz;
    tilt = static_cast<float>(tiltShare * sampleRate / (kTwoPi * tiltReferenceHz));
  }
  float step(float x) {
    state1 = x + pole * (state1 - x);
    state2 = state1 + pole * (state2 - state1);
    const float slope = state2 - previous;
    previous = state2;
    return state2 + tilt * slope;
  }
};

}  // namespace kv30
