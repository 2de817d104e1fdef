#include "render/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace kv30::render {

namespace {

constexpr std::size_t kMaxMidiFileBytes = 64u * 1024u * 1024u;  // far beyond any real piece
constexpr std::uint32_t kDefaultTempo = 500000;                 // microseconds per quarter note

struct TickEvent {
  std::uint64_t tick;
  int track;
  std::size_t order;  // position in the file, keeps simultaneous events in file order
  std::uint8_t bytes[3];
};

struct ParseError {
  std::string message;
};

// A cursor over one chunk's bytes that reports reads past the end as errors.
class Reader {
 public:
  Reader(std::string_view data, std::size_t fileOffset, std::string where)
      : data_(data), fileOffset_(fileOffset), where_(std::move(where)) {}

  bool atEnd() const { return position_ >= data_.size(); }

  std::uint8_t byte() {
    if (atEnd()) fail("ends in the middle of an event");
    return static_cast<std::uint8_t>(data_[position_++]);
  }

  // Variable-length quantity: at most four bytes of seven bits.
  std::uint32_t variableLength() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = byte();
      value = (value << 7) | (b & 0x7Fu);
      if ((b & 0x80u) == 0) return value;
    }
    fail("has a variable-length number longer than four bytes");
  }

  void skip(std::uint32_t count) {
    if (count > data_.size() - position_) fail("has an event longer than its chunk");
    position_ += count;
  }

  std::string_view take(std::uint32_t count) {
    const std::size_t start = position_;
    skip(count);
    return data_.substr(start, count);
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw ParseError{where_ + " " + what + " (byte " + std::to_string(fileOffset_ + position_) + ")"};
  }

 private:
  std::string_view data_;
  std::size_t position_ = 0;
  std::size_t fileOffset_;
  std::string where_;
};

std::uint32_t bigEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

int dataByteCount(std::uint8_t status) {
  const std::uint8_t kind = status & 0xF0u;
  return (kind == 0xC0u || kind == 0xD0u) ? 1 : 2;
}

// Reads one track chunk; appends its channel messages to `events` and its tempo changes to
// `tempos`. Returns the tick of its end.
std::uint64_t readTrack(Reader& in, int track, std::vector<TickEvent>& events,
                        std::map<std::uint64_t, std::uint32_t>& tempos) {
  std::uint64_t tick = 0;
  // Running status is kept across meta and SysEx events: some writers rely on that, and a
  // file that does not loses nothing by it.
  std::uint8_t runningStatus = 0;
  while (!in.atEnd()) {
    tick += in.variableLength();
    std::uint8_t first = in.byte();
    std::uint8_t status = first;
    bool haveFirstData = false;
    if (first < 0x80u) {
      if (runningStatus == 0) in.fail("has a data byte where a status byte must be");
      status = runningStatus;
      haveFirstData = true;
    }
    if (status == 0xFFu) {  // meta event
      const std::uint8_t type = in.byte();
      const std::uint32_t length = in.variableLength();
      const std::string_view data = in.take(length);
      if (type == 0x2Fu) return tick;  // end of track
      if (type == 0x51u && length == 3) tempos[tick] = bigEndian(data, 0, 3);
      continue;
    }
    if (status == 0xF0u || status == 0xF7u) {  // SysEx or escaped bytes: skipped
      in.skip(in.variableLength());
      continue;
    }
    if (status >= 0xF0u) in.fail("has a system message that a MIDI file cannot hold");
    runningStatus = status;
    TickEvent event{tick, track, events.size(), {status, 0, 0}};
    for (int i = 0; i < dataByteCount(status); ++i) {
      const std::uint8_t data = (i == 0 && haveFirstData) ? first : in.byte();
      if (data >= 0x80u) in.fail("has a status byte where a data byte must be");
      event.bytes[1 + i] = data;
    }
    events.push_back(event);
  }
  return tick;  // no end-of-track event: the chunk's end ends the track
}

MidiSequence parse(std::string_view file) {
  if (file.size() < 14 || file.substr(0, 4) != "MThd")
    throw ParseError{"not a Standard MIDI File (no MThd header)"};
  const std::uint32_t headerLength = bigEndian(file, 4, 4);
  if (headerLength < 6) throw ParseError{"MIDI header chunk is too short"};
  if (headerLength > file.size() - 8) throw ParseError{"truncated chunk: MIDI header runs past the end of the file"};
  const std::uint32_t format = bigEndian(file, 8, 2);
  const std::uint32_t trackCount = bigEndian(file, 10, 2);
  const std::uint32_t division = bigEndian(file, 12, 2);
  if (format > 1) throw ParseError{"MIDI file format " + std::to_string(format) + " is not supported (only 0 and 1)"};
  if (trackCount == 0) throw ParseError{"MIDI file has no tracks"};
  if (division == 0) throw ParseError{"MIDI file has a time division of 0"};

  // Seconds per tick: metrical division uses the tempo map; SMPTE division is absolute.
  const bool smpte = (division & 0x8000u) != 0;
  double smpteTicksPerSecond = 0.0;
  if (smpte) {
    const int framesPerSecond = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    const int ticksPerFrame = static_cast<int>(division & 0xFFu);
    if (ticksPerFrame == 0 || (framesPerSecond != 24 && framesPerSecond != 25 &&
                               framesPerSecond != 29 && framesPerSecond != 30))
      throw ParseError{"MIDI file has an invalid SMPTE time division"};
    smpteTicksPerSecond = (framesPerSecond == 29 ? 29.97 : framesPerSecond) * ticksPerFrame;
  }

  std::vector<TickEvent> events;
  std::map<std::uint64_t, std::uint32_t> tempos;  // tick -> microseconds per quarter note
  std::uint64_t lastTick = 0;
  std::uint32_t tracksRead = 0;
  std::size_t offset = 8 + headerLength;
  while (tracksRead < trackCount) {
    if (offset >= file.size())
      throw ParseError{"truncated file: it ends after " + std::to_string(tracksRead) + " of " +
                       std::to_string(trackCount) + " tracks"};
    if (file.size() - offset < 8) throw ParseError{"truncated chunk header at byte " + std::to_string(offset)};
    const std::string_view type = file.substr(offset, 4);
    const std::uint32_t length = bigEndian(file, offset + 4, 4);
    if (length > file.size() - offset - 8)
      throw ParseError{"truncated chunk: '" + std::string(type) + "' at byte " + std::to_string(offset) +
                       " says " + std::to_string(length) + " bytes but the file ends before"};
    if (type == "MTrk") {
      Reader in(file.substr(offset + 8, length), offset + 8, "track " + std::to_string(tracksRead + 1));
      lastTick = std::max(lastTick, readTrack(in, static_cast<int>(tracksRead), events, tempos));
      ++tracksRead;
    }
    offset += 8 + static_cast<std::size_t>(length);  // chunks of other types are skipped
  }

  std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.order < b.order;
  });

  // Ticks to seconds through the tempo map: walk the tempo changes alongside the events.
  const double ticksPerQuarter = smpte ? 1.0 : static_cast<double>(division);
  auto tempo = tempos.cbegin();
  std::uint64_t segmentTick = 0;
  double segmentSeconds = 0.0;
  double secondsPerTick = smpte ? 1.0 / smpteTicksPerSecond : kDefaultTempo * 1e-6 / ticksPerQuarter;
  auto secondsAt = [&](std::uint64_t tick) {
    while (!smpte && tempo != tempos.cend() && tempo->first <= tick) {
      segmentSeconds += static_cast<double>(tempo->first - segmentTick) * secondsPerTick;
      segmentTick = tempo->first;
      secondsPerTick = tempo->second * 1e-6 / ticksPerQuarter;
      ++tempo;
    }
    return segmentSeconds + static_cast<double>(tick - segmentTick) * secondsPerTick;
  };

  MidiSequence sequence;
  sequence.events.reserve(events.size());
  for (const TickEvent& e : events) {
    TimedMidiEvent timed;
    timed.seconds = secondsAt(e.tick);
    std::memcpy(timed.bytes, e.bytes, sizeof timed.bytes);
    sequence.events.push_back(timed);
  }
  sequence.lengthSeconds = secondsAt(lastTick);
  return sequence;
}

}  // namespace

MidiReadResult parseMidiFile(std::string_view bytes) {
  MidiReadResult result;
  try {
    result.sequence = parse(bytes);
  } catch (const ParseError& e) {
    result.error = e.message;
  }
  return result;
}

MidiReadResult readMidiFile(const std::string& path) {
  MidiReadResult result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.error = "cannot open '" + path + "': " + std::strerror(errno);
    return result;
  }
  std::string bytes;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= kMaxMidiFileBytes)
    bytes.append(buffer, got);
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    result.error = "cannot read '" + path + "'";
    return result;
  }
  if (bytes.size() > kMaxMidiFileBytes) {
    result.error = "'" + path + "' is too large to be a MIDI file";
    return result;
  }
  result = parseMidiFile(bytes);
  if (!result.error.empty()) result.error = "'" + path + "': " + result.error;
  return result;
}

}  // namespace kv30::render
