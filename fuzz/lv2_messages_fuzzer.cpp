// libFuzzer target: the LV2 face's run, on any sequence of events at its control input (MIDI
// and messages) — the UI's patch:Set and patch:Get among them, and the worker's round trips
// for whatever they set. Byte 0: the run's length (1 .. 256 frames); bytes 1 .. 4: the
// free-wheeling port's value; the rest is the sequence's body after its header (events with
// their times, types and sizes as the input gives them; types and keys as numbered in
// lv2_fuzzing.h), in an allocation of exactly its size, so reading past it is caught. Besides
// the sanitizers' checks: every sample rendered is finite, and the notify port's reports fit
// the capacity the host gave.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/lv2_fuzzing.h"

namespace {

using kv30::fuzzing::check;

constexpr int kMaxFrames = 256;
constexpr uint32_t kNotifyCapacity = 1024;  // bytes after the notify sequence's atom header

struct Running {
  kv30::fuzzing::Lv2Host host;
  float controls[kv30::kNumParams];
  Running() {
    for (int i = 0; i < kv30::kNumParams; ++i) {
      controls[i] = kv30::parameterInfo(i).defaultValue;
      host.descriptor->connect_port(host.handle, static_cast<uint32_t>(kv30::lv2::kFirstParameter + i), &controls[i]);
    }
    host.descriptor->activate(host.handle);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Running running;
  kv30::fuzzing::Lv2Host& host = running.host;
  if (size < 5) return 0;
  const int frames = 1 + data[0] % kMaxFrames;
  float freeWheel = 0.0f;
  std::memcpy(&freeWheel, data + 1, sizeof freeWheel);

  const std::size_t body = size - 5;
  const std::size_t bytes = sizeof(LV2_Atom_Sequence) + body;
  // malloc: aligned for any atom, and exactly as large as the sequence.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(static_cast<std::uint8_t*>(std::malloc(bytes)), std::free);
  auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.get());
  sequence->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body) + body);
  sequence->atom.type = kv30::fuzzing::mapUri(nullptr, LV2_ATOM__Sequence);
  sequence->body = {0, 0};
  if (body > 0) std::memcpy(sequence + 1, data + 5, body);

  std::vector<std::uint8_t> notifyBytes(sizeof(LV2_Atom) + kNotifyCapacity + 64, 0xA5);
  auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyBytes.data());
  notify->atom = {kNotifyCapacity, kv30::fuzzing::mapUri(nullptr, LV2_ATOM__Chunk)};
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());

  const LV2_Descriptor* d = host.descriptor;
  d->connect_port(host.handle, kv30::lv2::kMidiIn, sequence);
  d->connect_port(host.handle, kv30::lv2::kNotifyOut, notify);
  d->connect_port(host.handle, kv30::lv2::kLeftOut, left.data());
  d->connect_port(host.handle, kv30::lv2::kRightOut, right.data());
  d->connect_port(host.handle, kv30::lv2::kFreeWheel, &freeWheel);
  d->run(host.handle, static_cast<uint32_t>(frames));
  host.workAfterRun();

  for (float x : left) check(std::isfinite(x));
  for (float x : right) check(std::isfinite(x));
  check(sizeof(LV2_Atom) + notify->atom.size <= sizeof(LV2_Atom) + kNotifyCapacity);
  check(std::all_of(notifyBytes.end() - 64, notifyBytes.end(), [](std::uint8_t b) { return b == 0xA5; }));
  return 0;
}
