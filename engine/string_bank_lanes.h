// The bank's slot fields and the per-call frame that every render path works on. Kept free
// of inline code so that the AVX2 path's translation unit compiles nothing but that path.
#pragma once

#include <cstdint>

namespace kv30 {

inline constexpr int kStringBlock = 8;      // slots per block
inline constexpr int kBankSlotCount = 160;  // 146 strings plus room to pad to whole blocks

// The per-slot fields. Slots of one block are contiguous so a block loads as vectors.
struct StringLanes {
  alignas(32) float length[kBankSlotCount];
  alignas(32) std::int32_t writeIndex[kBankSlotCount];
  alignas(32) std::int32_t cellOffset[kBankSlotCount];  // first cell of the slot's buffer
  alignas(32) float loopState[kBankSlotCount];
  alignas(32) float damping[kBankSlotCount];
  alignas(32) float undamping[kBankSlotCount];
  alignas(32) float lastOutput[kBankSlotCount];
  alignas(32) float feedbackTarget[kBankSlotCount];
  alignas(32) float feedback[kBankSlotCount];
  alignas(32) float gateEnvelope[kBankSlotCount];
  std::int32_t stringId[kBankSlotCount];  // -1 for a stand-in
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

// The paths; each renders every slot of frame.blockCount blocks once.
void renderStringBlocksPlain(const StringBankFrame& frame);
#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#define KV30_STRING_BANK_SSE2 1
void renderStringBlocksSse2(const StringBankFrame& frame);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define KV30_STRING_BANK_AVX2 1
void renderStringBlocksAvx2(const StringBankFrame& frame);
#endif

}  // namespace kv30
