// libFuzzer target: the Standard MIDI File reader of kv30-render, on any bytes. Besides the
// sanitizers' checks, every accepted file must give its events in time order, each a channel
// message with data bytes below 0x80, exactly as many as the reader counted.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kv30::render::MidiReadResult read =
      kv30::render::parseMidiFile(std::string(reinterpret_cast<const char*>(data), size));
  if (read.file == nullptr) {
    if (read.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  kv30::render::MidiEventCursor cursor = read.file->events();
  std::uint64_t count = 0;
  double previous = 0.0;
  for (kv30::render::TimedMidiEvent event; cursor.next(event); ++count) {
    if (!(event.seconds >= previous) || !std::isfinite(event.seconds)) __builtin_trap();
    if (event.seconds > read.file->lengthSeconds()) __builtin_trap();
    if (event.bytes[0] < 0x80 || event.bytes[0] >= 0xF0 || event.bytes[1] >= 0x80 || event.bytes[2] >= 0x80)
      __builtin_trap();
    previous = event.seconds;
  }
  if (count != read.file->eventCount()) __builtin_trap();
  return 0;
}
