// The refined string alone: its designed loop puts partial 1 on the tuning table at every rate,
// a rendered impulse response shows the designed inharmonicity and decay, and every path of the
// unison run gives the same bits.
#include "engine/refined_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/refined_voices.h"
#include "engine/tuning.h"

namespace kv30 {
namespace {

constexpr double kPi = 3.14159265358979323846;

double cents(double measured, double reference) { return 1200.0 * std::log2(measured / reference); }

// Magnitude of the Hann-windowed signal's spectrum at `hz`.
double spectrumAt(const std::vector<float>& x, std::size_t first, std::size_t count, double hz, double fs) {
  std::complex<double> sum = 0.0;
  const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * hz / fs);
  std::complex<double> phasor = 1.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
    sum += w * static_cast<double>(x[first + i]) * phasor;
    phasor *= turn;
  }
  return std::abs(sum);
}

// The spectral peak within +-`spread` of `guess` (golden-section search on the magnitude).
double peakNear(const std::vector<float>& x, std::size_t first, std::size_t count, double guess, double spread,
                double fs) {
  double low = guess - spread;
  double high = guess + spread;
  const double ratio = 0.6180339887;
  double a = high - ratio * (high - low);
  double b = low + ratio * (high - low);
  double fa = spectrumAt(x, first, count, a, fs);
  double fb = spectrumAt(x, first, count, b, fs);
  while (high - low > 1e-4 * guess) {
    if (fa > fb) {
      high = b;
      b = a;
      fb = fa;
      a = high - ratio * (high - low);
      fa = spectrumAt(x, first, count, a, fs);
    } else {
      low = a;
      a = b;
      fa = fb;
      b = low + ratio * (high - low);
      fb = spectrumAt(x, first, count, b, fs);
    }
  }
  return 0.5 * (low + high);
}

struct RenderedString {
  std::vector<float> cells;
  UnisonGroup group;
  std::vector<float> output;
};

// Impulse response of one designed string, `seconds` long.
void renderString(const StringDesign& design, double fs, double seconds, RenderedString& r) {
  const std::size_t cells = static_cast<std::size_t>(design.delay) + 8;
  r.cells.assign(kUnisonLanes * cells, 0.0f);  // the group runs three lanes; two stay silent
  r.group = UnisonGroup{};
  r.group.strings = 1;
  r.group.cells = static_cast<int>(cells);
  r.group.buffer = r.cells.data();
  r.group.design[0] = design;
  r.group.inputGain[0] = 1.0f;
  r.group.pickupGain[0] = 1.0f;
  r.group.applyDesigns();
  const std::size_t n = static_cast<std::size_t>(seconds * fs);
  r.output.resize(n);
  for (std::size_t i = 0; i < n; ++i) r.output[i] = r.group.step(i == 0 ? 1.0f : 0.0f, 0.0f);
}

StringTarget targetFor(int key, double fs) {
  TuningTable table;
  computeTuningTable(table, 11, static_cast<float>(fs));  // equal temperament, A = 440 Hz
  StringTarget t;
  t.inharmonicity = refinedKeyDesign(key).inharmonicity;
  t.fundamentalHz = table.frequency[key] / std::sqrt(1.0 + t.inharmonicity);
  t.firstPartialT60 = designedFirstPartialT60(key, table.frequency[key], 1.0f);
  t.sampleRate = fs;
  return t;
}

TEST(RefinedString, DesignedPartialOneSitsOnTheTuningTableAtEveryRateKeyAndTuning) {
  for (const double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (int type = 1; type <= kTuningTypeCount; ++type) {
      TuningTable table;
      computeTuningTable(table, type, static_cast<float>(fs));
      for (int key = kLowestKey; key <= kHighestKey; ++key) {
        for (const double detune : {0.7}) {
          StringTarget t;
          t.inharmonicity = refinedKeyDesign(key).inharmonicity;
          const double f1 = table.frequency[key] * std::exp2(detune / 1200.0);
          t.fundamentalHz = f1 / std::sqrt(1.0 + t.inharmonicity);
          t.firstPartialT60 = designedFirstPartialT60(key, f1, 1.0f);
          t.sampleRate = fs;
          const StringDesign d = designString(t);
          ASSERT_NEAR(cents(loopPartialHz(d, 1, fs), f1), 0.0, 0.02) << "key " << key << " rate " << fs;
          ASSERT_GE(d.delay, 1);
          ASSERT_LT(std::fabs(d.fractionCoefficient), 1.0f);
          ASSERT_LE(loopPassGain(d, 0.0, fs), 1.0);
        }
      }
    }
  }
}

// Every designed partial up to 18 kHz (or 0.45 of the rate) sits on n f0 sqrt(1 + B n^2), so
// inharmonicity measured over any of them does not depend on the rate.
TEST(RefinedString, DesignedPartialsFollowTheStiffStringLawAtEveryRate) {
  for (const double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (int key = kLowestKey; key <= kHighestKey; ++key) {
      const StringTarget t = targetFor(key, fs);
      const StringDesign d = designString(t);
      double worst = 0.0;
      for (int n = 2; n <= 12; ++n) {
        const double expected = stiffPartialHz(t.fundamentalHz, t.inharmonicity, n);
        if (expected > 18000.0 || expected > 0.45 * fs) break;
        worst = std::fmax(worst, std::fabs(cents(loopPartialHz(d, n, fs), expected)));
      }
      EXPECT_LT(worst, 8.0) << "key " << key << " at " << fs << " Hz";
    }
  }
}

struct KeyCase {
  int key;
  double seconds;  // rendered
};

// B fitted from the rendered partials ((f_n / n)^2 = f0^2 + f0^2 B n^2), partial 1's pitch and
// T60, and the ratio of an upper partial's T60 to partial 1's against the damping law.
TEST(RefinedString, RenderedStringShowsItsDesignedInharmonicityPitchAndDecay) {
  const KeyCase cases[] = {{28, 2.0}, {40, 2.0}, {52, 1.5}, {60, 1.5}, {69, 1.0}, {76, 1.0}, {88, 0.6}, {100, 0.4}};
  for (const double fs : {44100.0, 96000.0}) {
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "key " << c.key << " at " << fs << " Hz");
      const StringTarget t = targetFor(c.key, fs);
      const StringDesign d = designString(t);
      RenderedString r;
      renderString(d, fs, c.seconds, r);
      const std::size_t half = r.output.size() / 2;
      // Pitch and B from the first half.
      const double f1 = stiffPartialHz(t.fundamentalHz, t.inharmonicity, 1);
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      int used = 0;
      for (int n = 1; n <= 8; ++n) {
        const double expected = stiffPartialHz(t.fundamentalHz, t.inharmonicity, n);
        if (expected > 0.4 * fs || expected > 16000.0) break;
        const double f = peakNear(r.output, 0, half, expected, 0.2 * t.fundamentalHz, fs);
        if (n == 1) {
          EXPECT_NEAR(cents(f, f1), 0.0, 0.3);
        }
        const double x = n * n;
        const double y = (f / n) * (f / n);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++used;
      }
      ASSERT_GE(used, 4);
      const double slope = (used * sxy - sx * sy) / (used * sxx - sx * sx);
      const double intercept = (sy - slope * sx) / used;
      const double fittedB = slope / intercept;
      // The cascade follows the stiff-string law closely: the fit over eight partials lands
      // within a tenth of B.
      EXPECT_NEAR(fittedB / t.inharmonicity, 1.0, 0.1);
      // Decay of partials 1 and 3 between the two halves.
      auto t60 = [&](int n) {
        const double hz = loopPartialHz(d, n, fs);
        const double early = spectrumAt(r.output, 0, half, hz, fs);
        const double late = spectrumAt(r.output, half, half, hz, fs);
        const double seconds = static_cast<double>(half) / fs;
        return 60.0 * seconds / (20.0 * std::log10(early / late));
      };
      EXPECT_NEAR(t60(1) / t.firstPartialT60, 1.0, 0.05);
      const double f3 = stiffPartialHz(t.fundamentalHz, t.inharmonicity, 3);
      if (f3 < 0.4 * fs) {
        const double lawRatio = dampingSigma(f1, t.firstPartialT60, f1) / dampingSigma(f1, t.firstPartialT60, f3);
        EXPECT_NEAR(t60(3) / t.firstPartialT60 / lawRatio, 1.0, 0.25);  // a one-pole meets the law at 1 and 5
      }
    }
  }
}

// A sympathetic send the first string takes in with the cell it writes may be added to that
// cell then (step) or as the cell is read a loop later (render's arriving sends, the way the
// voices render runs): both must give the very same samples, for loops longer and shorter than
// a run, over many trips around the buffer.
TEST(UnisonGroup, SendsAddedAsTheCellsAreReadMatchSendsWrittenIntoThem) {
  for (const int key : {33, 69, 100}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    const double fs = 48000.0;
    const StringDesign design = designString(targetFor(key, fs));
    RenderedString written;
    RenderedString read;
    renderString(design, fs, 0.0, written);
    renderString(design, fs, 0.0, read);
    const int delay = read.group.drivenStringDelay();
    const int run = delay < 16 ? delay : 16;
    const int total = 20 * (delay + 8);
    // sends[delay + n] is the send taken in at sample n; the first `delay` are before the start.
    std::vector<float> sends(static_cast<std::size_t>(delay + total), 0.0f);
    for (int n = 0; n < total; ++n) sends[delay + n] = 0.01f * std::sin(0.3f * static_cast<float>(n));
    int mismatches = 0;
    for (int n = 0; n < total; n += run) {
      const int count = total - n < run ? total - n : run;
      UnisonLanes heard[16] = {};
      const float force[16] = {n == 0 ? 1.0f : 0.0f};
      read.group.render(force, sends.data() + n, heard, count);
      for (int i = 0; i < count; ++i) {
        const float byRead = (heard[i][0] + heard[i][1]) + (heard[i][2] + heard[i][3]);
        const float byWrite = written.group.step(force[i], sends[delay + n + i]);
        if (byRead != byWrite) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Two keys' strings for the path tests: a three-string key and a two-string one, with cascades of every case, loops of
// their own lengths in buffers of their own sizes (so the two keys wrap around at different samples), coupled, one
// string of each driven.
struct PathDamper {
  float damper, target, glide;
};
constexpr PathDamper kGliding{0.9f, 0.0f, 0.01f};
constexpr PathDamper kSettled{0.25f, 0.25f, 0.01f};  // a fixed point of the glide
constexpr PathDamper kOpen{1.0f, 1.0f, 0.0f};

struct PathGroup {
  std::vector<float> cells;
  UnisonGroup group;
};

void makePathGroup(PathGroup& g, UnisonPath path, int strings, int sections, int cells, const PathDamper& damper) {
  // The strings already ring (a key neither struck nor driven still sounds).
  g.cells.resize(static_cast<std::size_t>(kUnisonLanes * cells));
  for (std::size_t i = 0; i < g.cells.size(); ++i)
    g.cells[i] = 0.1f * std::sin(0.7f * static_cast<float>(i) + static_cast<float>(strings));
  g.group = UnisonGroup{};
  ASSERT_TRUE(g.group.usePath(path));
  g.group.strings = strings;
  g.group.cells = cells;
  g.group.buffer = g.cells.data();
  for (int s = 0; s < strings; ++s) {
    StringDesign& d = g.group.design[s];
    const float detune = static_cast<float>(s) + 0.5f * static_cast<float>(strings);
    d.delay = cells - 9 - 4 * s;
    d.lossGain = 0.995f - 0.002f * detune;
    d.lossPole = -0.15f - 0.01f * detune;
    d.fractionCoefficient = 0.3f + 0.05f * detune;
    if (sections <= kMaxDispersionSections) {
      d.dispersionSections = sections;
      for (int k = 0; k < sections; ++k)
        d.dispersionCoefficient[k] = -0.5f + 0.1f * static_cast<float>(k) + 0.01f * detune;
    } else {
      d.dispersionPairs = sections - kMaxDispersionSections;
      for (int k = 0; k < d.dispersionPairs; ++k) {
        const double r = 0.6 + 0.1 * k + 0.01 * detune;
        const double angle = 0.3 + 0.4 * k;
        d.dispersionCoefficient[2 * k] = static_cast<float>(-2.0 * r * std::cos(angle));
        d.dispersionCoefficient[2 * k + 1] = static_cast<float>(r * r);
      }
    }
    g.group.inputGain[s] = 1.0f - 0.2f * static_cast<float>(s);
    g.group.pickupGain[s] = 0.7f + 0.1f * static_cast<float>(s);
  }
  g.group.outputGain = 0.8f;
  g.group.coupling = 0.02f;
  g.group.drivenString = strings - 1;
  g.group.drivenGain = 0.6f;
  g.group.damper = damper.damper;
  g.group.damperTarget = damper.target;
  g.group.damperGlide = damper.glide;
  g.group.applyDesigns();
}

struct PathCase {
  bool struck, driven;
  PathDamper damperA, damperB;
};
constexpr PathCase kPathCases[] = {
    {false, false, kOpen, kOpen},      {true, false, kOpen, kGliding},   {true, true, kSettled, kOpen},
    {false, true, kGliding, kSettled}, {true, true, kGliding, kGliding}, {false, false, kSettled, kSettled},
};

// What one way of running two keys gives: every sample of the mix, both buffers, the heard sums.
struct PathResult {
  std::vector<UnisonLanes> mix;
  std::vector<float> cellsA, cellsB;
  std::vector<float> heard;
};

PathResult renderTwoKeys(const PathCase& c, int sections, UnisonPath path, bool sideBySide) {
  PathGroup a, b;
  makePathGroup(a, path, 3, sections, 61, c.damperA);
  makePathGroup(b, path, 2, sections, 47, c.damperB);
  constexpr int kTotal = 700;
  std::vector<float> forceA(kTotal, 0.0f), forceB(kTotal, 0.0f), sendsA(kTotal), sendsB(kTotal);
  std::uint32_t seed = 777u;
  for (int n = 0; n < kTotal; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    if (n < 40 || (n > 300 && n < 320)) forceA[n] = noise;
    if (n < 25 || (n > 500 && n < 530)) forceB[n] = -0.7f * noise;
    sendsA[n] = 0.01f * std::sin(0.3f * static_cast<float>(n));
    sendsB[n] = 0.02f * std::cos(0.17f * static_cast<float>(n));
  }
  PathResult r;
  // Keys listed before these two have already added to the mix: the order of the adds shows.
  r.mix.resize(kTotal);
  for (int n = 0; n < kTotal; ++n) {
    const float earlier = 0.3f * std::sin(0.05f * static_cast<float>(n));
    r.mix[static_cast<std::size_t>(n)] = UnisonLanes{earlier, -earlier, 0.5f * earlier, 0.1f};
  }
  constexpr int kRuns[] = {16, 5, 1, 16, 11, 3};
  for (int n = 0, run = 0; n < kTotal; ++run) {
    const int count = std::min(kRuns[run % 6], kTotal - n);
    const float* fa = c.struck ? forceA.data() + n : nullptr;
    const float* fb = c.struck ? forceB.data() + n : nullptr;
    const float* sa = c.driven ? sendsA.data() + n : nullptr;
    const float* sb = c.driven ? sendsB.data() + n : nullptr;
    if (sideBySide) {
      UnisonGroup::renderPair(a.group, b.group, fa, fb, sa, sb, r.mix.data() + n, count);
    } else {
      a.group.render(fa, sa, r.mix.data() + n, count);
      b.group.render(fb, sb, r.mix.data() + n, count);
    }
    n += count;
    if (run % 7 == 0) {
      r.heard.push_back(a.group.takeHeardSum());
      r.heard.push_back(b.group.takeHeardSum());
    }
  }
  r.heard.push_back(a.group.damper);
  r.heard.push_back(b.group.damper);
  r.cellsA = a.cells;
  r.cellsB = b.cells;
  return r;
}

bool sameBits(const void* x, const void* y, std::size_t bytes) { return std::memcmp(x, y, bytes) == 0; }

// Two keys run one after the other on the plain path are the reference; side by side, and on
// the AVX2 path alone or side by side, they must give the very same bits, for every cascade,
// strike, drive and damper case.
TEST(UnisonGroup, EveryPathAndTwoKeysSideBySideGiveTheBitsOfOneKeyAtATime) {
  struct Way {
    UnisonPath path;
    bool sideBySide;
    const char* name;
  };
  constexpr Way kWays[] = {{UnisonPath::kPlain, true, "plain, side by side"},
                           {UnisonPath::kAvx2, false, "AVX2, one at a time"},
                           {UnisonPath::kAvx2, true, "AVX2, side by side"}};
  for (const PathCase& c : kPathCases) {
    for (int sections = 0; sections <= kMaxDispersionSections + kMaxDispersionPairs; ++sections) {
      SCOPED_TRACE(testing::Message() << "struck " << c.struck << " driven " << c.driven << " gates "
                                      << c.damperA.damper << "/" << c.damperB.damper << " cascade case " << sections);
      const PathResult reference = renderTwoKeys(c, sections, UnisonPath::kPlain, false);
      float loudest = 0.0f;
      for (const UnisonLanes& m : reference.mix) loudest = std::max(loudest, std::fabs(m[0]) + std::fabs(m[1]));
      EXPECT_GT(loudest, 1e-4f);  // the case sounds, so its bits mean something
      for (const Way& way : kWays) {
        if (!UnisonGroup::pathAvailable(way.path)) continue;
        SCOPED_TRACE(way.name);
        const PathResult r = renderTwoKeys(c, sections, way.path, way.sideBySide);
        EXPECT_TRUE(sameBits(r.mix.data(), reference.mix.data(), sizeof(UnisonLanes) * r.mix.size()));
        EXPECT_TRUE(sameBits(r.cellsA.data(), reference.cellsA.data(), sizeof(float) * r.cellsA.size()));
        EXPECT_TRUE(sameBits(r.cellsB.data(), reference.cellsB.data(), sizeof(float) * r.cellsB.size()));
        ASSERT_EQ(r.heard.size(), reference.heard.size());
        EXPECT_TRUE(sameBits(r.heard.data(), reference.heard.data(), sizeof(float) * r.heard.size()));
      }
    }
  }
}

TEST(UnisonGroup, TheFastestPathIsChosenAndThePlainOneAlwaysExists) {
  EXPECT_TRUE(UnisonGroup::pathAvailable(UnisonPath::kPlain));
  const UnisonGroup group;
  EXPECT_EQ(group.path(), UnisonGroup::pathAvailable(UnisonPath::kAvx2) ? UnisonPath::kAvx2 : UnisonPath::kPlain);
  UnisonGroup chosen;
  EXPECT_TRUE(chosen.usePath(UnisonPath::kPlain));
  EXPECT_EQ(chosen.path(), UnisonPath::kPlain);
}

}  // namespace
}  // namespace kv30
