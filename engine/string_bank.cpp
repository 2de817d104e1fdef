#include "engine/string_bank.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace kv30 {
namespace {

void copySlot(const StringLanes& from, int a, StringLanes& to, int b) {
  to.length[b] = from.length[a];
  to.writeIndex[b] = from.writeIndex[a];
  to.cellOffset[b] = from.cellOffset[a];
  to.loopState[b] = from.loopState[a];
  to.damping[b] = from.damping[a];
  to.undamping[b] = from.undamping[a];
  to.lastOutput[b] = from.lastOutput[a];
  to.feedbackTarget[b] = from.feedbackTarget[a];
  to.feedback[b] = from.feedback[a];
  to.gateEnvelope[b] = from.gateEnvelope[a];
  to.stringId[b] = from.stringId[a];
}

bool preferredPathSet = false;
StringBankPath preferredPath = StringBankPath::kPlain;

}  // namespace

void StringBank::preferPath(StringBankPath path) {
  preferredPathSet = true;
  preferredPath = path;
}

void StringBank::preferFastestPath() { preferredPathSet = false; }

// The reference path: StringResonator::render on every rendered slot, one after the other.
void renderStringBlocksPlain(const StringBankFrame& frame) {
  StringLanes& lanes = *frame.lanes;
  const int cells = frame.bufferCells;
  const int end = frame.blockCount * kStringBlock;
  for (int s = 0; s < end; ++s) {
    const float x = frame.input[s];
    float* buffer = frame.cells + lanes.cellOffset[s];
    const float feedback = frame.smoothComplement * lanes.feedbackTarget[s] + frame.smoothPole * lanes.feedback[s];
    lanes.feedback[s] = feedback;
    const int w = lanes.writeIndex[s];
    buffer[w] = feedback * lanes.loopState[s] + x;
    const float level = std::fabs(buffer[w]) + frame.denormalOffset;
    if (level < lanes.gateEnvelope[s])
      lanes.gateEnvelope[s] = lanes.gateEnvelope[s] * frame.gateRelease;
    else
      lanes.gateEnvelope[s] = level;
    if (lanes.gateEnvelope[s] < frame.gateThreshold) {
      buffer[w] = 0.0f;
      frame.output[s] = 0.0f;
      continue;
    }
    const int next = w + 1 == cells ? 0 : w + 1;
    lanes.writeIndex[s] = next;
    float readPosition = static_cast<float>(next) - lanes.length[s];
    if (readPosition < 0.0f) readPosition += static_cast<float>(cells);
    int i = static_cast<int>(readPosition);
    const float f = readPosition - static_cast<float>(i);
    if (i >= cells) i -= cells;
    const int im1 = i == 0 ? cells - 1 : i - 1;
    const int i1 = i + 1 >= cells ? i + 1 - cells : i + 1;
    const int i2 = i + 2 >= cells ? i + 2 - cells : i + 2;
    const float h = hermite(buffer[im1], buffer[i], buffer[i1], buffer[i2], f);
    lanes.lastOutput[s] = h;
    lanes.loopState[s] = lanes.damping[s] * lanes.loopState[s] + lanes.undamping[s] * h;
    frame.output[s] = x + 0.25f * h;
  }
}

StringBank::StringBank() : lanes_(std::make_unique<StringLanes>()), spare_(std::make_unique<StringLanes>()) {
  for (int slot = 0; slot < kBankSlotCount; ++slot) makeStandIn(*lanes_, slot);
  for (int id = 0; id < kBankStringCount; ++id) {
    lanes_->stringId[id] = id;
    slotOf_[id] = id;
  }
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
    case StringBankPath::kPlain: renderPath_ = renderStringBlocksPlain; break;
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
  lanes.length[slot] = 1.0f;
  lanes.writeIndex[slot] = 0;
  lanes.cellOffset[slot] = kBankStringCount * bufferCells_;
  lanes.loopState[slot] = 0.0f;
  lanes.damping[slot] = 0.0f;
  lanes.undamping[slot] = 1.0f;
  lanes.lastOutput[slot] = 0.0f;
  lanes.feedbackTarget[slot] = 0.0f;
  lanes.feedback[slot] = 0.0f;
  lanes.gateEnvelope[slot] = 0.0f;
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
  gateRelease_ = static_cast<float>(std::pow(0.5, 1.0 / (static_cast<double>(sampleRate) * 0.25)));
  for (int id = 0; id < kBankStringCount; ++id) resetSlot(slotOf_[id]);
}

// As StringResonator::reset: silent, gate closed, no feedback; the buffer is not touched.
void StringBank::resetSlot(int slot) {
  lanes_->lastOutput[slot] = 0.0f;
  lanes_->loopState[slot] = 0.0f;
  lanes_->damping[slot] = 0.0f;
  lanes_->undamping[slot] = 0.0f;
  lanes_->feedbackTarget[slot] = 0.0f;
  lanes_->feedback[slot] = 0.0f;
  lanes_->gateEnvelope[slot] = 0.0f;
  glideMoving_[slot / kStringBlock] = 1;
}

// As StringResonator reset, setLength and setDamping in that order.
void StringBank::initString(int id, float length, float damping) {
  const int slot = slotOf_[id];
  resetSlot(slot);
  lanes_->writeIndex[slot] = 0;
  const float longest = static_cast<float>(bufferCells_ - 1);
  float l = length;
  if (!(l >= 1.0f)) l = 1.0f;  // also catches NaN
  if (l > longest) l = longest;
  lanes_->length[slot] = l;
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
  for (int s = 0; s < kBankSlotCount; ++s)
    if (lanes_->stringId[s] >= 0) slotOf_[lanes_->stringId[s]] = s;
  renderedCount_ = count;
  std::memset(glideMoving_, 1, sizeof glideMoving_);
}

StringState StringBank::state(int id) const {
  const int slot = slotOf_[id];
  StringState s;
  s.length = lanes_->length[slot];
  s.writeIndex = lanes_->writeIndex[slot];
  s.loopState = lanes_->loopState[slot];
  s.damping = lanes_->damping[slot];
  s.undamping = lanes_->undamping[slot];
  s.lastOutput = lanes_->lastOutput[slot];
  s.feedbackTarget = lanes_->feedbackTarget[slot];
  s.feedback = lanes_->feedback[slot];
  s.gateEnvelope = lanes_->gateEnvelope[slot];
  s.bufferCells = bufferCells_;
  return s;
}

}  // namespace kv30
