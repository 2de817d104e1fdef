// Standard MIDI File reading for kv30-render: formats 0 and 1, running status, a tempo map
// (tempo changes from any track), metrical or SMPTE time division. SysEx and meta events are
// skipped; channel messages come out in time order with their time in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv30::render {

struct TimedMidiEvent {
  double seconds = 0.0;       // from the start of the piece
  std::uint8_t bytes[3] = {};  // status and up to two data bytes (unused ones are 0)
};

struct MidiSequence {
  std::vector<TimedMidiEvent> events;  // channel messages, sorted by time (file order on ties)
  double lengthSeconds = 0.0;          // the latest event or end-of-track time
};

// Result of a read: `error` is empty on success, otherwise one line saying what is wrong and
// where (byte offset or track), and `sequence` is empty.
struct MidiReadResult {
  MidiSequence sequence;
  std::string error;
};

MidiReadResult parseMidiFile(std::string_view bytes);
MidiReadResult readMidiFile(const std::string& path);

}  // namespace kv30::render
