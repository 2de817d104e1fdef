#include "engine/refined_string.h"

#include <complex>
#include <cstring>

namespace kv30 {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentsPerLog = 1200.0 / 0.69314718055994531;
constexpr double kLn1000 = 6.9077552789821371;  // 60 dB as a natural log of amplitude
// Partials the dispersion is fitted over, and the highest frequency that counts.
constexpr int kFittedPartials = 12;
constexpr double kHighestFittedHz = 18000.0;
// A dispersion section costs a few instructions per sample: fitted error in cents squared per
// partial that one more section must save to be worth it.
constexpr double kSectionPenalty = 0.02;

// Phase delay in samples of the first-order allpass (a + z^-1) / (1 + a z^-1) at w rad/sample.
double allpassPhaseDelay(double a, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  double phase = std::arg((a + z1) / (1.0 + a * z1));
  // The phase runs from 0 down to -pi over 0..pi; arg may return +pi at the very top.
  if (phase > 0.0) phase -= 2.0 * kPi;
  return -phase / w;
}

// Phase delay in samples of the one-pole g / (1 + p z^-1) (the gain does not matter).
double onePolePhaseDelay(double p, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  return std::arg(1.0 + p * z1) / w;  // minus the phase of 1 / (1 + p z^-1)
}

double onePoleMagnitude(double gain, double p, double w) {
  return std::fabs(gain) / std::abs(1.0 + p * std::polar(1.0, -w));
}

// Highest partial the dispersion is fitted over: up to 12, below 18 kHz and 0.45 of the rate.
int fittedPartials(const StringTarget& t) {
  const double top = std::fmin(kHighestFittedHz, 0.45 * t.sampleRate);
  int n = 1;
  while (n < kFittedPartials && stiffPartialHz(t.fundamentalHz, t.inharmonicity, n + 1) < top) ++n;
  return n;
}

// Dispersion by a cascade of identical first-order allpasses (Van Duyne & Smith, "A simplified
// approach to modeling dispersion caused by stiffness in strings and plates", ICMC 1994), tuned
// per key from (B, f0) as in Rauhala & Valimaki, "Tunable dispersion filter design for piano
// synthesis", IEEE SPL 13(5), 2006: the coefficient puts the partials on their stiff-string
// frequencies. Their trend curves are replaced by a direct least-squares fit (in cents over
// the fitted partials) for each section count, keeping the count with the smallest error.
void designDispersion(const StringTarget& t, StringDesign& d) {
  d.dispersionSections = 0;
  d.dispersionCoefficient = 0.0f;
  const int top = fittedPartials(t);
  if (t.inharmonicity <= 0.0 || top < 2 || t.dispersionSections == 0) return;
  if (t.dispersionSections > 0 && t.dispersionCoefficient <= 0.0 && t.dispersionCoefficient > -1.0) {
    d.dispersionSections = t.dispersionSections;
    d.dispersionCoefficient = static_cast<float>(t.dispersionCoefficient);
    return;
  }
  const double fs = t.sampleRate;
  double w[kFittedPartials + 1];
  double period[kFittedPartials + 1];  // loop delay partial n needs, in samples
  for (int n = 1; n <= top; ++n) {
    const double hz = stiffPartialHz(t.fundamentalHz, t.inharmonicity, n);
    w[n] = 2.0 * kPi * hz / fs;
    period[n] = n * fs / hz;
  }
  // Room left for the dispersion's delay at partial 1: the loop needs at least a sample of
  // delay line and the fractional allpass between 0.5 and 1.5.
  const double room = period[1] - onePolePhaseDelay(d.lossPole, w[1]) - 2.5;
  double bestCost = 1e300;
  const int fewest = t.dispersionSections > 0 ? t.dispersionSections : 1;
  const int most = t.dispersionSections > 0 ? t.dispersionSections : kMaxDispersionSections;
  for (int sections = fewest; sections <= most; ++sections) {
    // spread(a) = sections * (delay at partial 1 - delay at the top partial); 0 at a = 0,
    // rising as a falls toward its peak. The fit lies between that peak and 0.
    auto spread = [&](double a) { return sections * (allpassPhaseDelay(a, w[1]) - allpassPhaseDelay(a, w[top])); };
    // Low partials at a high rate need a close to -1: the grid thins out toward 0.
    double peakA = 0.0;
    double peak = 0.0;
    for (int i = 1; i <= 96; ++i) {
      const double a = std::exp2(-i / 8.0) - 1.0;
      const double s = spread(a);
      if (s > peak) {
        peak = s;
        peakA = a;
      }
    }
    // Error in cents squared over the fitted partials for coefficient a.
    auto cost = [&](double a) {
      const double first = sections * allpassPhaseDelay(a, w[1]);
      double sum = 0.0;
      for (int n = 2; n <= top; ++n) {
        const double error = (first - sections * allpassPhaseDelay(a, w[n])) - (period[1] - period[n]);
        const double cents = kCentsPerLog * error / period[n];
        sum += cents * cents;
      }
      return sum;
    };
    // Golden-section search between the peak and 0 (the fit is unimodal there).
    double low = peakA;
    double high = 0.0;
    constexpr double kGolden = 0.6180339887498949;
    double a1 = high - kGolden * (high - low);
    double a2 = low + kGolden * (high - low);
    double c1 = cost(a1);
    double c2 = cost(a2);
    for (int i = 0; i < 32; ++i) {
      if (c1 < c2) {
        high = a2;
        a2 = a1;
        c2 = c1;
        a1 = high - kGolden * (high - low);
        c1 = cost(a1);
      } else {
        low = a1;
        a1 = a2;
        c1 = c2;
        a2 = low + kGolden * (high - low);
        c2 = cost(a2);
      }
    }
    const double a = 0.5 * (low + high);
    if (sections * allpassPhaseDelay(a, w[1]) > room && t.dispersionSections < 0) continue;
    const double total = cost(a) + sections * kSectionPenalty;
    if (total < bestCost) {
      bestCost = total;
      d.dispersionSections = sections;
      d.dispersionCoefficient = static_cast<float>(a);
    }
  }
}

// One-pole loss filter from the decay time per frequency (Valimaki, Huopaniemi, Karjalainen &
// Janosy, "Physical modeling of plucked string instruments with application to real-time sound
// synthesis", JAES 44(5), 1996; Bank & Valimaki, "Robust loss filter design for digital
// waveguide synthesis of string tones", IEEE SPL 10(1), 2003): the per-pass gain
// G(f) = exp(-sigma(f) * n / f_n) is met exactly at partial 1 and at one upper partial.
void designLoss(const StringTarget& t, StringDesign& d) {
  const double fs = t.sampleRate;
  const double f1 = stiffPartialHz(t.fundamentalHz, t.inharmonicity, 1);
  const int upper = fittedPartials(t) < 5 ? fittedPartials(t) : 5;
  const double fm = stiffPartialHz(t.fundamentalHz, t.inharmonicity, upper);
  const double g1 = std::exp(-t.lossScale * dampingSigma(f1, t.firstPartialT60, f1) / f1);
  const double w1 = 2.0 * kPi * f1 / fs;
  double pole = 0.0;
  if (upper > 1) {
    const double gm = std::exp(-t.lossScale * dampingSigma(f1, t.firstPartialT60, fm) * upper / fm);
    const double wm = 2.0 * kPi * fm / fs;
    // |H|^2 = g^2 / (1 + 2 p cos w + p^2); the ratio at the two frequencies gives a quadratic
    // in p whose roots multiply to 1: the one inside the unit circle is the pole.
    const double r = (g1 * g1) / (gm * gm);
    const double half = std::cos(wm) - r * std::cos(w1);
    const double c = 1.0 - r;
    if (c < -1e-12) {
      const double disc = half * half - c * c;
      if (disc >= 0.0) {
        const double root1 = (-half + std::sqrt(disc)) / c;
        const double root2 = (-half - std::sqrt(disc)) / c;
        pole = std::fabs(root1) < 1.0 ? root1 : root2;
        if (!(std::fabs(pole) < 0.999)) pole = 0.0;
      }
    }
  }
  double gain = g1 * std::abs(1.0 + pole * std::polar(1.0, -w1));
  // Never more than unity anywhere: the loop also resonates at 0 Hz.
  const double dcGain = gain / std::fabs(1.0 + pole);
  if (dcGain > 0.99999) gain *= 0.99999 / dcGain;
  d.lossGain = static_cast<float>(gain);
  d.lossPole = static_cast<float>(pole);
}

}  // namespace

double dampingSigma(double firstPartialHz, double firstPartialT60, double hz) {
  const double w1 = 2.0 * kPi * firstPartialHz;
  const double w = 2.0 * kPi * hz;
  const double sigma1 = kLn1000 / firstPartialT60;
  // A very long first partial high up would need a negative b1: keep a tenth of its rate.
  double b1 = sigma1 - kDampingB3 * w1 * w1;
  if (b1 < 0.1 * sigma1) b1 = 0.1 * sigma1;
  const double b3 = (sigma1 - b1) / (w1 * w1);
  return b1 + b3 * w * w;
}

double loopPhaseDelay(const StringDesign& d, double hz, double sampleRate) {
  const double w = 2.0 * kPi * hz / sampleRate;
  return d.delay + onePolePhaseDelay(d.lossPole, w) +
         d.dispersionSections * allpassPhaseDelay(d.dispersionCoefficient, w) +
         allpassPhaseDelay(d.fractionCoefficient, w);
}

double loopPassGain(const StringDesign& d, double hz, double sampleRate) {
  return onePoleMagnitude(d.lossGain, d.lossPole, 2.0 * kPi * hz / sampleRate);
}

double loopPartialHz(const StringDesign& d, int n, double sampleRate) {
  // Fixed point of f = n fs / D(f); D changes slowly with f, so a few rounds converge.
  double hz = n * sampleRate / loopPhaseDelay(d, 0.0001 * sampleRate, sampleRate);
  for (int i = 0; i < 60; ++i) {
    const double next = n * sampleRate / loopPhaseDelay(d, hz, sampleRate);
    if (std::fabs(next - hz) < 1e-9 * hz) return next;
    hz = 0.5 * (hz + next);
  }
  return hz;
}

// Loop length: fs / f1 less the phase delay at f1 of the loss, dispersion and fractional
// filters; the fraction by a first-order Thiran allpass, a = (1 - d) / (1 + d) with d in
// 0.5..1.5 (Laakso, Valimaki, Karjalainen & Laine, "Splitting the unit delay", IEEE SP Magazine
// 13(1), 1996): flat magnitude, so no key or rate loses highs to its fraction.
void tuneLoop(const StringTarget& t, StringDesign& d) {
  const double fs = t.sampleRate;
  const double f1 = stiffPartialHz(t.fundamentalHz, t.inharmonicity, 1);
  const double w1 = 2.0 * kPi * f1 / fs;
  const double rest = fs / f1 - onePolePhaseDelay(d.lossPole, w1) -
                      d.dispersionSections * allpassPhaseDelay(d.dispersionCoefficient, w1);
  double whole = std::floor(rest - 0.5);
  if (whole < 1.0) whole = 1.0;
  d.delay = static_cast<int>(whole);
  const double wantedFraction = rest - whole;
  // The Thiran's phase delay equals d only at 0 Hz: correct d until it is right at f1.
  double fraction = wantedFraction;
  for (int i = 0; i < 8; ++i) {
    const double a = (1.0 - fraction) / (1.0 + fraction);
    fraction += wantedFraction - allpassPhaseDelay(a, w1);
    if (fraction < 0.05) fraction = 0.05;
  }
  d.fractionCoefficient = static_cast<float>((1.0 - fraction) / (1.0 + fraction));
}

StringDesign designString(const StringTarget& t) {
  StringDesign d;
  designLoss(t, d);
  designDispersion(t, d);
  tuneLoop(t, d);
  return d;
}

void redesignLoss(const StringTarget& t, StringDesign& d) {
  designLoss(t, d);
  tuneLoop(t, d);
}

void UnisonGroup::applyDesigns() {
  const UnisonLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  lossGain_ = lossPole_ = dispersionCoefficient_ = fractionCoefficient_ = inputGain_ = heardGain_ = zero;
  sections_ = strings > 0 ? design[0].dispersionSections : 0;
  for (int s = 0; s < kMaxUnisonStrings; ++s) delay_[s] = 1;
  for (int s = 0; s < strings; ++s) {
    delay_[s] = design[s].delay;
    lossGain_[s] = design[s].lossGain;
    lossPole_[s] = design[s].lossPole;
    dispersionCoefficient_[s] = design[s].dispersionCoefficient;
    fractionCoefficient_[s] = design[s].fractionCoefficient;
    inputGain_[s] = inputGain[s];
    heardGain_[s] = outputGain * pickupGain[s];
  }
  couplingLanes_ = coupling + zero;
  untilWrap_ = 0;
}

namespace {

using LaneIndices = int __attribute__((vector_size(16)));

// Every lane holds (x0 + x1) + (x2 + x3), added in that order (addition commutes exactly).
UnisonLanes laneSum(UnisonLanes x) {
#if defined(__clang__)
  const UnisonLanes pairs = x + __builtin_shufflevector(x, x, 1, 0, 3, 2);
  return pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1);
#else
  const UnisonLanes pairs = x + __builtin_shuffle(x, LaneIndices{1, 0, 3, 2});
  return pairs + __builtin_shuffle(pairs, LaneIndices{2, 3, 0, 1});
#endif
}

UnisonLanes laneMagnitude(UnisonLanes x) {
  return reinterpret_cast<UnisonLanes>(reinterpret_cast<LaneIndices>(x) & 0x7fffffff);
}

}  // namespace

// The loop's state lives in locals for the whole run (registers, where there are enough), and
// the section count is a constant of each copy so the cascade unrolls. The run goes in stretches
// in which neither the write nor any read wraps around the buffer. Once the damper's glide no
// longer moves it (a fixed point of the step), the gate is a constant of the run, and when that
// constant is 1 (the damper clear) the product by it, which changes nothing, is left out.
template <int kSections, bool kStruck, bool kDriven, UnisonGroup::Gate kGate>
void UnisonGroup::renderRun(const float* force, const float* arriving, UnisonLanes* mix, int count) {
  UnisonLanes loss = lossState_;
  UnisonLanes fractionOut = fractionOutput_;
  UnisonLanes dispersionOut[kSections > 0 ? kSections : 1];
  for (int j = 0; j < kSections; ++j) dispersionOut[j] = dispersionOutput_[j];
  const UnisonLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const UnisonLanes glide = damperGlide + zero;
  const UnisonLanes target = damperTarget + zero;
  UnisonLanes gate = damper + zero;
  UnisonLanes heardSum = heardSum_;
  int w = writeIndex;
  int read[kMaxUnisonStrings];
  for (int s = 0; s < kMaxUnisonStrings; ++s) read[s] = w - delay_[s] < 0 ? w - delay_[s] + cells : w - delay_[s];
  int untilWrap = untilWrap_;
  for (int i = 0; i < count;) {
    if (untilWrap == 0) {
      untilWrap = cells - w;
      for (int s = 0; s < kMaxUnisonStrings; ++s)
        if (cells - read[s] < untilWrap) untilWrap = cells - read[s];
    }
    const int stretch = count - i < untilWrap ? count - i : untilWrap;
    untilWrap -= stretch;
    float* const out = buffer + kUnisonLanes * w;
    // Always three lanes: a two-string key's third lane has zero gains and stays silent.
    const float* const in0 = buffer + kUnisonLanes * read[0];
    const float* const in1 = buffer + kUnisonLanes * read[1] + 1;
    const float* const in2 = buffer + kUnisonLanes * read[2] + 2;
    for (int j = 0; j < stretch; ++j, ++i) {
      if constexpr (kGate == Gate::gliding) gate += glide * (target - gate);
      const int at = kUnisonLanes * j;
      const UnisonLanes cell = {kDriven ? in0[at] + arriving[i] : in0[at], in1[at], in2[at], 0.0f};
      UnisonLanes y = lossGain_ * cell - lossPole_ * loss;
      // Each allpass's last input is the last output of the filter before it.
      UnisonLanes lastInput = loss;
      loss = y;
      for (int k = 0; k < kSections; ++k) {
        const UnisonLanes o = dispersionCoefficient_ * (y - dispersionOut[k]) + lastInput;
        lastInput = dispersionOut[k];
        dispersionOut[k] = o;
        y = o;
      }
      const UnisonLanes wave = fractionCoefficient_ * (y - fractionOut) + lastInput;
      fractionOut = wave;
      UnisonLanes written = wave - couplingLanes_ * laneSum(wave);
      if constexpr (kGate != Gate::open) written = gate * written;
      if constexpr (kStruck) written += inputGain_ * force[i];
      std::memcpy(out + at, &written, sizeof written);
      const UnisonLanes heard = heardGain_ * wave;
      mix[i] += heard;
      heardSum += laneMagnitude(heard);
    }
    w += stretch;
    if (w == cells) w = 0;
    for (int s = 0; s < kMaxUnisonStrings; ++s) {
      read[s] += stretch;
      if (read[s] == cells) read[s] = 0;
    }
  }
  lossState_ = loss;
  fractionOutput_ = fractionOut;
  for (int j = 0; j < kSections; ++j) dispersionOutput_[j] = dispersionOut[j];
  writeIndex = w;
  untilWrap_ = untilWrap;
  damper = gate[0];
  heardSum_ = heardSum;
}

namespace {

// One copy of the run as a plain function, for the table render picks from.
using UnisonRun = void (*)(UnisonGroup&, const float*, const float*, UnisonLanes*, int);
template <int kSections, bool kStruck, bool kDriven, UnisonGroup::Gate kGate>
void unisonRun(UnisonGroup& group, const float* force, const float* arriving, UnisonLanes* mix, int count) {
  group.renderRun<kSections, kStruck, kDriven, kGate>(force, arriving, mix, count);
}

}  // namespace

void UnisonGroup::render(const float* force, const float* arriving, UnisonLanes* mix, int count) {
  static_assert(kMaxDispersionSections == 4, "one copy of the run per section count");
  // The table's rows are eight wide so that picking one takes shifts only.
#define KV30_UNISON_RUNS(gate, struck, driven)                                                                     \
  {                                                                                                                \
    &unisonRun<0, struck, driven, gate>, &unisonRun<1, struck, driven, gate>, &unisonRun<2, struck, driven, gate>, \
        &unisonRun<3, struck, driven, gate>, &unisonRun<4, struck, driven, gate>, nullptr, nullptr, nullptr        \
  }
#define KV30_UNISON_GATE(gate)                                                     \
  {                                                                                \
    {KV30_UNISON_RUNS(gate, false, false), KV30_UNISON_RUNS(gate, false, true)}, { \
      KV30_UNISON_RUNS(gate, true, false), KV30_UNISON_RUNS(gate, true, true)      \
    }                                                                              \
  }
  static constexpr UnisonRun kRuns[3][2][2][8] = {
      KV30_UNISON_GATE(Gate::gliding),
      KV30_UNISON_GATE(Gate::settled),
      KV30_UNISON_GATE(Gate::open),
  };
#undef KV30_UNISON_GATE
#undef KV30_UNISON_RUNS
  // The glide's step in the lanes, exactly as the run takes it, taken again only when the damper,
  // its target or its glide has moved.
  if (damper != checkedDamper_ || damperTarget != checkedTarget_ || damperGlide != checkedGlide_) {
    const UnisonLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const UnisonLanes gate = damper + zero;
    const UnisonLanes stepped = gate + (damperGlide + zero) * ((damperTarget + zero) - gate);
    gateState_ = stepped[0] != gate[0] ? Gate::gliding : damper == 1.0f ? Gate::open : Gate::settled;
    checkedDamper_ = damper;
    checkedTarget_ = damperTarget;
    checkedGlide_ = damperGlide;
  }
  kRuns[static_cast<int>(gateState_)][force != nullptr][arriving != nullptr][sections_](*this, force, arriving, mix,
                                                                                        count);
}

void UnisonGroup::addBridge(const float* drive, int count) {
  int w = writeIndex - count;
  if (w < 0) w += cells;
  float* cell = buffer + kUnisonLanes * w;
  float* const end = buffer + kUnisonLanes * cells;
  for (int i = 0; i < count; ++i) {
    *cell += drive[i];
    cell += kUnisonLanes;
    if (cell == end) cell = buffer;
  }
}

float UnisonGroup::takeHeardSum() {
  const float sum = (heardSum_[0] + heardSum_[1]) + (heardSum_[2] + heardSum_[3]);
  heardSum_ = UnisonLanes{0.0f, 0.0f, 0.0f, 0.0f};
  return sum;
}

void UnisonGroup::clear() {
  if (buffer != nullptr) std::memset(buffer, 0, sizeof(float) * kUnisonLanes * static_cast<size_t>(cells));
  const UnisonLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  lossState_ = fractionOutput_ = heardSum_ = zero;
  for (UnisonLanes& state : dispersionOutput_) state = zero;
  writeIndex = 0;
  untilWrap_ = 0;
}

}  // namespace kv30
