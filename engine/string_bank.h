// Every string of the 73 voices in one structure-of-arrays bank. The strings of the voices
// being rendered sit in the first slots, in render-list order (the first and second string of
// list entry n in slots 2n and 2n + 1), padded to a whole block of eight with silent stand-ins;
// all other strings are parked behind them and do not advance. One call renders the rendered
// slots several at a time: SSE2 on every x86 build, AVX2 where the processor has it (chosen at
// run time on x86_64), one lane at a time elsewhere. Every path is the one step of
// string_bank_simd.h over its lane operations (one, four or eight lanes), without fused
// multiply-add, so all paths give the same bits.
//
// Set-up calls (allocate, prepare, initString) run while no block is processed; everything
// else on the audio thread. Nothing here allocates after allocate.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/dsp.h"
#include "engine/string_bank_lanes.h"
#include "engine/tuning.h"

namespace kv30 {

inline constexpr int kBankKeyCount = kHighestKey - kLowestKey + 1;  // 73 keys
inline constexpr int kBankStringCount = 2 * kBankKeyCount;          // 146 strings

enum class StringSide { kFirst = 0, kSecond = 1 };  // stringA (tuned), stringB (detuned)

// Identifies one string for its whole life: 2 x (key - 28) + side.
inline int bankStringId(int key, StringSide side) { return 2 * (key - kLowestKey) + static_cast<int>(side); }

enum class StringBankPath { kPlain, kSse2, kAvx2 };

// Number of cells a string needs for delays up to `longestDelay` samples: 2500 while that
// suffices, otherwise enough for the delay plus the interpolator's taps.
inline int stringBufferCellsFor(float longestDelay) {
  if (longestDelay < static_cast<float>(kStringBufferCells)) return kStringBufferCells;
  return static_cast<int>(std::ceil(longestDelay)) + 4;
}

// A copy of one string's state (tests and tools), and its buffer size.
struct StringState {
#define KV30_STATE_FIELD(type, name, standIn, onReset) type name = standIn;
  KV30_STRING_FIELDS(KV30_STATE_FIELD)
#undef KV30_STATE_FIELD
  int bufferCells = 0;
  bool gateOpen() const { return gateEnvelope >= kStringGateThreshold; }
};

class StringBank {
 public:
  StringBank();
  StringBank(const StringBank&) = delete;
  StringBank& operator=(const StringBank&) = delete;

  // --- set-up ---

  // Obtains zeroed buffers of `cells` cells (at least 4) for every string, unless they have
  // that size already, and returns every string to its freshly built state for `sampleRate`
  // (silent, gate closed, no feedback; buffers keep their contents). Every string is parked.
  void prepare(int cells, float sampleRate);
  // The tuning rebuild of one string: fresh state, then `length` (limited to 1 .. cells - 1;
  // a positive length clears the buffer), then `damping`.
  void initString(int id, float length, float damping);

  // --- audio thread ---

  // Places the strings `ids[0..count)` in slots 0..count - 1, in that order, and parks every
  // other string. State moves with its string; buffers stay where they are.
  void arrange(const int* ids, int count);
  int renderedCount() const { return renderedCount_; }

  void setFeedbackAt(int slot, float gain) {
    lanes_->feedbackTarget[slot] = gain;
    glideMoving_[slot / kStringBlock] = 1;
  }
  void setFeedback(int id, float gain) { setFeedbackAt(slotOf_[id], gain); }

  // Inputs of the rendered slots for the next render; outputs of the last one.
  float* inputs() { return input_; }
  const float* inputs() const { return input_; }
  const float* outputs() const { return output_; }

  // One sample of every rendered string: output = input plus a quarter of the delayed signal,
  // 0 while a string's gate is closed.
  void render() { renderPath_(frame()); }

  // The string in `slot` stays silent and unchanged (but for its unheard gate envelope) as long
  // as its input stays near zero: its gate is closed, what it would write is below
  // `writeLimit`, and its loop gain sits on its exact fixed point.
  bool restingAt(int slot, float writeLimit) const {
    const StringLanes& l = *lanes_;
    const float next = smoothComplement_ * l.feedbackTarget[slot] + smoothPole_ * l.feedback[slot];
    return l.gateEnvelope[slot] < kStringGateThreshold &&
           std::fabs(l.feedback[slot] * l.loopState[slot]) < writeLimit &&
           std::memcmp(&next, &l.feedback[slot], sizeof next) == 0;
  }

  // --- tests, benchmarks and tools ---

  StringState state(int id) const;
  float* buffer(int id) { return cells_.get() + lanes_->cellOffset[slotOf_[id]]; }
  int bufferCells() const { return bufferCells_; }
  int slotOf(int id) const { return slotOf_[id]; }

  static bool pathAvailable(StringBankPath path);
  // The path chosen at construction is the fastest available; tests select the others.
  // Returns false (and keeps the current path) when `path` is not available here.
  bool usePath(StringBankPath path);
  StringBankPath path() const { return path_; }
  // Tests: the path that banks built from now on take when it is available (the fastest one
  // by default). Set before building engines, never while one renders.
  static void preferPath(StringBankPath path);
  static void preferFastestPath();

 private:
  StringBankFrame frame() {
    return {lanes_.get(),      cells_.get(),         input_,
            output_,           glideMoving_,         (renderedCount_ + kStringBlock - 1) / kStringBlock,
            bufferCells_,      gateRelease_,         smoothPole_,
            smoothComplement_, kStringGateThreshold, kDenormalOffset};
  }
  void resetSlot(int slot);
  void makeStandIn(StringLanes& lanes, int slot) const;

  std::unique_ptr<StringLanes> lanes_;
  std::unique_ptr<StringLanes> spare_;  // arrange builds the new order here, then swaps
  std::unique_ptr<float[]> cells_;      // kBankStringCount + 1 buffers; the last for stand-ins
  int bufferCells_ = 0;
  int renderedCount_ = 0;
  int slotOf_[kBankStringCount] = {};
  float gateRelease_ = 0.0f;
  float smoothPole_ = 0.99f;
  float smoothComplement_ = 1.0f - 0.99f;
  alignas(32) float input_[kBankSlotCount] = {};
  alignas(32) float output_[kBankSlotCount] = {};
  std::uint8_t glideMoving_[kBankSlotCount / kStringBlock] = {};
  StringBankPath path_ = StringBankPath::kPlain;
  void (*renderPath_)(const StringBankFrame&) = renderStringBlocksScalar;
};

}  // namespace kv30
