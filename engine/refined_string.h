// The strings of the refined instrument: per key, two or three stiff strings, each a delay loop
// with a loss filter, a dispersion cascade and a fractional-delay allpass, coupled at a shared
// bridge. Every filter is designed in physical units (Hz, seconds) at the running rate, so pitch,
// inharmonicity and decay do not depend on the rate.
//
// Designs (designString, designUnison) run at set-up or on a note-on (no allocation, a few
// hundred transcendental calls); UnisonGroup::render runs on the audio thread.
#pragma once

#include <cmath>

namespace kv30 {

inline constexpr int kMaxDispersionSections = 4;  // first-order
inline constexpr int kMaxDispersionPairs = 3;     // second-order
inline constexpr int kDispersionCoefficients = 2 * kMaxDispersionPairs;
inline constexpr int kMaxUnisonStrings = 3;
inline constexpr double kDampingB3 = 6.25e-9;  // s: b3 of the damping law below, a middle-C string

// What one string should do, in physical units.
struct StringTarget {
  double fundamentalHz = 440.0;   // f0 of the flexible string; partial 1 sits at f0 * sqrt(1 + B)
  double inharmonicity = 0.0;     // B: partial n at n * f0 * sqrt(1 + B n^2)
  double firstPartialT60 = 5.0;   // seconds for partial 1 to fall by 60 dB
  double lossScale = 1.0;         // the damping law's loss times this at every frequency
  double dampingB3 = kDampingB3;  // s: the damping law's frequency-dependent term (dampingSigma)
  double sampleRate = 48000.0;
  bool dispersion = true;  // false: a flexible string
  // Given: the strings of a unison share their kind of cascade (they run side by side), and each
  // fits its coefficients starting from this design's.
  const struct StringDesign* sharedDispersion = nullptr;
};

// The designed loop of one string: delay cells + loss one-pole + dispersion cascade + Thiran.
struct StringDesign {
  int delay = 1;                     // whole samples read behind the write point
  float fractionCoefficient = 0.0f;  // first-order Thiran allpass: (a + z^-1) / (1 + a z^-1)
  // The dispersion cascade: dispersionSections first-order allpasses (a + z^-1) / (1 + a z^-1)
  // with a = coefficient[k], or dispersionPairs second-order ones
  // (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2) with a1, a2 = coefficient[2k], [2k + 1].
  int dispersionSections = 0;
  int dispersionPairs = 0;
  float dispersionCoefficient[kDispersionCoefficients] = {};
  float lossGain = 1.0f;  // one-pole y = lossGain x - lossPole y[-1]
  float lossPole = 0.0f;
};

// Frequency-dependent damping law sigma(f) = b1 + b3 (2 pi f)^2 in 1/s: by default b3 of a
// middle-C piano string (Chaigne & Askenfelt, JASA 95, 1994), b1 fixed by partial 1's T60.
double dampingSigma(double firstPartialHz, double firstPartialT60, double hz, double b3 = kDampingB3);

// Partial n of the target string in Hz.
inline double stiffPartialHz(double f0, double inharmonicity, int n) {
  return n * f0 * std::sqrt(1.0 + inharmonicity * n * n);
}

StringDesign designString(const StringTarget& target);
// A new decay time for a designed string: the loss filter and the loop length change, the
// dispersion stays (its design is the costly part).
void redesignLoss(const StringTarget& target, StringDesign& design);

// Analysis of a design (tests, tools, and the design itself): the loop's phase delay in samples
// at `hz`, its frequency of partial n (where the loop's phase is 2 pi n), and its per-pass
// magnitude at `hz`.
double loopPhaseDelay(const StringDesign& design, double hz, double sampleRate);
double loopPartialHz(const StringDesign& design, int n, double sampleRate);
double loopPassGain(const StringDesign& design, double hz, double sampleRate);

// The strings of one key side by side in the lanes of a four-float vector (the compiler's
// vector extension: SSE on x86, plain code elsewhere). Every lane does exactly the arithmetic of
// one string; unused lanes stay silent. The buffer is lent by the owner: `cells` cells of four
// floats, string s of cell c at buffer[kUnisonLanes * c + s], so one vector store writes them all.
using UnisonLanes = float __attribute__((vector_size(16)));
inline constexpr int kUnisonLanes = 4;

// The unison run's paths: the plain one (the vector extension as the build's own target compiles
// it) and, on x86_64 processors that have it, the same run compiled for AVX2. Both do exactly
// the same single-precision arithmetic (no fused multiply-add), so they give the same bits.
enum class UnisonPath { kPlain, kAvx2 };
#if defined(__x86_64__) && defined(__GNUC__)
#define KV30_UNISON_AVX2 1
#endif
struct UnisonRuns;
struct UnisonPairRuns;

struct UnisonGroup {
  // Takes the fastest path this processor has.
  UnisonGroup();
  static bool pathAvailable(UnisonPath path);
  // Tests: false (and the path kept) when `path` is not available here.
  bool usePath(UnisonPath path);
  UnisonPath path() const { return path_; }

  int strings = 0;  // 2 or 3 while in use
  int cells = 0;    // cells of the buffer
  int writeIndex = 0;
  float* buffer = nullptr;                  // cells * kUnisonLanes floats
  StringDesign design[kMaxUnisonStrings];   // every string has the same section count
  float inputGain[kMaxUnisonStrings] = {};  // the hammer meets the strings unevenly
  // The pickup senses each string at its own distance, so the strings' out-of-phase motion (the
  // after-sound) is heard, not only their sum.
  float pickupGain[kMaxUnisonStrings] = {};
  float outputGain = 1.0f;  // on top of every pickup gain
  // Bridge coupling: each string gives back `coupling` times the sum of all strings' waves. The
  // in-phase motion loses 1 - strings * coupling per pass more than the rest.
  float coupling = 0.0f;
  float damper = 1.0f;        // per-pass gain of the damper felt in use, 0..1
  float damperTarget = 1.0f;  // set by the voice logic
  float damperGlide = 0.0f;   // per-sample share of the way to damperTarget

  // Copies designs and gains into the lanes; call after changing them (set-up or note-on).
  void applyDesigns();
  // Silences every string (states and cells) without touching the designs.
  void clear();

  // The string that takes in the bridge's sympathetic drive (0 .. strings - 1; set before
  // applyDesigns).
  int drivenString = 0;
  float drivenGain = 1.0f;  // its share of the drive

  // Renders `count` samples and adds what the pickup senses, one lane per string, to mix[i].
  // force[i] is the hammer's force on the strings (nullptr: none), arriving[i] the sympathetic
  // drive the driven string took in with the cell it reads at sample i, added as it is read
  // (nullptr: none, or given to the cell by addBridge).
  void render(const float* force, const float* arriving, UnisonLanes* mix, int count);
  // Whether renderPair can take this group and `other` (the same kind of cascade) and gains by it:
  // on the AVX2 path only, as on the plain one two keys side by side take longer than one at a
  // time (BM_UnisonPath).
  bool pairsWith(const UnisonGroup& other) const {
    return sections_ == other.sections_ && path_ == UnisonPath::kAvx2 && other.path_ == UnisonPath::kAvx2;
  }
  // a.render(forceA, arrivingA, mix, count) then b.render(forceB, arrivingB, mix, count), the
  // same bits, with both keys side by side (on any path). Both of the same cascade case; forceA
  // and forceB both given or both nullptr, and the same for arrivingA and arrivingB.
  static void renderPair(UnisonGroup& a, UnisonGroup& b, const float* forceA, const float* forceB,
                         const float* arrivingA, const float* arrivingB, UnisonLanes* mix, int count);
  // Adds drive[i] to the driven string's cell written at sample i of the last `count` rendered:
  // the same as rendering with it, as long as no cell written in those samples has been read
  // (count <= drivenStringDelay()).
  void addBridge(const float* drive, int count);
  int drivenStringDelay() const { return delay_[drivenString]; }
  // The sum of |what each string gave the mix| since the last call (the owner's level follower
  // for the end of the voice), then starts again.
  float takeHeardSum();
  // One sample (tests and tools).
  float step(float x, float bridgeInput) {
    UnisonLanes heard = {0.0f, 0.0f, 0.0f, 0.0f};
    render(&x, nullptr, &heard, 1);
    addBridge(&bridgeInput, 1);
    return (heard[0] + heard[1]) + (heard[2] + heard[3]);
  }

  // The damper's gate over a run: still gliding, settled (a constant), or settled at 1.
  enum class Gate { gliding, settled, open };
  // render for one case (render picks it); Unit is a type of the translation unit that compiles
  // this copy, so each path's copies stay its own.
  template <class Unit, int kSections, bool kStruck, bool kDriven, Gate kGate>
  void renderRun(const float* force, const float* arriving, UnisonLanes* mix, int count);
  template <class Unit, int kSections, bool kStruck, bool kDriven, Gate kGate>
  void renderPairRun(UnisonGroup& b, const float* forceA, const float* forceB, const float* arrivingA,
                     const float* arrivingB, UnisonLanes* mix, int count);

 private:
  UnisonPath path_ = UnisonPath::kPlain;
  const UnisonRuns* runs_ = nullptr;  // the path's copies of the run
  const UnisonPairRuns* pairRuns_ = nullptr;
  // Finds what the gate is for the damper's values now (gateState_), looking again only when
  // they have moved.
  Gate gateNow();
  // What render found the gate to be for these damper values (NaN: not looked at yet).
  Gate gateState_ = Gate::gliding;
  float checkedDamper_ = NAN;
  float checkedTarget_ = NAN;
  float checkedGlide_ = NAN;
  int delay_[kMaxUnisonStrings] = {};
  int untilWrap_ = 0;  // samples until the write or a read wraps around the buffer (0: to be found)
  int sections_ = 0;
  UnisonLanes lossGain_ = {};
  UnisonLanes lossPole_ = {};
  UnisonLanes dispersionCoefficient_[kDispersionCoefficients] = {};
  UnisonLanes fractionCoefficient_ = {};
  UnisonLanes inputGain_ = {};
  UnisonLanes heardGain_ = {};  // pickup gain times output gain
  UnisonLanes couplingLanes_ = {};
  UnisonLanes drivenLane_ = {1.0f, 0.0f, 0.0f, 0.0f};  // drivenGain in the driven string's lane
  // The filters' last outputs; each filter's last input is the last output of the one before.
  UnisonLanes lossState_ = {};
  UnisonLanes lossPrevious_ = {};  // the loss filter's output before its last (second-order cascades)
  UnisonLanes dispersionOutput_[kDispersionCoefficients] = {};
  UnisonLanes fractionOutput_ = {};
  UnisonLanes heardSum_ = {};
};

}  // namespace kv30
