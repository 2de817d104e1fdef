// kv30-make-samples: synthesises the 24 excitation and noise zones and writes them as the C++
// source resources/samples/excitation_data.cpp. The output is reproducible bit for bit on
// every platform: a fixed-seed PRNG, double arithmetic only (built with -ffp-contract=off),
// and our own sine, exponential and square root instead of libm, whose results differ
// between C libraries.
//
//   kv30-make-samples OUTPUT.cpp        write the data file
//   kv30-make-samples --check FILE.cpp  regenerate in memory and compare byte for byte
//   kv30-make-samples --raw DIR         also write each zone as DIR/zoneNN.f32 (for listening)
#include "resources/samples/zone_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace kv30::samples {
namespace {

// ---------------------------------------------------------------------------------------------
// Deterministic arithmetic

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

double roundToInteger(double x) { return static_cast<double>(static_cast<int64_t>(x < 0.0 ? x - 0.5 : x + 0.5)); }

// sin(2 pi turns), Taylor series after reduction to a quarter turn; error below 1e-15.
double sineTurns(double turns) {
  double r = turns - roundToInteger(turns);  // -0.5 .. 0.5
  if (r > 0.25) r = 0.5 - r;
  if (r < -0.25) r = -0.5 - r;
  const double x = 2.0 * kPi * r;  // -pi/2 .. pi/2
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int n = 1; n <= 12; ++n) {
    term = -term * x2 / static_cast<double>((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

// e^x, Taylor series after reduction by powers of two.
double exponential(double x) {
  if (x < -700.0) return 0.0;
  const double k = roundToInteger(x / kLn2);
  const double r = x - k * kLn2;  // |r| <= 0.35
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 22; ++n) {
    term = term * r / static_cast<double>(n);
    sum += term;
  }
  int power = static_cast<int>(k);
  const double factor = power < 0 ? 0.5 : 2.0;
  for (power = power < 0 ? -power : power; power > 0; --power) sum *= factor;
  return sum;
}

double powerOfTwo(double exponent) { return exponential(exponent * kLn2); }

double absolute(double x) { return x < 0.0 ? -x : x; }

// splitmix64: small, well mixed, fully specified.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }  // 0 .. 1
  double between(double low, double high) { return low + (high - low) * uniform(); }
  double bipolar() { return 2.0 * uniform() - 1.0; }
};

// One-pole lowpass coefficient for a cutoff in Hz.
double onePolePole(double cutoff, double rate) { return exponential(-2.0 * kPi * cutoff / rate); }

// ---------------------------------------------------------------------------------------------
// Sound components. Every component adds into a buffer of doubles at its own start time.

using Signal = std::vector<double>;

// A damped sinusoid: a resonance of the body, the key or a string. Its onset is softened over
// `attack` seconds so that no component starts with a step. Runs as a rotating phasor with
// recursive envelopes: a few multiplies per sample, the same on every machine.
void addMode(Signal& out, double rate, double start, double frequency, double decay, double amplitude, double phase,
             double attack) {
  const int first = static_cast<int>(start * rate);
  const double stepCos = sineTurns(frequency / rate + 0.25), stepSin = sineTurns(frequency / rate);
  double re = sineTurns(phase + 0.25), im = sineTurns(phase);  // phasor; the output is im
  const double decayStep = exponential(-1.0 / (decay * rate));
  const double attackStep = exponential(-1.0 / (attack * rate));
  double envelope = amplitude, attackRemainder = 1.0;  // envelope x (1 - attackRemainder)
  for (int n = first < 0 ? 0 : first; n < static_cast<int>(out.size()); ++n) {
    if (n - first > 0 && envelope < 1e-7 * amplitude + 1e-12) break;
    out[n] += envelope * (1.0 - attackRemainder) * im;
    const double nextRe = re * stepCos - im * stepSin;
    im = re * stepSin + im * stepCos;
    re = nextRe;
    envelope *= decayStep;
    attackRemainder *= attackStep;
  }
}

// A short burst of filtered noise: the felt and wood contact itself. Band-limited by a
// one-pole highpass and a two-pole lowpass (cutoffs in Hz).
void addNoiseBurst(Signal& out, double rate, double start, double attack, double decay, double amplitude, double lowCut,
                   double highCut, Random& random) {
  const int first = static_cast<int>(start * rate);
  const double lowPole = onePolePole(lowCut, rate);
  const double highPole = onePolePole(highCut, rate);
  double dcState = 0.0, low1 = 0.0, low2 = 0.0;
  const int length = static_cast<int>((attack + 12.0 * decay) * rate) + 1;
  for (int i = 0; i < length && first + i < static_cast<int>(out.size()); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = exponential(-t / decay) * (1.0 - exponential(-t / attack));
    const double x = random.bipolar() * envelope;
    low1 = highPole * low1 + (1.0 - highPole) * x;
    low2 = highPole * low2 + (1.0 - highPole) * low1;
    dcState = lowPole * dcState + (1.0 - lowPole) * low2;
    if (first + i >= 0) out[first + i] += amplitude * (low2 - dcState);
  }
}

// The force of a felt hammer or a key on its bed: a raised-cosine pulse lasting `contact`
// seconds. Its spectrum falls off above about 1 / contact.
void addForcePulse(Signal& out, double rate, double start, double contact, double amplitude) {
  const int first = static_cast<int>(start * rate);
  const int length = static_cast<int>(contact * rate) + 1;
  for (int i = 0; i < length && first + i < static_cast<int>(out.size()); ++i) {
    const double phase = static_cast<double>(i) / (contact * rate);
    if (first + i >= 0) out[first + i] += amplitude * 0.5 * (1.0 - sineTurns(phase + 0.25));
  }
}

// The microphone's view: a 20 Hz one-pole highpass, so that the unipolar force pulses leave
// no DC offset in a zone (the strings' loops would otherwise hold it).
void removeDc(Signal& s, double rate) {
  const double pole = onePolePole(20.0, rate);
  double previousIn = 0.0, previousOut = 0.0;
  for (double& x : s) {
    const double in = x;
    x = in - previousIn + pole * previousOut;
    previousIn = in;
    previousOut = x;
  }
}

double peakOf(const Signal& s, size_t from, size_t to) {
  double peak = 0.0;
  for (size_t n = from; n < to && n < s.size(); ++n) peak = absolute(s[n]) > peak ? absolute(s[n]) : peak;
  return peak;
}

// Peak of the last samples, as the data tests measure the level a zone ends at.
constexpr size_t kEndWindow = 64;
double endPeakOf(const Signal& s) { return peakOf(s, s.size() - kEndWindow, s.size()); }

// ---------------------------------------------------------------------------------------------
// Key zones 0..19: a felt hammer striking the strings, heard through the piano body.

// The body's resonances, the same instrument for every key: log-spaced modes 90 .. 3200 Hz,
// lower ones ringing longer.
struct BodyMode {
  double frequency, decay, amplitude, phase;
};

std::vector<BodyMode> makeBodyModes() {
  Random random(0xB0D7ull);
  std::vector<BodyMode> modes;
  constexpr int kModes = 28;
  for (int m = 0; m < kModes; ++m) {
    const double position = (static_cast<double>(m) + random.between(0.15, 0.85)) / kModes;
    const double frequency = 90.0 * powerOfTwo(position * 5.15);  // 90 .. 3200 Hz
    const double decay = 0.11 * powerOfTwo(-0.55 * (position * 5.15)) * random.between(0.7, 1.3);
    const double amplitude = random.between(0.45, 1.0) * powerOfTwo(-0.25 * position * 5.15);
    modes.push_back({frequency, decay, amplitude, random.uniform()});
  }
  return modes;
}

// Level of a key zone's last samples (peak of the last 64, full scale 1) that a take must
// reach: the zone must still sound firmly when the player's fade ends it.
constexpr double kLowestEndLevel = 0.3;
constexpr double kHighestEndLevel = 0.72;
constexpr int kTakes = 32;
constexpr double kPromptShare = 0.45;  // part of a string partial that dies quickly  // phase draws tried per key zone

double squareRoot(double x) {  // Newton's iteration, exact to the last bits for x > 0
  double root = x > 1.0 ? x : 1.0;
  for (int i = 0; i < 100; ++i) root = 0.5 * (root + x / root);
  return root;
}

double rmsOf(const Signal& s) {
  double sum = 0.0;
  for (double x : s) sum += x * x;
  return squareRoot(sum / static_cast<double>(s.size()));
}

// Strike plus `share` of the strings, scaled to peak at `peak`; returns the scale.
double mix(const Signal& strike, const Signal& strings, double share, double peak, Signal& out) {
  for (size_t n = 0; n < out.size(); ++n) out[n] = strike[n] + share * strings[n];
  const double scale = peak / peakOf(out, 0, out.size());
  for (double& x : out) x *= scale;
  return scale;
}

// Mixes strike and strings so that the zone peaks at `peak` and its strings stand at
// `stringLevel` RMS, the drive they give the resonators. The string share is found by
// bisection; where the strings cannot reach that level the strongest mix is taken.
Signal mixKeyZone(const Signal& strike, const Signal& strings, double peak, double stringLevel) {
  Signal out(strike.size());
  const double stringsRms = rmsOf(strings);
  auto scaleFor = [&](double share) {
    double mixPeak = 0.0;
    for (size_t n = 0; n < strike.size(); ++n) {
      const double x = absolute(strike[n] + share * strings[n]);
      mixPeak = x > mixPeak ? x : mixPeak;
    }
    return peak / mixPeak;
  };
  double low = 0.0, high = 64.0;
  for (int i = 0; i < 40; ++i) {
    const double share = 0.5 * (low + high);
    (share * stringsRms * scaleFor(share) < stringLevel ? low : high) = share;
  }
  mix(strike, strings, high, peak, out);
  return out;
}

// One key zone: the strike (hammer and body) and the strings it sets ringing, mixed to `peak`
// with the strings at `stringLevel` RMS.
Signal synthesiseKeyZone(int zone, const std::vector<BodyMode>& body, double peak, double stringLevel) {
  const ZoneLayout& layout = kZoneLayouts[zone];
  const double rate = layout.rate;
  const double root = 440.0 * powerOfTwo((layout.rootKey - 69) / 12.0);
  const double treble = (layout.rootKey - 27) / 70.0;  // 0 in the lowest zone, 1 in the highest
  const double duration = layout.length / rate;
  Random random(0x5EED0000ull + static_cast<uint64_t>(zone) * 7919ull);

  Signal strike(layout.length, 0.0);

  // Hammer: longer, softer contact in the bass (about 4 ms) than in the treble (about 0.8 ms).
  const double contact = 0.0040 - 0.0032 * treble;
  // The top octave's short strings take little of the hammer's impact into the body: its knock
  // is softer beside the strings.
  const double knock = 1.0 - 0.5 * treble * treble * treble * treble;
  addForcePulse(strike, rate, 0.0, contact, 0.55 * knock);
  // Felt and wood noise of the impact, brighter in the treble.
  const double knockCutoff = 3000.0 + 5000.0 * treble;   // Hz
  const double stringCutoff = 1440.0 + 4160.0 * treble;  // Hz, where the felt stops driving partials
  addNoiseBurst(strike, rate, 0.0, 0.00015, 0.0012 - 0.0006 * treble, 1.6 * knock, 60.0, knockCutoff, random);

  // Body modes, driven hardest near the register of the zone.
  const double bodyCentre = root * 2.0 < 160.0 ? 160.0 : (root * 2.0 > 2600.0 ? 2600.0 : root * 2.0);
  for (const BodyMode& mode : body) {
    double octaves = 0.0;
    for (double f = mode.frequency; f > bodyCentre * 1.0001; f *= 0.5) octaves += 1.0;
    for (double f = mode.frequency; f < bodyCentre * 0.9999; f *= 2.0) octaves += 1.0;
    const double weight = 1.0 / (1.0 + 0.35 * octaves * octaves);
    // Short zones were cut from the brighter, faster-dying treble: their body rings shorter.
    const double decayLimit = 0.004 + 0.2 * duration;
    addMode(strike, rate, 0.0, mode.frequency, mode.decay < decayLimit ? mode.decay : decayLimit,
            0.35 * knock * mode.amplitude * weight, mode.phase, contact * 0.5);
  }

  removeDc(strike, rate);

  // Strings: harmonic partials with a little stiffness, shaped by the strike point (1/8.5 of
  // the string) and the felt. They ring on past the end of the zone. The partials' phases are
  // drawn anew for each of several "takes"; the take kept is the one whose strings are the
  // least peaky (most drive for the peak) among those that end at a firm level for the
  // player's fade.
  const double stiffness = 0.00006 + 0.0025 * treble * treble;
  const double fundamentalDecay = duration * (5.0 + 2.0 * treble);
  const double promptDecay = 0.002 + 0.2 * duration;
  Signal strings(layout.length, 0.0);
  Signal best;
  double bestCrest = 0.0;
  for (int take = 0; take < kTakes; ++take) {
    Random phases(0x7A4E0000ull + static_cast<uint64_t>(zone) * 131ull + static_cast<uint64_t>(take));
    std::fill(strings.begin(), strings.end(), 0.0);
    for (int n = 1; n <= 60; ++n) {
      const double frequency = n * root * (1.0 + 0.5 * stiffness * n * n);
      if (frequency > 0.42 * rate) break;
      const double strikePoint = absolute(sineTurns(0.5 * n / 8.5));
      const double ratio = frequency / stringCutoff;
      const double felt = 1.0 / (1.0 + ratio * ratio);
      const double amplitude = strikePoint * felt / (0.6 + 0.4 * n);
      // Two-stage decay, as struck strings have: a prompt part that dies quickly after the
      // blow and a slow aftersound that carries on.
      const double decay = fundamentalDecay / (1.0 + frequency / 900.0);
      const double phase = phases.uniform();
      addMode(strings, rate, 0.0, frequency, promptDecay, kPromptShare * amplitude, phase, contact);
      addMode(strings, rate, 0.0, frequency, decay, (1.0 - kPromptShare) * amplitude, phase, contact);
    }
    const double crest = peakOf(strings, 0, strings.size()) / rmsOf(strings);
    if (!best.empty() && crest >= bestCrest) continue;
    Signal zoneMix = mixKeyZone(strike, strings, peak, stringLevel);
    const double endLevel = endPeakOf(zoneMix);
    if (endLevel < kLowestEndLevel || endLevel > kHighestEndLevel) continue;
    best = std::move(zoneMix);
    bestCrest = crest;
  }
  if (best.empty()) {
    std::cerr << "kv30-make-samples: no take of zone " << zone << " ends between " << kLowestEndLevel << " and "
              << kHighestEndLevel << "\n";
    std::exit(1);
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Noise zones 20..23 at 16 kHz: the key action and the pedal mechanism.

// Takes out the DC and scales to peak at `peak`.
Signal finishNoise(Signal s, double rate, double peak) {
  removeDc(s, rate);
  const double scale = peak / peakOf(s, 0, s.size());
  for (double& x : s) x *= scale;
  return s;
}

struct Resonance {
  double frequency;  // Hz
  double decay;      // s to fall by 1/e
  double level;      // relative amplitude
};

// Wood or felt hitting wood: a force pulse of `contact` seconds that sets a set of
// resonances ringing. `brightness` 0..1 scales the resonances above 600 Hz, `ring` their decay.
void addThud(Signal& out, double rate, double start, double contact, double level,
             const std::vector<Resonance>& resonances, double brightness, double ring, Random& random) {
  addForcePulse(out, rate, start, contact, level);
  for (const Resonance& r : resonances) {
    const double weight = r.frequency > 600.0 ? brightness : 1.0;
    addMode(out, rate, start, r.frequency, r.decay * ring, 0.25 * level * r.level * weight, random.uniform(),
            contact * 0.25);
  }
}

// The key frame and keybed under the keys.
const std::vector<Resonance> kKeyFrame = {
    {118.0, 0.070, 1.0},  {176.0, 0.055, 0.8},  {263.0, 0.040, 0.7},   {410.0, 0.030, 0.55},
    {655.0, 0.022, 0.45}, {980.0, 0.016, 0.35}, {1530.0, 0.011, 0.25}, {2320.0, 0.008, 0.18},
};
// The case, heard faintly booming after a firm knock.
const std::vector<Resonance> kCase = {{71.0, 0.16, 1.0}, {97.0, 0.12, 0.6}, {143.0, 0.09, 0.4}};
// The damper rail and its felts.
const std::vector<Resonance> kDamperRail = {
    {84.0, 0.09, 1.0}, {131.0, 0.07, 0.8}, {205.0, 0.05, 0.6}, {340.0, 0.035, 0.4}, {560.0, 0.02, 0.25}};
// The pedal lever and trapwork.
const std::vector<Resonance> kPedalLever = {{62.0, 0.08, 1.0},  {97.0, 0.06, 0.8},   {152.0, 0.045, 0.6},
                                            {248.0, 0.03, 0.5}, {430.0, 0.02, 0.35}, {780.0, 0.012, 0.2}};

// A key going down: the finger's tick on the key top, then the key bottoming on its felt with
// the key frame ringing, one small rebound, and the case answering. `hard` 0..1 sets speed,
// brightness and level.
Signal synthesiseKeyStrike(int zone, double hard, double peak) {
  const double rate = kZoneLayouts[zone].rate;
  Signal out(kZoneLayouts[zone].length, 0.0);
  Random random(0x4B45590000ull + static_cast<uint64_t>(zone));
  const double bottom = 0.024 - 0.010 * hard;  // key travel time, s
  addNoiseBurst(out, rate, 0.004, 0.0002, 0.0006, 0.25 + 0.35 * hard, 900.0, 5000.0, random);
  addThud(out, rate, bottom, 0.006 - 0.002 * hard, 0.9, kKeyFrame, 0.4 + 0.6 * hard, 1.3 - 0.3 * hard, random);
  addNoiseBurst(out, rate, bottom, 0.0004, 0.003 + 0.002 * (1.0 - hard), 0.6 + 0.6 * hard, 80.0, 1200.0 + 2400.0 * hard,
                random);
  addThud(out, rate, bottom + 0.040 + 0.015 * (1.0 - hard), 0.005, 0.18, kKeyFrame, 0.5, 1.0, random);
  addThud(out, rate, bottom + 0.002, 0.012, 0.12 + 0.1 * hard, kCase, 1.0, 1.0, random);
  return finishNoise(out, rate, peak);
}

// The dampers dropping back onto the strings: a soft felt-and-wood clunk and a short rattle
// of the damper heads settling.
Signal synthesisePedalRelease(double peak) {
  const double rate = kZoneLayouts[22].rate;
  Signal out(kZoneLayouts[22].length, 0.0);
  Random random(0xDA3Bull);
  const double landing = 0.012;
  addThud(out, rate, landing, 0.009, 0.8, kDamperRail, 1.0, 1.0, random);
  addNoiseBurst(out, rate, landing, 0.001, 0.006, 0.7, 60.0, 900.0, random);
  // Rattle: the heads bounce with shrinking gaps and levels.
  double time = landing + 0.021;
  double gap = 0.017, level = 0.30;
  for (int bounce = 0; bounce < 6; ++bounce) {
    addNoiseBurst(out, rate, time, 0.0002, 0.0015, level, 700.0, 3800.0, random);
    addMode(out, rate, time, random.between(1500.0, 2100.0), 0.004, 0.25 * level, random.uniform(), 0.0003);
    time += gap * random.between(0.85, 1.15);
    gap *= 0.72;
    level *= 0.62;
  }
  return finishNoise(out, rate, peak);
}

// The pedal going down: the foot on the pedal, the lever and the damper rail lifting.
Signal synthesisePedalPress(double peak) {
  const double rate = kZoneLayouts[23].rate;
  Signal out(kZoneLayouts[23].length, 0.0);
  Random random(0x9EDAull);
  addNoiseBurst(out, rate, 0.004, 0.002, 0.010, 0.35, 60.0, 700.0, random);  // foot on pedal
  const double lift = 0.026;
  addThud(out, rate, lift, 0.012, 0.7, kPedalLever, 1.0, 1.0, random);
  addNoiseBurst(out, rate, lift + 0.003, 0.0005, 0.004, 0.35, 300.0, 2600.0, random);  // wood knock
  return finishNoise(out, rate, peak);
}

// ---------------------------------------------------------------------------------------------
// Output

// RMS of each key zone's string part, balanced by ear and by measuring notes through the
// strings so that neighbouring zones sound equally loud.
constexpr double kStringLevels[kKeyZoneCount] = {
    0.42, 0.40, 0.30, 0.28, 0.27, 0.50, 0.28, 0.29, 0.23, 0.28,
    0.26, 0.37, 0.26, 0.28, 0.29, 0.30, 0.40, 0.45, 0.50, 0.50,
};

std::vector<Signal> synthesiseAll() {
  std::vector<Signal> zones;
  const std::vector<BodyMode> body = makeBodyModes();
  for (int zone = 0; zone < kKeyZoneCount; ++zone) {
    // Peaks 0.93 .. 0.97, varied a little as recordings would be.
    const double peak = 0.93 + 0.04 * ((zone * 7) % 5) / 4.0;
    zones.push_back(synthesiseKeyZone(zone, body, peak, kStringLevels[zone]));
  }
  zones.push_back(synthesiseKeyStrike(20, 1.0, 0.27));
  zones.push_back(synthesiseKeyStrike(21, 0.35, 0.16));
  zones.push_back(synthesisePedalRelease(0.21));
  zones.push_back(synthesisePedalPress(0.19));
  return zones;
}

// A float literal with 9 significant digits, which reads back as exactly the same float.
std::string floatLiteral(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string literal = text;
  if (literal.find_first_of(".en") == std::string::npos) literal += ".0";
  return literal + "f";
}

std::string sourceText(const std::vector<Signal>& zones) {
  static const char* const kUse[] = {"key strike, loud", "key strike, soft", "pedal release", "pedal press"};
  std::ostringstream out;
  out << "// Generated by kv30-make-samples (resources/samples/make_samples.cpp); do not edit.\n"
         "// Regenerate with: cmake --build --preset linux --target kv30-regenerate-samples\n"
         "#include \"resources/samples/excitation_data.h\"\n\n"
         "namespace kv30 {\n\n"
         "const float kExcitationSamples[kExcitationSampleCount] = {\n";
  for (int zone = 0; zone < kZoneCount; ++zone) {
    const ZoneLayout& layout = kZoneLayouts[zone];
    out << "    // zone " << zone << ": ";
    if (zone < kKeyZoneCount)
      out << "key excitation, root key " << layout.rootKey;
    else
      out << kUse[zone - kKeyZoneCount];
    out << ", " << static_cast<int>(layout.rate) << " Hz, " << layout.length << " samples\n";
    const Signal& s = zones[zone];
    for (size_t n = 0; n < s.size(); n += 8) {
      out << "   ";
      for (size_t i = n; i < n + 8 && i < s.size(); ++i) out << ' ' << floatLiteral(static_cast<float>(s[i])) << ',';
      out << '\n';
    }
  }
  out << "};\n\n}  // namespace kv30\n";
  return out.str();
}

int usage() {
  std::cerr << "usage: kv30-make-samples OUTPUT.cpp\n"
               "       kv30-make-samples --check FILE.cpp\n"
               "       kv30-make-samples --raw DIR   (one raw 32-bit float file per zone)\n";
  return 2;
}

int check(const std::string& path, const std::string& expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "kv30-make-samples: cannot read " << path << "\n";
    return 1;
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  const std::string actual = contents.str();
  if (actual == expected) return 0;
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  size_t line = 1;
  for (size_t i = 0; i < at; ++i) line += expected[i] == '\n' ? 1 : 0;
  std::cerr << "kv30-make-samples: " << path << " differs from the generated data at line " << line
            << " (regenerate it with the kv30-regenerate-samples target)\n";
  return 1;
}

int writeRaw(const std::string& dir, const std::vector<Signal>& zones) {
  for (int zone = 0; zone < kZoneCount; ++zone) {
    char name[32];
    std::snprintf(name, sizeof name, "/zone%02d.f32", zone);
    std::ofstream out(dir + name, std::ios::binary);
    for (double x : zones[zone]) {
      const float value = static_cast<float>(x);
      out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    if (!out) {
      std::cerr << "kv30-make-samples: cannot write " << dir << name << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace kv30::samples

int main(int argc, char** argv) {
  using namespace kv30::samples;
  if (argc < 2 || argc > 3) return usage();
  const std::string first = argv[1];
  if ((first == "--check" || first == "--raw") != (argc == 3)) return usage();
  const std::vector<Signal> zones = synthesiseAll();
  if (first == "--raw") return writeRaw(argv[2], zones);
  const std::string text = sourceText(zones);
  if (first == "--check") return check(argv[2], text);
  std::ofstream out(first, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "kv30-make-samples: cannot write " << first << "\n";
    return 1;
  }
  return 0;
}
