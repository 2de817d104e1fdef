// The unison run's loop, compiled by each translation unit that builds a path of it: the plain
// one (refined_string.cpp) and the AVX2 one (refined_string_avx2.cpp). Everything here has
// internal linkage or is instantiated for a type of the including unit alone, so each unit's
// copy keeps its own instruction set and none can stand in for another's at link time.
#pragma once

#include <cstring>

#include "engine/refined_string.h"

namespace kv30 {

// Every copy of the run, one table per path: [gate][struck][driven][cascade case].
using UnisonRun = void (*)(UnisonGroup&, const float*, const float*, UnisonLanes*, int);
using UnisonPairRun = void (*)(UnisonGroup&, UnisonGroup&, const float*, const float*, const float*, const float*,
                               UnisonLanes*, int);
struct UnisonRuns {
  UnisonRun run[3][2][2][8];
};
struct UnisonPairRuns {
  UnisonPairRun run[3][2][2][8];
};
const UnisonRuns& unisonRunsPlain();
const UnisonPairRuns& unisonPairRunsPlain();
#if KV30_UNISON_AVX2
const UnisonRuns& unisonRunsAvx2();
const UnisonPairRuns& unisonPairRunsAvx2();
#endif

namespace {

struct ThisUnit {};  // a distinct type in every unit that includes this file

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

// One sample of the loop's filters on the cell read: the loss one-pole, the dispersion cascade
// and the fractional allpass, whose output is the wave. V is four lanes (one key) or eight (two
// keys); everything goes by reference, so no function passes an eight-float vector by value.
// kSections up to 4: that many first-order sections; above: kSections - 4 second-order ones,
// whose last two outputs are kept at [2k] and [2k + 1].
template <int kSections, class V>
[[gnu::always_inline]] inline void loopFilters(V& wave, const V& cell, const V& lossGain, const V& lossPole,
                                               const V* coefficient, const V& fractionCoefficient, V& loss,
                                               V& lossBefore, V* dispersionOut, V& fractionOut) {
  constexpr int kPairs = kSections > 4 ? kSections - 4 : 0;
  V y = lossGain * cell - lossPole * loss;
  // Each allpass's last inputs are the last outputs of the filter before it.
  V lastInput = loss;
  if constexpr (kPairs > 0) {
    V inputBefore = lossBefore;
    lossBefore = loss;
    loss = y;
    for (int k = 0; k < kPairs; ++k) {
      const V last = dispersionOut[2 * k];
      const V before = dispersionOut[2 * k + 1];
      const V o = coefficient[2 * k + 1] * (y - before) + coefficient[2 * k] * (lastInput - last) + inputBefore;
      lastInput = last;
      inputBefore = before;
      dispersionOut[2 * k + 1] = last;
      dispersionOut[2 * k] = o;
      y = o;
    }
  } else {
    loss = y;
    for (int k = 0; k < kSections; ++k) {
      const V o = coefficient[k] * (y - dispersionOut[k]) + lastInput;
      lastInput = dispersionOut[k];
      dispersionOut[k] = o;
      y = o;
    }
  }
  wave = fractionCoefficient * (y - fractionOut) + lastInput;
  fractionOut = wave;
}

}  // namespace

// The loop's state lives in locals for the whole run (registers, where there are enough), and
// the section count is a constant of each copy so the cascade unrolls. The run goes in stretches
// in which neither the write nor any read wraps around the buffer. Once the damper's glide no
// longer moves it (a fixed point of the step), the gate is a constant of the run, and when that
// constant is 1 (the damper clear) the product by it, which changes nothing, is left out.
template <class Unit, int kSections, bool kStruck, bool kDriven, UnisonGroup::Gate kGate>
void UnisonGroup::renderRun(const float* force, const float* arriving, UnisonLanes* mix, int count) {
  // kSections up to 4: that many first-order sections; above: kSections - 4 second-order ones,
  // whose last two outputs are kept at [2k] and [2k + 1].
  constexpr int kPairs = kSections > 4 ? kSections - 4 : 0;
  constexpr int kStates = kPairs > 0 ? 2 * kPairs : kSections;
  UnisonLanes loss = lossState_;
  UnisonLanes lossBefore = lossPrevious_;
  UnisonLanes fractionOut = fractionOutput_;
  UnisonLanes dispersionOut[kStates > 0 ? kStates : 1];
  for (int j = 0; j < kStates; ++j) dispersionOut[j] = dispersionOutput_[j];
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
      UnisonLanes cell = {in0[at], in1[at], in2[at], 0.0f};
      if constexpr (kDriven) cell += drivenLane_ * arriving[i];
      UnisonLanes wave;
      loopFilters<kSections>(wave, cell, lossGain_, lossPole_, dispersionCoefficient_, fractionCoefficient_, loss,
                             lossBefore, dispersionOut, fractionOut);
      UnisonLanes written = wave - couplingLanes_ * laneSum(wave);
      if constexpr (kGate != Gate::open) written = gate * written;
      if constexpr (kStruck) written += inputGain_ * force[i];
      std::memcpy(out + at, &written, sizeof written);
      // The pickup sits by the strike point: it hears the blow at once, not a loop later.
      const UnisonLanes heard = heardGain_ * written;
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
  if constexpr (kPairs > 0) lossPrevious_ = lossBefore;
  fractionOutput_ = fractionOut;
  for (int j = 0; j < kStates; ++j) dispersionOutput_[j] = dispersionOut[j];
  writeIndex = w;
  untilWrap_ = untilWrap;
  damper = gate[0];
  heardSum_ = heardSum;
}

// Two keys' runs side by side, key a in lanes 0..3 and key b in lanes 4..7 of one eight-float
// vector: every lane does exactly the arithmetic of renderRun, and each key's heard lanes are
// added to mix[i] a first, then b, as two runs one after the other add them. Both keys have the
// same cascade case and are both struck or both not, both driven or both not; kGate is the more
// general of the two keys' gates (a settled gate is a fixed point of the glide, and a product by
// an open gate of 1 changes nothing, so each key gets the bits of its own case).
template <class Unit, int kSections, bool kStruck, bool kDriven, UnisonGroup::Gate kGate>
void UnisonGroup::renderPairRun(UnisonGroup& b, const float* forceA, const float* forceB, const float* arrivingA,
                                const float* arrivingB, UnisonLanes* mix, int count) {
  using PairLanes = float __attribute__((vector_size(32)));
  using PairIndices = int __attribute__((vector_size(32)));
  UnisonGroup& a = *this;
  constexpr int kPairs = kSections > 4 ? kSections - 4 : 0;
  constexpr int kStates = kPairs > 0 ? 2 * kPairs : kSections;
  // a's lanes then b's, through memory: no function passes or returns an eight-float vector.
#define KV30_FILL(joined, field)                         \
  std::memcpy(&(joined), &a.field, sizeof(UnisonLanes)); \
  std::memcpy(reinterpret_cast<char*>(&(joined)) + sizeof(UnisonLanes), &b.field, sizeof(UnisonLanes))
#define KV30_JOIN(name, field) \
  PairLanes name;              \
  KV30_FILL(name, field)
#define KV30_SPLIT(pair, lowField, highField)                                                                     \
  do {                                                                                                            \
    std::memcpy(&(lowField), &(pair), sizeof(UnisonLanes));                                                       \
    std::memcpy(&(highField), reinterpret_cast<const char*>(&(pair)) + sizeof(UnisonLanes), sizeof(UnisonLanes)); \
  } while (false)
  KV30_JOIN(lossGain, lossGain_);
  KV30_JOIN(lossPole, lossPole_);
  KV30_JOIN(fractionCoefficient, fractionCoefficient_);
  KV30_JOIN(inputGain, inputGain_);
  KV30_JOIN(heardGain, heardGain_);
  KV30_JOIN(coupling, couplingLanes_);
  KV30_JOIN(drivenLane, drivenLane_);
  PairLanes coefficient[kStates > 0 ? kStates : 1];
  for (int k = 0; k < kStates; ++k) {
    KV30_FILL(coefficient[k], dispersionCoefficient_[k]);
  }
  KV30_JOIN(loss, lossState_);
  KV30_JOIN(lossBefore, lossPrevious_);
  KV30_JOIN(fractionOut, fractionOutput_);
  PairLanes dispersionOut[kStates > 0 ? kStates : 1];
  for (int k = 0; k < kStates; ++k) {
    KV30_FILL(dispersionOut[k], dispersionOutput_[k]);
  }
  KV30_JOIN(heardSum, heardSum_);
  // x in a's lanes, y in b's.
#define KV30_PER_KEY(x, y) \
  PairLanes { x, x, x, x, y, y, y, y }
  const PairLanes glide = KV30_PER_KEY(a.damperGlide, b.damperGlide);
  const PairLanes target = KV30_PER_KEY(a.damperTarget, b.damperTarget);
  PairLanes gate = KV30_PER_KEY(a.damper, b.damper);
  UnisonGroup* const group[2] = {&a, &b};
  int w[2], untilWrap[2];
  int read[2][kMaxUnisonStrings];
  for (int g = 0; g < 2; ++g) {
    const UnisonGroup& u = *group[g];
    w[g] = u.writeIndex;
    untilWrap[g] = u.untilWrap_;
    for (int s = 0; s < kMaxUnisonStrings; ++s)
      read[g][s] = w[g] - u.delay_[s] < 0 ? w[g] - u.delay_[s] + u.cells : w[g] - u.delay_[s];
  }
  for (int i = 0; i < count;) {
    int stretch = count - i;
    for (int g = 0; g < 2; ++g) {
      if (untilWrap[g] == 0) {
        untilWrap[g] = group[g]->cells - w[g];
        for (int s = 0; s < kMaxUnisonStrings; ++s)
          if (group[g]->cells - read[g][s] < untilWrap[g]) untilWrap[g] = group[g]->cells - read[g][s];
      }
      if (untilWrap[g] < stretch) stretch = untilWrap[g];
    }
    untilWrap[0] -= stretch;
    untilWrap[1] -= stretch;
    float* const outA = a.buffer + kUnisonLanes * w[0];
    float* const outB = b.buffer + kUnisonLanes * w[1];
    const float* const a0 = a.buffer + kUnisonLanes * read[0][0];
    const float* const a1 = a.buffer + kUnisonLanes * read[0][1] + 1;
    const float* const a2 = a.buffer + kUnisonLanes * read[0][2] + 2;
    const float* const b0 = b.buffer + kUnisonLanes * read[1][0];
    const float* const b1 = b.buffer + kUnisonLanes * read[1][1] + 1;
    const float* const b2 = b.buffer + kUnisonLanes * read[1][2] + 2;
    for (int j = 0; j < stretch; ++j, ++i) {
      if constexpr (kGate == Gate::gliding) gate += glide * (target - gate);
      const int at = kUnisonLanes * j;
      PairLanes cell = {a0[at], a1[at], a2[at], 0.0f, b0[at], b1[at], b2[at], 0.0f};
      if constexpr (kDriven) cell += drivenLane * KV30_PER_KEY(arrivingA[i], arrivingB[i]);
      PairLanes wave;
      loopFilters<kSections>(wave, cell, lossGain, lossPole, coefficient, fractionCoefficient, loss, lossBefore,
                             dispersionOut, fractionOut);
      // Each key's (x0 + x1) + (x2 + x3) in its own four lanes, as laneSum adds them.
#if defined(__clang__)
      const PairLanes pairs = wave + __builtin_shufflevector(wave, wave, 1, 0, 3, 2, 5, 4, 7, 6);
      const PairLanes sum = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1, 6, 7, 4, 5);
#else
      const PairLanes pairs = wave + __builtin_shuffle(wave, PairIndices{1, 0, 3, 2, 5, 4, 7, 6});
      const PairLanes sum = pairs + __builtin_shuffle(pairs, PairIndices{2, 3, 0, 1, 6, 7, 4, 5});
#endif
      PairLanes written = wave - coupling * sum;
      if constexpr (kGate != Gate::open) written = gate * written;
      if constexpr (kStruck) written += inputGain * KV30_PER_KEY(forceA[i], forceB[i]);
      std::memcpy(outA + at, &written, sizeof(UnisonLanes));
      std::memcpy(outB + at, reinterpret_cast<const char*>(&written) + sizeof(UnisonLanes), sizeof(UnisonLanes));
      const PairLanes heard = heardGain * written;
      UnisonLanes heardA, heardB;
      KV30_SPLIT(heard, heardA, heardB);
      mix[i] += heardA;
      mix[i] += heardB;
      heardSum += reinterpret_cast<PairLanes>(reinterpret_cast<PairIndices>(heard) & 0x7fffffff);
    }
    for (int g = 0; g < 2; ++g) {
      w[g] += stretch;
      if (w[g] == group[g]->cells) w[g] = 0;
      for (int s = 0; s < kMaxUnisonStrings; ++s) {
        read[g][s] += stretch;
        if (read[g][s] == group[g]->cells) read[g][s] = 0;
      }
    }
  }
  KV30_SPLIT(loss, a.lossState_, b.lossState_);
  if constexpr (kPairs > 0) KV30_SPLIT(lossBefore, a.lossPrevious_, b.lossPrevious_);
  KV30_SPLIT(fractionOut, a.fractionOutput_, b.fractionOutput_);
  for (int k = 0; k < kStates; ++k) KV30_SPLIT(dispersionOut[k], a.dispersionOutput_[k], b.dispersionOutput_[k]);
  KV30_SPLIT(heardSum, a.heardSum_, b.heardSum_);
#undef KV30_JOIN
#undef KV30_FILL
#undef KV30_PER_KEY
#undef KV30_SPLIT
  for (int g = 0; g < 2; ++g) {
    group[g]->writeIndex = w[g];
    group[g]->untilWrap_ = untilWrap[g];
  }
  a.damper = gate[0];
  b.damper = gate[kUnisonLanes];
}

namespace {

// One copy of the run as a plain function, for the table render picks from.
template <int kSections, bool kStruck, bool kDriven, UnisonGroup::Gate kGate>
void unisonRun(UnisonGroup& group, const float* force, const float* arriving, UnisonLanes* mix, int count) {
  group.renderRun<ThisUnit, kSections, kStruck, kDriven, kGate>(force, arriving, mix, count);
}

static_assert(kMaxDispersionSections == 4 && kMaxDispersionPairs == 3, "one copy of the run per cascade");
// The table's rows are eight wide so that picking one takes shifts only.
#define KV30_UNISON_RUNS(gate, struck, driven)                                                                         \
  {                                                                                                                    \
    &unisonRun<0, struck, driven, gate>, &unisonRun<1, struck, driven, gate>, &unisonRun<2, struck, driven, gate>,     \
        &unisonRun<3, struck, driven, gate>, &unisonRun<4, struck, driven, gate>, &unisonRun<5, struck, driven, gate>, \
        &unisonRun<6, struck, driven, gate>, &unisonRun<7, struck, driven, gate>                                       \
  }
#define KV30_UNISON_GATE(gate)                                                     \
  {                                                                                \
    {KV30_UNISON_RUNS(gate, false, false), KV30_UNISON_RUNS(gate, false, true)}, { \
      KV30_UNISON_RUNS(gate, true, false), KV30_UNISON_RUNS(gate, true, true)      \
    }                                                                              \
  }
constexpr UnisonRuns kThisUnitRuns = {{
    KV30_UNISON_GATE(UnisonGroup::Gate::gliding),
    KV30_UNISON_GATE(UnisonGroup::Gate::settled),
    KV30_UNISON_GATE(UnisonGroup::Gate::open),
}};
#undef KV30_UNISON_RUNS

// The same for two keys side by side.
template <int kSections, bool kStruck, bool kDriven, UnisonGroup::Gate kGate>
void unisonPairRun(UnisonGroup& a, UnisonGroup& b, const float* forceA, const float* forceB, const float* arrivingA,
                   const float* arrivingB, UnisonLanes* mix, int count) {
  a.renderPairRun<ThisUnit, kSections, kStruck, kDriven, kGate>(b, forceA, forceB, arrivingA, arrivingB, mix, count);
}

#define KV30_UNISON_RUNS(gate, struck, driven)                                            \
  {                                                                                       \
    &unisonPairRun<0, struck, driven, gate>, &unisonPairRun<1, struck, driven, gate>,     \
        &unisonPairRun<2, struck, driven, gate>, &unisonPairRun<3, struck, driven, gate>, \
        &unisonPairRun<4, struck, driven, gate>, &unisonPairRun<5, struck, driven, gate>, \
        &unisonPairRun<6, struck, driven, gate>, &unisonPairRun<7, struck, driven, gate>  \
  }
constexpr UnisonPairRuns kThisUnitPairRuns = {{
    KV30_UNISON_GATE(UnisonGroup::Gate::gliding),
    KV30_UNISON_GATE(UnisonGroup::Gate::settled),
    KV30_UNISON_GATE(UnisonGroup::Gate::open),
}};
#undef KV30_UNISON_GATE
#undef KV30_UNISON_RUNS

}  // namespace

}  // namespace kv30
