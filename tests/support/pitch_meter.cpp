#include "support/pitch_meter.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace kv30::test {
namespace {

// Hann-windowed demodulation of `width` samples from `start` at angular frequency omega
// (radians per sample); the phase refers to the window's first sample.
std::complex<double> demodulate(const float* signal, std::size_t start, std::size_t width, double omega) {
  // Oscillator and window by rotation recurrences: cheap enough for long windows under emulation.
  const std::complex<double> carrierStep = std::polar(1.0, -omega);
  const std::complex<double> windowStep = std::polar(1.0, 2.0 * std::numbers::pi / static_cast<double>(width - 1));
  std::complex<double> carrier = 1.0;
  std::complex<double> window = 1.0;
  std::complex<double> sum = 0.0;
  for (std::size_t m = 0; m < width; ++m) {
    const double hann = 0.5 - 0.5 * window.real();
    sum += (hann * static_cast<double>(signal[start + m])) * carrier;
    carrier *= carrierStep;
    window *= windowStep;
  }
  return sum;
}

// Angular frequency from the phase advance between windows `distance` samples apart, taking
// the cycle count that lies closest to `guess`.
double refine(const float* signal, std::size_t width, std::size_t distance, double guess) {
  const std::complex<double> first = demodulate(signal, 0, width, guess);
  const std::complex<double> second = demodulate(signal, distance, width, guess);
  if (std::abs(first) == 0.0 || std::abs(second) == 0.0) return 0.0;
  const double advance = std::arg(second) - std::arg(first);  // omega * distance, modulo 2 pi
  const double d = static_cast<double>(distance);
  const double cycles = std::round((guess * d - advance) / (2.0 * std::numbers::pi));
  return (advance + 2.0 * std::numbers::pi * cycles) / d;
}

}  // namespace

double measureFundamental(const float* signal, std::size_t count, double sampleRate, double expectedHz) {
  const double period = sampleRate / expectedHz;
  const auto width = static_cast<std::size_t>(std::ceil(6.0 * period));
  const auto shortDistance = static_cast<std::size_t>(std::ceil(2.0 * period));
  if (static_cast<double>(count) < 10.0 * period || width < 8) return 0.0;
  const std::size_t longDistance = count - width;
  double omega = 2.0 * std::numbers::pi / period;
  omega = refine(signal, width, shortDistance, omega);
  if (omega <= 0.0) return 0.0;
  omega = refine(signal, width, longDistance, omega);
  omega = refine(signal, width, longDistance, omega);  // demodulating nearer the truth
  return omega * sampleRate / (2.0 * std::numbers::pi);
}

double centsBetween(double measuredHz, double referenceHz) { return 1200.0 * std::log2(measuredHz / referenceHz); }

}  // namespace kv30::test
