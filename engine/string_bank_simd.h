// The string step, written once over a small set of lane operations (V: ScalarLanes with one
// lane, SseLanes with four, Avx2Lanes with eight); every render path of the bank is this
// template. Per string and sample: the loop gain glides toward its target; the input plus the
// fed-back loop state is written; a peak follower of that level keeps the gate open (a closed
// string writes 0, returns 0 and keeps its state); the read `length` samples behind the write
// point is a four-point Hermite interpolation; a one-pole lowpass in the loop makes the next
// fed-back value; the output is the input plus a quarter of the read. No fused multiply-add,
// so every width gives the same bits. Bookkeeping only: a block whose loop gains have all
// reached their fixed point skips the glide, and a block whose gates were and stay closed
// skips the reads (its write cells are already zero).
#pragma once

#include "engine/string_bank_lanes.h"

namespace kv30 {

template <class V>
void renderStringBlocksWith(const StringBankFrame& frame) {
  using F = typename V::F;
  using I = typename V::I;
  StringLanes& lanes = *frame.lanes;
  constexpr int kAllLanes = (1 << V::kWidth) - 1;
  const F pole = V::set1(frame.smoothPole);
  const F complement = V::set1(frame.smoothComplement);
  const F release = V::set1(frame.gateRelease);
  const F threshold = V::set1(frame.gateThreshold);
  const F offset = V::set1(frame.denormalOffset);
  const F zero = V::set1(0.0f);
  const F quarter = V::set1(0.25f);
  const F half = V::set1(0.5f);
  const F oneAndHalf = V::set1(1.5f);
  const F two = V::set1(2.0f);
  const F twoAndHalf = V::set1(2.5f);
  const F cellsAsFloat = V::set1(static_cast<float>(frame.bufferCells));
  const I cells = V::set1i(frame.bufferCells);
  const I lastCell = V::set1i(frame.bufferCells - 1);
  const I lastUnwrappedCell = V::set1i(frame.bufferCells - 3);  // i + 2 still inside the buffer
  const I zeroIndex = V::set1i(0);
  const I oneIndex = V::set1i(1);
  const I twoIndex = V::set1i(2);

  for (int block = 0; block < frame.blockCount; ++block) {
    const bool gliding = frame.glideMoving[block] != 0;
    bool settled = true;
    const int end = (block + 1) * kStringBlock;
    for (int s = block * kStringBlock; s < end; s += V::kWidth) {
      // loop gain glide (skipped once every lane sits on its exact fixed point)
      F feedback = V::load(lanes.feedback + s);
      if (gliding) {
        const F next = V::add(V::mul(complement, V::load(lanes.feedbackTarget + s)), V::mul(pole, feedback));
        if (V::movemask(V::sameBits(next, feedback)) != kAllLanes) settled = false;
        feedback = next;
        V::store(lanes.feedback + s, feedback);
      }
      // the written value and the gate's peak follower
      const F x = V::load(frame.input + s);
      const F loop = V::load(lanes.loopState + s);
      const F written = V::add(V::mul(feedback, loop), x);
      const F level = V::add(V::abs(written), offset);
      const F oldEnvelope = V::load(lanes.gateEnvelope + s);
      const F envelope = V::select(V::cmplt(level, oldEnvelope), V::mul(oldEnvelope, release), level);
      V::store(lanes.gateEnvelope + s, envelope);
      const auto closed = V::cmplt(envelope, threshold);
      const I write = V::loadi(lanes.writeIndex + s);
      const I base = V::loadi(lanes.cellOffset + s);
      // closed gates write 0 and return 0
      if (V::movemask(closed) == kAllLanes) {
        if (V::movemask(V::cmplt(oldEnvelope, threshold)) != kAllLanes)
          V::scatter(frame.cells, V::addi(base, write), zero);
        V::store(frame.output + s, zero);
        continue;
      }
      V::scatter(frame.cells, V::addi(base, write), V::andnot(closed, written));
      // advance, read position and the four taps
      I next = V::addi(write, oneIndex);
      next = V::andnoti(V::cmpeqi(next, cells), next);
      F readPosition = V::sub(V::cvt(next), V::load(lanes.length + s));
      readPosition = V::select(V::cmplt(readPosition, zero), V::add(readPosition, cellsAsFloat), readPosition);
      I i = V::cvtt(readPosition);
      const F f = V::sub(readPosition, V::cvt(i));
      i = V::subi(i, V::andi(V::cmpgti(i, lastCell), cells));
      // The taps are four neighbouring cells unless the read wraps round the buffer (i at its
      // first or last two cells: 3 samples in bufferCells), so each lane loads them at once.
      F ym1, y0, y1, y2;
      if (V::movemaski(V::ori(V::cmpeqi(i, zeroIndex), V::cmpgti(i, lastUnwrappedCell))) == 0) {
        V::loadFour(frame.cells, V::addi(base, V::subi(i, oneIndex)), ym1, y0, y1, y2);
      } else {
        const I im1 = V::addi(V::subi(i, oneIndex), V::andi(V::cmpeqi(i, zeroIndex), cells));
        I i1 = V::addi(i, oneIndex);
        i1 = V::subi(i1, V::andi(V::cmpgti(i1, lastCell), cells));
        I i2 = V::addi(i, twoIndex);
        i2 = V::subi(i2, V::andi(V::cmpgti(i2, lastCell), cells));
        ym1 = V::gather(frame.cells, V::addi(base, im1));
        y0 = V::gather(frame.cells, V::addi(base, i));
        y1 = V::gather(frame.cells, V::addi(base, i1));
        y2 = V::gather(frame.cells, V::addi(base, i2));
      }
      // Hermite between y0 (f = 0) and y1 (f = 1): ((c3 f + c2) f + c1) f + y0
      const F c1 = V::mul(half, V::sub(y1, ym1));
      const F c2 = V::sub(V::add(V::sub(ym1, V::mul(twoAndHalf, y0)), V::mul(two, y1)), V::mul(half, y2));
      const F c3 = V::add(V::mul(half, V::sub(y2, ym1)), V::mul(oneAndHalf, V::sub(y0, y1)));
      const F h = V::add(V::mul(V::add(V::mul(V::add(V::mul(c3, f), c2), f), c1), f), y0);
      // loop lowpass and output; closed lanes keep their state
      const F newLoop = V::add(V::mul(V::load(lanes.damping + s), loop), V::mul(V::load(lanes.undamping + s), h));
      V::storei(lanes.writeIndex + s, V::selecti(V::asInt(closed), write, next));
      V::store(lanes.loopState + s, V::select(closed, loop, newLoop));
      V::store(lanes.lastOutput + s, V::select(closed, V::load(lanes.lastOutput + s), h));
      V::store(frame.output + s, V::andnot(closed, V::add(x, V::mul(quarter, h))));
    }
    if (gliding && settled) frame.glideMoving[block] = 0;
  }
}

}  // namespace kv30
