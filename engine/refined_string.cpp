#include "engine/refined_string.h"

#include <complex>
#include <cstring>

#include "engine/refined_string_run.h"

namespace kv30 {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentsPerLog = 1200.0 / 0.69314718055994531;
constexpr double kLn1000 = 6.9077552789821371;  // 60 dB as a natural log of amplitude
// Partials the dispersion is fitted over, and the highest frequency that counts.
constexpr int kFittedPartials = 12;
constexpr double kHighestFittedHz = 18000.0;
// A first-order dispersion section costs a few instructions per sample (a second-order one twice
// that): the summed squared error in cents over the fitted partials that one more section's
// worth of work must save to be worth it (6: about 0.7 cent on each of a dozen partials, far below
// what an ear or the inharmonicity measured over them notices).
constexpr double kSectionPenalty = 6.0;
// Rounds of the least-squares fit at most (it settles in a few).
constexpr int kFitRounds = 40;

// Phase delay in samples of the first-order allpass (a + z^-1) / (1 + a z^-1) at w rad/sample:
// its phase is -w + 2 theta with theta = atan(a sin w / (1 + a cos w)), never wrapped for |a| < 1.
double allpassPhaseDelay(double a, double w) {
  return (w - 2.0 * std::atan2(a * std::sin(w), 1.0 + a * std::cos(w))) / w;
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

// A dispersion cascade while it is designed: `stages` first-order allpasses with coefficients
// p[k], or `stages` second-order allpasses (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2) with
// poles at radius p[2k] and angle p[2k + 1] (rad/sample).
struct Cascade {
  bool secondOrder = false;
  int stages = 0;
  double p[kDispersionCoefficients] = {};
  int whole = 0;  // the loop's whole cells the fit assumed (0: as the split finds them)
  int parameters() const { return secondOrder ? 2 * stages : stages; }
  double lowest(int i) const { return !secondOrder ? -0.9995 : i % 2 == 0 ? 0.0 : 1e-3; }
  double highest(int i) const { return !secondOrder ? 0.0 : i % 2 == 0 ? 0.99 : kPi - 1e-3; }
};

// The phase of 1 - r e^(j phi) and its derivatives by r and phi.
double poleFactorPhase(double r, double phi, double* byRadius, double* byAngle) {
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  const double norm = 1.0 - 2.0 * r * c + r * r;
  *byRadius = -s / norm;
  *byAngle = (r * r - r * c) / norm;
  return std::atan2(-r * s, 1.0 - r * c);
}

// The cascade's phase delay in samples at w and, if slope is given, its derivative by each
// parameter. A second-order section's phase is -2 w - 2 arg(1 + a1 e^-jw + a2 e^-2jw), the
// argument being the sum of its pole factors' (each within +-pi/2, so nothing wraps).
double cascadeDelay(const Cascade& c, double w, double* slope) {
  double delay = 0.0;
  for (int k = 0; k < c.stages; ++k) {
    if (!c.secondOrder) {
      const double a = c.p[k];
      delay += allpassPhaseDelay(a, w);
      if (slope != nullptr) slope[k] = -2.0 * std::sin(w) / (w * (1.0 + 2.0 * a * std::cos(w) + a * a));
      continue;
    }
    const double r = c.p[2 * k];
    const double angle = c.p[2 * k + 1];
    double radiusUp, angleUp, radiusDown, angleDown;
    const double phase =
        poleFactorPhase(r, angle - w, &radiusUp, &angleUp) + poleFactorPhase(r, -angle - w, &radiusDown, &angleDown);
    delay += 2.0 + 2.0 * phase / w;
    if (slope != nullptr) {
      slope[2 * k] = 2.0 * (radiusUp + radiusDown) / w;
      slope[2 * k + 1] = 2.0 * (angleUp - angleDown) / w;
    }
  }
  return delay;
}

void storeCascade(const Cascade& c, StringDesign& d) {
  d.dispersionSections = c.secondOrder ? 0 : c.stages;
  d.dispersionPairs = c.secondOrder ? c.stages : 0;
  if (c.whole > 0) d.delay = c.whole;
  for (float& a : d.dispersionCoefficient) a = 0.0f;
  for (int k = 0; k < c.stages; ++k) {
    if (!c.secondOrder) {
      d.dispersionCoefficient[k] = static_cast<float>(c.p[k]);
      continue;
    }
    d.dispersionCoefficient[2 * k] = static_cast<float>(-2.0 * c.p[2 * k] * std::cos(c.p[2 * k + 1]));
    d.dispersionCoefficient[2 * k + 1] = static_cast<float>(c.p[2 * k] * c.p[2 * k]);
  }
}

// The cascade a design runs (as the lanes have it, in single precision).
Cascade cascadeOf(const StringDesign& d) {
  Cascade c;
  c.secondOrder = d.dispersionPairs > 0;
  c.stages = c.secondOrder ? d.dispersionPairs : d.dispersionSections;
  c.whole = d.delay;
  for (int k = 0; k < c.stages; ++k) {
    if (!c.secondOrder) {
      c.p[k] = d.dispersionCoefficient[k];
      continue;
    }
    const double r = std::sqrt(static_cast<double>(d.dispersionCoefficient[2 * k + 1]));
    const double cosine = r > 0.0 ? -d.dispersionCoefficient[2 * k] / (2.0 * r) : 0.0;
    c.p[2 * k] = r;
    c.p[2 * k + 1] = std::acos(std::fmin(1.0, std::fmax(-1.0, cosine)));
  }
  return c;
}

// The loop's split of `rest` samples (its length less the loss and dispersion filters' phase
// delay at partial 1, w1 rad/sample) into whole cells and a first-order Thiran allpass,
// a = (1 - d) / (1 + d) with d in 0.5..1.5 (Laakso, Valimaki, Karjalainen & Laine, "Splitting the
// unit delay", IEEE SP Magazine 13(1), 1996): flat magnitude, so no key or rate loses highs to
// its fraction. A fraction up to 0.4 samples beyond that range keeps the cells `whole` held
// (a fitted dispersion counts on them). Returns the coefficient; whole gets the cells.
double splitLoop(double rest, double w1, int* whole) {
  double cells = std::floor(rest - 0.5);
  if (*whole > 0 && rest - *whole > 0.1 && rest - *whole < 1.9) cells = *whole;
  if (cells < 1.0) cells = 1.0;
  *whole = static_cast<int>(cells);
  const double wantedFraction = rest - cells;
  // The Thiran's phase delay equals d only at 0 Hz: correct d until it is right at f1.
  double fraction = wantedFraction;
  for (int i = 0; i < 8; ++i) {
    const double a = (1.0 - fraction) / (1.0 + fraction);
    fraction += wantedFraction - allpassPhaseDelay(a, w1);
    if (fraction < 0.05) fraction = 0.05;
  }
  return (1.0 - fraction) / (1.0 + fraction);
}

// What the dispersion is fitted to: the partials' frequencies (rad/sample), the loop delay each
// needs (samples), and the phase delay there of the loss filter. The fraction's allpass, which
// the dispersion's delay at partial 1 sets, bends the upper partials too, more so the closer they
// come to half the rate: the fit takes it into account.
struct DispersionFit {
  int top = 1;
  double room = 0.0;  // the most delay the dispersion may take at partial 1
  double w[kFittedPartials + 1] = {};
  double period[kFittedPartials + 1] = {};
  double lossDelay[kFittedPartials + 1] = {};
};

DispersionFit dispersionFit(const StringTarget& t, const StringDesign& d) {
  DispersionFit f;
  f.top = fittedPartials(t);
  for (int n = 1; n <= f.top; ++n) {
    const double hz = stiffPartialHz(t.fundamentalHz, t.inharmonicity, n);
    f.w[n] = 2.0 * kPi * hz / t.sampleRate;
    f.period[n] = n * t.sampleRate / hz;
    f.lossDelay[n] = onePolePhaseDelay(d.lossPole, f.w[n]);
  }
  // The loop needs at least a sample of delay line and the fractional allpass between 0.5 and 1.5.
  f.room = f.period[1] - f.lossDelay[1] - 2.5;
  return f;
}

// The fitted partials' errors in cents (partial 1 is tuned exactly), error[n - 2] for partial n,
// and each error's derivative by each parameter. Returns the sum of the squared errors, or
// infinity when the cascade would not fit in the loop.
double dispersionErrors(const DispersionFit& f, const Cascade& c, double* error,
                        double (*slope)[kDispersionCoefficients]) {
  double firstSlope[kDispersionCoefficients];
  const double first = cascadeDelay(c, f.w[1], slope != nullptr ? firstSlope : nullptr);
  if (first > f.room) return HUGE_VAL;
  int whole = c.whole;
  const double fraction = splitLoop(f.period[1] - f.lossDelay[1] - first, f.w[1], &whole);  // its coefficient
  if (c.whole > 0 && whole != c.whole) return HUGE_VAL;
  const double fractionFirst = allpassPhaseDelay(fraction, f.w[1]);
  double sum = 0.0;
  for (int n = 2; n <= f.top; ++n) {
    const double scale = kCentsPerLog / f.period[n];
    const double delay = cascadeDelay(c, f.w[n], slope != nullptr ? slope[n - 2] : nullptr) +
                         allpassPhaseDelay(fraction, f.w[n]) - fractionFirst + f.lossDelay[n] - f.lossDelay[1];
    error[n - 2] = scale * ((delay - first) - (f.period[n] - f.period[1]));
    sum += error[n - 2] * error[n - 2];
    if (slope != nullptr)
      for (int i = 0; i < c.parameters(); ++i) slope[n - 2][i] = scale * (slope[n - 2][i] - firstSlope[i]);
  }
  return sum;
}

// Levenberg-Marquardt on the cascade's parameters, each kept within its bounds, with the loop's
// whole cells as c.whole has them (0: as the split finds them). Returns the sum of squared errors
// in cents at the end.
double refineCascade(const DispersionFit& f, Cascade& c) {
  constexpr int kRows = kFittedPartials - 1;
  const int size = c.parameters();
  double error[kRows];
  double slope[kRows][kDispersionCoefficients];
  double cost = dispersionErrors(f, c, error, slope);
  if (!(cost < HUGE_VAL)) return cost;
  double damping = 1e-3;
  for (int round = 0; round < kFitRounds && cost > 1e-6; ++round) {
    double normal[kDispersionCoefficients][kDispersionCoefficients + 1] = {};
    for (int i = 0; i < size; ++i) {
      for (int j = 0; j < size; ++j)
        for (int r = 0; r + 2 <= f.top; ++r) normal[i][j] += slope[r][i] * slope[r][j];
      for (int r = 0; r + 2 <= f.top; ++r) normal[i][size] -= slope[r][i] * error[r];
    }
    bool improved = false;
    for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
      // (JtJ + damping diag(JtJ)) step = -Jt e, by elimination with partial pivoting.
      double m[kDispersionCoefficients][kDispersionCoefficients + 1];
      for (int i = 0; i < size; ++i)
        for (int j = 0; j <= size; ++j) m[i][j] = normal[i][j] + (i == j ? damping * normal[i][i] + 1e-15 : 0.0);
      for (int col = 0; col < size; ++col) {
        int pivot = col;
        for (int r = col + 1; r < size; ++r)
          if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        for (int j = 0; j <= size; ++j) std::swap(m[col][j], m[pivot][j]);
        for (int r = col + 1; r < size; ++r) {
          const double factor = m[r][col] / m[col][col];
          for (int j = col; j <= size; ++j) m[r][j] -= factor * m[col][j];
        }
      }
      double step[kDispersionCoefficients];
      for (int i = size - 1; i >= 0; --i) {
        double v = m[i][size];
        for (int j = i + 1; j < size; ++j) v -= m[i][j] * step[j];
        step[i] = v / m[i][i];
      }
      Cascade trial = c;
      for (int i = 0; i < size; ++i) trial.p[i] = std::fmin(c.highest(i), std::fmax(c.lowest(i), c.p[i] + step[i]));
      double trialError[kRows];
      const double trialCost = dispersionErrors(f, trial, trialError, nullptr);
      if (trialCost < cost) {
        improved = true;
        damping *= 0.3;
        // Settled once a round gains less than a thousandth (or a thousandth of a cent squared).
        const bool settled = cost - trialCost < 1e-3 * cost + 1e-3;
        c = trial;
        cost = dispersionErrors(f, c, error, slope);
        if (settled) round = kFitRounds;
      } else {
        damping *= 4.0;
      }
    }
    if (!improved) break;
  }
  return cost;
}

// The fit again with the loop's whole cells held at those the split finds for c, or one more or
// fewer (the fraction then lies beyond its wrap from 1.5 to 0.5 samples, a wall in the fit, where
// the fit may want it); c becomes the best. Returns its sum of squared errors.
double fitHeld(const DispersionFit& f, Cascade& c) {
  int found = 0;
  splitLoop(f.period[1] - f.lossDelay[1] - cascadeDelay(c, f.w[1], nullptr), f.w[1], &found);
  Cascade best = c;
  double bestCost = HUGE_VAL;
  for (int whole = found - 1; whole <= found + 1; ++whole) {
    if (whole < 1) continue;
    Cascade held = c;
    held.whole = whole;
    const double cost = refineCascade(f, held);
    if (cost < bestCost) {
      bestCost = cost;
      best = held;
    }
  }
  c = best;
  return bestCost;
}

// Dispersion by a cascade of allpasses, designed per key from (B, f0) so that the partials sit on
// their stiff-string frequencies (Rauhala & Valimaki, "Tunable dispersion filter design for piano
// synthesis", IEEE SPL 13(5), 2006; Abel, Valimaki & Smith, "Robust, efficient design of allpass
// filters for dispersive string sound synthesis", IEEE SPL 17(4), 2010), by a direct least-squares
// fit in cents over the fitted partials. Identical first-order sections (Van Duyne & Smith, ICMC
// 1994) serve the bass and middle; their delay can only fall from 0 Hz on, so in the treble,
// where the law bends within the band, second-order sections (one pole pair each, placed within
// the band) follow it far more closely at the same cost as two first-order ones. The cascade
// with the smallest error, less a charge per first-order section's worth of work, is kept.
void designDispersion(const StringTarget& t, StringDesign& d) {
  d.dispersionSections = 0;
  d.dispersionPairs = 0;
  for (float& a : d.dispersionCoefficient) a = 0.0f;
  const DispersionFit f = dispersionFit(t, d);
  const int top = f.top;
  if (t.inharmonicity <= 0.0 || top < 2 || !t.dispersion) return;
  double error[kFittedPartials - 1];
  double bestCost = HUGE_VAL;
  Cascade best;
  // Judged as the lanes will run it (in single precision): a fit right at the fraction's wrap
  // from 1.5 to 0.5 samples may land on the other side.
  auto consider = [&](const Cascade& c) {
    StringDesign stored;
    stored.delay = c.whole;
    storeCascade(c, stored);
    const double fitted = dispersionErrors(f, cascadeOf(stored), error, nullptr);
    const double total = fitted + (c.secondOrder ? 2 : 1) * c.stages * kSectionPenalty;
    if (fitted < HUGE_VAL && total < bestCost) {
      bestCost = total;
      best = c;
    }
  };
  for (int sections = 1; sections <= kMaxDispersionSections; ++sections) {
    // spread(a) = sections * (delay at partial 1 - delay at the top partial); 0 at a = 0,
    // rising as a falls toward its peak. The fit lies between that peak and 0.
    auto spread = [&](double a) { return sections * (allpassPhaseDelay(a, f.w[1]) - allpassPhaseDelay(a, f.w[top])); };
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
    Cascade same;
    same.stages = sections;
    auto cost = [&](double a) {
      for (int k = 0; k < sections; ++k) same.p[k] = a;
      DispersionFit unbounded = f;
      unbounded.room = HUGE_VAL;
      return dispersionErrors(unbounded, same, error, nullptr);
    };
    // Golden-section search between the peak and 0 (the fit is unimodal there, and identical
    // sections are the best first-order cascade).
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
    for (int k = 0; k < sections; ++k) same.p[k] = 0.5 * (low + high);
    consider(same);
  }
  // Second-order sections: the poles start within the fitted band (spread over its lower half,
  // with bandwidths of about a sixth of the band), and once more from the best fit with one pair
  // fewer and a new pair higher up; while the fit is still poor, from narrower and wider spreads
  // too. The best fit is fitted again with the loop's whole cells held. More pairs are tried only
  // while one more could still pay for itself.
  constexpr double kPoleStarts[kMaxDispersionPairs][kMaxDispersionPairs] = {{0.2}, {0.1, 0.34}, {0.08, 0.25, 0.49}};
  constexpr double kSpreads[] = {1.0, 0.0, 0.6, 1.6};  // 0: from the fit with one pair fewer
  const double band = f.w[top];
  Cascade fewer;
  for (int pairs = 1; pairs <= kMaxDispersionPairs && bestCost > 2.0 * kSectionPenalty * (pairs + 1); ++pairs) {
    Cascade c;
    double fitted = HUGE_VAL;
    for (int start = 0; start < 4 && (start < 2 || fitted > 4.0 * kSectionPenalty); ++start) {
      Cascade trial = fewer;
      trial.secondOrder = true;
      trial.stages = pairs;
      trial.whole = 0;
      if (kSpreads[start] > 0.0) {
        for (int k = 0; k < pairs; ++k) {
          trial.p[2 * k] = std::exp(-(pairs == 3 ? 0.17 : 0.14) * band);
          trial.p[2 * k + 1] = std::fmin(kPi - 0.01, kSpreads[start] * band * kPoleStarts[pairs - 1][k]);
        }
      } else {
        if (pairs == 1) continue;
        trial.p[2 * pairs - 2] = std::exp(-0.17 * band);
        trial.p[2 * pairs - 1] = std::fmin(kPi - 0.01, 0.7 * band);
      }
      const double trialFitted = refineCascade(f, trial);
      if (trialFitted < fitted) {
        fitted = trialFitted;
        c = trial;
      }
    }
    if (!(fitted < HUGE_VAL)) break;
    fewer = c;
    fitHeld(f, c);
    consider(c);
  }
  if (!(bestCost < HUGE_VAL)) return;
  storeCascade(best, d);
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
  const double g1 = std::exp(-t.lossScale * dampingSigma(f1, t.firstPartialT60, f1, t.dampingB3) / f1);
  const double w1 = 2.0 * kPi * f1 / fs;
  double pole = 0.0;
  if (upper > 1) {
    const double gm = std::exp(-t.lossScale * dampingSigma(f1, t.firstPartialT60, fm, t.dampingB3) * upper / fm);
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

double dampingSigma(double firstPartialHz, double firstPartialT60, double hz, double lawB3) {
  const double w1 = 2.0 * kPi * firstPartialHz;
  const double w = 2.0 * kPi * hz;
  const double sigma1 = kLn1000 / firstPartialT60;
  // A very long first partial high up would need a negative b1: keep a tenth of its rate.
  double b1 = sigma1 - lawB3 * w1 * w1;
  if (b1 < 0.1 * sigma1) b1 = 0.1 * sigma1;
  const double b3 = (sigma1 - b1) / (w1 * w1);
  return b1 + b3 * w * w;
}

namespace {

double dispersionPhaseDelay(const StringDesign& d, double w) { return cascadeDelay(cascadeOf(d), w, nullptr); }

}  // namespace

double loopPhaseDelay(const StringDesign& d, double hz, double sampleRate) {
  const double w = 2.0 * kPi * hz / sampleRate;
  return d.delay + onePolePhaseDelay(d.lossPole, w) + dispersionPhaseDelay(d, w) +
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

// Loop length: fs / f1 less the phase delay at f1 of the loss, dispersion and fractional filters.
void tuneLoop(const StringTarget& t, StringDesign& d) {
  const double fs = t.sampleRate;
  const double f1 = stiffPartialHz(t.fundamentalHz, t.inharmonicity, 1);
  const double w1 = 2.0 * kPi * f1 / fs;
  const double rest = fs / f1 - onePolePhaseDelay(d.lossPole, w1) - dispersionPhaseDelay(d, w1);
  d.fractionCoefficient = static_cast<float>(splitLoop(rest, w1, &d.delay));  // d.delay: as fitted
}

StringDesign designString(const StringTarget& t) {
  StringDesign d;
  designLoss(t, d);
  if (t.sharedDispersion != nullptr) {
    // A unison's strings run the same cascade; each string's own loss and fraction bend its
    // partials a little differently, so its coefficients are fitted again from the shared ones.
    d.dispersionSections = t.sharedDispersion->dispersionSections;
    d.dispersionPairs = t.sharedDispersion->dispersionPairs;
    d.delay = t.sharedDispersion->delay;
    for (int k = 0; k < kDispersionCoefficients; ++k)
      d.dispersionCoefficient[k] = t.sharedDispersion->dispersionCoefficient[k];
    Cascade c = cascadeOf(d);
    if (d.dispersionPairs > 0 && fitHeld(dispersionFit(t, d), c) < HUGE_VAL) storeCascade(c, d);
    tuneLoop(t, d);
    return d;
  }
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
  lossGain_ = lossPole_ = fractionCoefficient_ = inputGain_ = heardGain_ = zero;
  for (UnisonLanes& a : dispersionCoefficient_) a = zero;
  // The run's case: 0..4 first-order sections, 4 + n for n second-order ones.
  sections_ = strings == 0                    ? 0
              : design[0].dispersionPairs > 0 ? 4 + design[0].dispersionPairs
                                              : design[0].dispersionSections;
  for (int s = 0; s < kMaxUnisonStrings; ++s) delay_[s] = 1;
  for (int s = 0; s < strings; ++s) {
    delay_[s] = design[s].delay;
    lossGain_[s] = design[s].lossGain;
    lossPole_[s] = design[s].lossPole;
    for (int k = 0; k < kDispersionCoefficients; ++k) dispersionCoefficient_[k][s] = design[s].dispersionCoefficient[k];
    fractionCoefficient_[s] = design[s].fractionCoefficient;
    inputGain_[s] = inputGain[s];
    heardGain_[s] = outputGain * pickupGain[s];
  }
  couplingLanes_ = coupling + zero;
  drivenLane_ = zero;
  drivenLane_[drivenString] = drivenGain;
  untilWrap_ = 0;
}

const UnisonRuns& unisonRunsPlain() { return kThisUnitRuns; }
const UnisonPairRuns& unisonPairRunsPlain() { return kThisUnitPairRuns; }

bool UnisonGroup::pathAvailable(UnisonPath path) {
  switch (path) {
    case UnisonPath::kPlain: return true;
    case UnisonPath::kAvx2:
#if KV30_UNISON_AVX2
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

bool UnisonGroup::usePath(UnisonPath path) {
  if (!pathAvailable(path)) return false;
  path_ = path;
  runs_ = &unisonRunsPlain();
  pairRuns_ = &unisonPairRunsPlain();
#if KV30_UNISON_AVX2
  if (path == UnisonPath::kAvx2) {
    runs_ = &unisonRunsAvx2();
    pairRuns_ = &unisonPairRunsAvx2();
  }
#endif
  return true;
}

UnisonGroup::UnisonGroup() {
  if (!usePath(UnisonPath::kAvx2)) usePath(UnisonPath::kPlain);
}

UnisonGroup::Gate UnisonGroup::gateNow() {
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
  return gateState_;
}

void UnisonGroup::render(const float* force, const float* arriving, UnisonLanes* mix, int count) {
  runs_->run[static_cast<int>(gateNow())][force != nullptr][arriving != nullptr][sections_](*this, force, arriving, mix,
                                                                                            count);
}

void UnisonGroup::renderPair(UnisonGroup& a, UnisonGroup& b, const float* forceA, const float* forceB,
                             const float* arrivingA, const float* arrivingB, UnisonLanes* mix, int count) {
  // The more general gate of the two (gliding, then settled, then open).
  const Gate gateA = a.gateNow();
  const Gate gateB = b.gateNow();
  const Gate gate = static_cast<int>(gateA) < static_cast<int>(gateB) ? gateA : gateB;
  a.pairRuns_->run[static_cast<int>(gate)][forceA != nullptr][arrivingA != nullptr][a.sections_](
      a, b, forceA, forceB, arrivingA, arrivingB, mix, count);
}

void UnisonGroup::addBridge(const float* drive, int count) {
  int w = writeIndex - count;
  if (w < 0) w += cells;
  float* cell = buffer + kUnisonLanes * w + drivenString;
  float* const end = buffer + kUnisonLanes * cells + drivenString;
  for (int i = 0; i < count; ++i) {
    *cell += drivenGain * drive[i];
    cell += kUnisonLanes;
    if (cell == end) cell = buffer + drivenString;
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
  lossState_ = lossPrevious_ = fractionOutput_ = heardSum_ = zero;
  for (UnisonLanes& state : dispersionOutput_) state = zero;
  writeIndex = 0;
  untilWrap_ = 0;
}

}  // namespace kv30
