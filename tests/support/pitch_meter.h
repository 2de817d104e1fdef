// Fundamental frequency of a steady or exponentially decaying periodic signal.
//
// The signal is demodulated at the expected frequency in two Hann windows of six expected
// periods; the phase advance between the windows gives the frequency. Windows far apart give
// a precise value, windows two periods apart resolve which cycle count is meant, so the meter
// captures fundamentals within about +-20 % of the expectation. Exponential decay weights both
// windows alike and does not bias the result.
#pragma once

#include <cstddef>

namespace kv30::test {

// Returns the measured fundamental in Hz, or 0 when the signal is shorter than ten expected
// periods or silent.
double measureFundamental(const float* signal, std::size_t count, double sampleRate, double expectedHz);

// 1200 * log2(measured / reference).
double centsBetween(double measuredHz, double referenceHz);

}  // namespace kv30::test
