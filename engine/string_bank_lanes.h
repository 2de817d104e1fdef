// The bank's slot fields and the per-call frame that every render path works on. Kept free
// of inline code so that the AVX2 path's translation unit compiles nothing but that path.
#pragma once

#include <cstdint>

namespace kv30 {

inline constexpr int kStringBlock = 8;      // slots per block
inline constexpr int kBankSlotCount = 160;  // 146 strings plus room to pad to whole blocks

// Cells of a string buffer at every rate where no key needs a longer delay (up to ~98 kHz).
inline constexpr int kStringBufferCells = 2500;
// Below this written level (after the peak follower) a string stops reading and feeding back.
inline constexpr float kStringGateThreshold = 0.00001f;

// Marks a field that resetting a string leaves as it is.
struct KeptOnReset {};

// Every field of one string, listed once: the lanes, a copy of one string's state, and the
// bank's copy, stand-in and reset loops are all made from this list. Adding a field of the
// string step means one line here (type, name, value in a silent stand-in, value after reset)
// and its use in the step (string_bank_simd.h).
//   length          delay in samples, 1 <= length < buffer cells
//   writeIndex      next cell written
//   loopState       loop lowpass state: the value fed back
//   damping         loop lowpass coefficient a; undamping = 1 - a
//   lastOutput      last interpolated read
//   feedbackTarget  loop gain set by the voice logic; feedback glides toward it
//   gateEnvelope    peak level of the written signal
#define KV30_STRING_FIELDS(X)                   \
  X(float, length, 1.0f, KeptOnReset{})         \
  X(std::int32_t, writeIndex, 0, KeptOnReset{}) \
  X(float, loopState, 0.0f, 0.0f)               \
  X(float, damping, 0.0f, 0.0f)                 \
  X(float, undamping, 1.0f, 0.0f)               \
  X(float, lastOutput, 0.0f, 0.0f)              \
  X(float, feedbackTarget, 0.0f, 0.0f)          \
  X(float, feedback, 0.0f, 0.0f)                \
  X(float, gateEnvelope, 0.0f, 0.0f)

// The per-slot fields. Slots of one block are contiguous so a block loads as vectors.
struct StringLanes {
#define KV30_LANE_ARRAY(type, name, standIn, onReset) alignas(32) type name[kBankSlotCount];
  KV30_STRING_FIELDS(KV30_LANE_ARRAY)
#undef KV30_LANE_ARRAY
  alignas(32) std::int32_t cellOffset[kBankSlotCount];  // first cell of the slot's buffer
  std::int32_t stringId[kBankSlotCount];                // -1 for a stand-in
};

// What one render call works on; shared by the plain and vector paths.
struct StringBankFrame {
  StringLanes* lanes;
  float* cells;               // every string's buffer, back to back
  const float* input;         // per slot
  float* output;              // per slot
  std::uint8_t* glideMoving;  // per block: some feedback may still be gliding
  int blockCount;             // blocks of rendered slots
  int bufferCells;            // cells per string
  float gateRelease;
  float smoothPole;
  float smoothComplement;
  float gateThreshold;   // kStringGateThreshold
  float denormalOffset;  // kDenormalOffset
};

// The paths; each renders every slot of frame.blockCount blocks once. All of them are
// renderStringBlocksWith (string_bank_simd.h) over their lane operations.
void renderStringBlocksScalar(const StringBankFrame& frame);
#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#define KV30_STRING_BANK_SSE2 1
void renderStringBlocksSse2(const StringBankFrame& frame);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define KV30_STRING_BANK_AVX2 1
void renderStringBlocksAvx2(const StringBankFrame& frame);
#endif

}  // namespace kv30
