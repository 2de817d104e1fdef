// Standard MIDI File reading for kv30-render: formats 0 and 1, running status, a tempo map
// (tempo changes from any track), metrical or SMPTE time division. SysEx and meta events are
// skipped; channel messages come out in time order with their time in seconds.
//
// Memory stays in proportion to the file: reading checks the whole file once and keeps only
// its bytes, where each track starts, and the tempo map. The events are decoded again, in time
// order, as a renderer pulls them (a merge of the tracks), never stored one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv30::render {

struct TimedMidiEvent {
  double seconds = 0.0;        // from the start of the piece
  std::uint8_t bytes[3] = {};  // status and up to two data bytes (unused ones are 0)
};

class MidiFile;

// The channel messages of a MidiFile in time order; simultaneous ones in track order, then
// file order. Valid while its MidiFile lives.
class MidiEventCursor {
 public:
  explicit MidiEventCursor(const MidiFile& file);
  ~MidiEventCursor();
  MidiEventCursor(MidiEventCursor&&) noexcept;
  MidiEventCursor(const MidiEventCursor&) = delete;
  MidiEventCursor& operator=(const MidiEventCursor&) = delete;

  // The next event; false after the last one.
  bool next(TimedMidiEvent& event);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A checked MIDI file. Made by parseMidiFile / readMidiFile.
class MidiFile {
 public:
  double lengthSeconds() const { return lengthSeconds_; }   // the latest event or end-of-track time
  std::uint64_t eventCount() const { return eventCount_; }  // channel messages
  MidiEventCursor events() const { return MidiEventCursor(*this); }
  // Every event at once, for tests and small files.
  std::vector<TimedMidiEvent> allEvents() const;

  // What reading keeps besides the bytes.
  struct Track {
    std::size_t offset;  // of the track's first event in bytes_
    std::size_t length;
  };
  struct Tempo {
    std::uint64_t tick;
    double secondsPerTick;
  };

 private:
  friend struct MidiFileParser;
  friend class MidiEventCursor;
  std::string bytes_;
  std::vector<Track> tracks_;
  std::vector<Tempo> tempos_;  // in tick order, one per tick (the last one given wins)
  double initialSecondsPerTick_ = 0.0;
  bool smpte_ = false;
  std::uint64_t eventCount_ = 0;
  double lengthSeconds_ = 0.0;
};

// Result of a read: `error` is empty on success, otherwise one line saying what is wrong and
// where (byte offset or track).
struct MidiReadResult {
  std::shared_ptr<const MidiFile> file;  // null on error
  std::string error;
};

MidiReadResult parseMidiFile(std::string bytes);
MidiReadResult readMidiFile(const std::string& path);

}  // namespace kv30::render
