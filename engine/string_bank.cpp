/*
 * Keeps string state in slot arrays and moves it so that the strings being rendered lie first and
 * contiguous. An id names a string for good, and slotOf_ maps it to the string's present slot. The
 * constructor picks a render path, prepare obtains the buffers, initString sets up one string, and
 * arrange chooses which strings the next render advances. prepare must precede initString, because
 * the buffer size limits the length.
 */
#include "engine/string_bank.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/lanes.h"
#include "engine/string_bank_simd.h"

namespace kv30 {
namespace {

// Samples are not moved: cellOffset travels with the state, so the string goes on using the same
// cells from its new slot.
void copySlot(const StringLanes& from, int a, StringLanes& to, int b) {
#define KV30_COPY_FIELD(type, name, standIn, onReset) to.name[b] = from.name[a];
  KV30_STRING_FIELDS(KV30_COPY_FIELD)
#undef KV30_COPY_FIELD
  to.cellOffset[b] = from.cellOffset[a];
  to.stringId[b] = from.stringId[a];
}

// The type of the onReset entry picks the overload: a plain value is stored, while KeptOnReset
// fits only the empty one.
template <class T>
void resetField(T& field, T value) {
  field = value;
}
template <class T>
void resetField(T&, KeptOnReset) {}

}  // namespace

void renderStringBlocksScalar(const StringBankFrame& frame) { renderStringBlocksWith<ScalarLanes>(frame); }

namespace {

bool preferredPathSet = false;
StringBankPath preferredPath = StringBankPath::kPlain;

}  // namespace

void StringBank::preferPath(StringBankPath path) {
  preferredPathSet = true;
  preferredPath = path;
}

void StringBank::preferFastestPath() { preferredPathSet = false; }

StringBank::StringBank() : lanes_(std::make_unique<StringLanes>()), spare_(std::make_unique<StringLanes>()) {
  for (int slot = 0; slot < kBankSlotCount; ++slot) makeStandIn(*lanes_, slot);
  for (int id = 0; id < kBankStringCount; ++id) {
    lanes_->stringId[id] = id;
    slotOf_[id] = id;
  }
  // An unavailable preference falls through to the search below; if that finds no vector path
  // either, the plain default stays.
  if (preferredPathSet && usePath(preferredPath)) return;
  if (!usePath(StringBankPath::kAvx2)) usePath(StringBankPath::kSse2);
}

bool StringBank::pathAvailable(StringBankPath path) {
  switch (path) {
    case StringBankPath::kPlain: return true;
    case StringBankPath::kSse2:
#if KV30_STRING_BANK_SSE2
      return true;
#else
      return false;
#endif
    case StringBankPath::kAvx2:
#if KV30_STRING_BANK_AVX2
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

bool StringBank::usePath(StringBankPath path) {
  if (!pathAvailable(path)) return false;
  path_ = path;
  switch (path) {
    case StringBankPath::kPlain: renderPath_ = renderStringBlocksScalar; break;
#if KV30_STRING_BANK_SSE2
    case StringBankPath::kSse2: renderPath_ = renderStringBlocksSse2; break;
#endif
#if KV30_STRING_BANK_AVX2
    case StringBankPath::kAvx2: renderPath_ = renderStringBlocksAvx2; break;
#endif
    default: break;
  }
  return true;
}

// A silent string with a closed gate and its own scratch buffer: pads the last block.
void StringBank::makeStandIn(StringLanes& lanes, int slot) const {
#define KV30_STAND_IN_FIELD(type, name, standIn, onReset) lanes.name[slot] = standIn;
  KV30_STRING_FIELDS(KV30_STAND_IN_FIELD)
#undef KV30_STAND_IN_FIELD
  lanes.cellOffset[slot] = kBankStringCount * bufferCells_;
  lanes.stringId[slot] = -1;
}

void StringBank::prepare(int cells, float sampleRate) {
  if (cells < 4) cells = 4;
  arrange(nullptr, 0);
  if (cells != bufferCells_ || !cells_) {
    // Obtained before anything changes: when memory runs out the bank keeps its old buffers.
    cells_ = std::make_unique<float[]>(static_cast<size_t>(kBankStringCount + 1) * static_cast<size_t>(cells));
    bufferCells_ = cells;
    for (int slot = 0; slot < kBankSlotCount; ++slot) {
      const int id = lanes_->stringId[slot];
      if (id < 0) {
        makeStandIn(*lanes_, slot);
        continue;
      }
      lanes_->cellOffset[slot] = id * cells;
      lanes_->writeIndex[slot] = 0;
    }
  }
  // Per-sample factor that halves the gate envelope every quarter second, which is 12000 samples
  // at 48000 Hz.
  gateRelease_ = static_cast<float>(std::pow(0.5, 1.0 / (static_cast<double>(sampleRate) * 0.25)));
  for (int id = 0; id < kBankStringCount; ++id) resetSlot(slotOf_[id]);
}

// Silent, gate closed, no feedback; the length, write index and buffer are kept.
void StringBank::resetSlot(int slot) {
  StringLanes& lanes = *lanes_;
#define KV30_RESET_FIELD(type, name, standIn, onReset) resetField<type>(lanes.name[slot], onReset);
  // damping and undamping both become 0, so the loop lowpass yields 0 until initString sets them.
  KV30_STRING_FIELDS(KV30_RESET_FIELD)
#undef KV30_RESET_FIELD
  glideMoving_[slot / kStringBlock] = 1;
}

// Reset, then the length (which clears the loop), then the damping.
void StringBank::initString(int id, float length, float damping) {
  const int slot = slotOf_[id];
  resetSlot(slot);
  lanes_->writeIndex[slot] = 0;
  const float longest = static_cast<float>(bufferCells_ - 1);
  float l = length;
  if (!(l >= 1.0f)) l = 1.0f;  // also catches NaN
  if (l > longest) l = longest;
  lanes_->length[slot] = l;
  // Tests the length as passed, not as limited: 0.5 becomes 1 and clears the buffer, while 0 or
  // NaN becomes 1 but leaves the old samples.
  if (length > 0.0f && cells_)
    std::memset(cells_.get() + lanes_->cellOffset[slot], 0, sizeof(float) * static_cast<size_t>(bufferCells_));
  lanes_->loopState[slot] = 0.0f;
  lanes_->undamping[slot] = 1.0f - damping;
  lanes_->damping[slot] = damping;
  lanes_->feedbackTarget[slot] = 0.0f;
}

void StringBank::arrange(const int* ids, int count) {
  bool placed[kBankStringCount] = {};
  StringLanes& next = *spare_;
  int slot = 0;
  for (int n = 0; n < count; ++n) {
    copySlot(*lanes_, slotOf_[ids[n]], next, slot++);
    placed[ids[n]] = true;
  }
  for (; slot % kStringBlock != 0; ++slot) {
    makeStandIn(next, slot);
    input_[slot] = 0.0f;
  }
  for (int id = 0; id < kBankStringCount; ++id)
    if (!placed[id]) copySlot(*lanes_, slotOf_[id], next, slot++);
  for (; slot < kBankSlotCount; ++slot) makeStandIn(next, slot);
  std::swap(lanes_, spare_);
  // slotOf_ may change only now, because the copies above find the old slots through it.
  for (int s = 0; s < kBankSlotCount; ++s)
    if (lanes_->stringId[s] >= 0) slotOf_[lanes_->stringId[s]] = s;
  renderedCount_ = count;
  // Strings may have changed blocks, so the old per-block flags no longer fit; setting them makes
  // the next render check the glide again.
  std::memset(glideMoving_, 1, sizeof glideMoving_);
}

StringState StringBank::state(int id) const {
  const int slot = slotOf_[id];
  StringState s;
#define KV30_STATE_COPY(type, name, standIn, onReset) s.name = lanes_->name[slot];
  KV30_STRING_FIELDS(KV30_STATE_COPY)
#undef KV30_STATE_COPY
  s.bufferCells = bufferCells_;
  return s;
}

}  // namespace kv30
