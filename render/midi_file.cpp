#include "render/midi_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kv30::render {

namespace {

constexpr std::size_t kMaxMidiFileBytes = 64u * 1024u * 1024u;  // far beyond any real piece
constexpr std::uint32_t kDefaultTempo = 500000;                 // microseconds per quarter note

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
  for (int i = 0; i < count; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

int dataByteCount(std::uint8_t status) {
  const std::uint8_t kind = status & 0xF0u;
  return (kind == 0xC0u || kind == 0xD0u) ? 1 : 2;
}

// Decodes one track's events one at a time, with running status. Tempo changes go to
// `onTempo`; SysEx and other meta events are skipped.
struct TrackDecoder {
  Reader in;
  std::uint64_t tick = 0;
  // Running status is kept across meta and SysEx events: some writers rely on that, and a
  // file that does not loses nothing by it.
  std::uint8_t runningStatus = 0;
  bool ended = false;

  // The next channel message into `bytes` (its tick in `tick`); false at the track's end
  // (end-of-track event or end of chunk), with `tick` the track's end.
  template <class OnTempo>
  bool next(std::uint8_t (&bytes)[3], OnTempo&& onTempo) {
    while (!ended && !in.atEnd()) {
      tick += in.variableLength();
      const std::uint8_t first = in.byte();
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
        if (type == 0x2Fu)
          ended = true;  // end of track: the rest of the chunk is not read
        else if (type == 0x51u && length == 3)
          onTempo(tick, bigEndian(data, 0, 3));
        continue;
      }
      if (status == 0xF0u || status == 0xF7u) {  // SysEx or escaped bytes: skipped
        in.skip(in.variableLength());
        continue;
      }
      if (status >= 0xF0u) in.fail("has a system message that a MIDI file cannot hold");
      runningStatus = status;
      bytes[0] = status;
      bytes[1] = bytes[2] = 0;
      for (int i = 0; i < dataByteCount(status); ++i) {
        const std::uint8_t data = (i == 0 && haveFirstData) ? first : in.byte();
        if (data >= 0x80u) in.fail("has a status byte where a data byte must be");
        bytes[1 + i] = data;
      }
      return true;
    }
    ended = true;
    return false;
  }
};

// Walks the tempo map alongside ticks that never decrease.
class TickClock {
 public:
  TickClock(const std::vector<MidiFile::Tempo>& tempos, double initialSecondsPerTick, bool smpte)
      : tempos_(tempos), secondsPerTick_(initialSecondsPerTick), smpte_(smpte) {}

  double secondsAt(std::uint64_t tick) {
    while (!smpte_ && next_ < tempos_.size() && tempos_[next_].tick <= tick) {
      segmentSeconds_ += static_cast<double>(tempos_[next_].tick - segmentTick_) * secondsPerTick_;
      segmentTick_ = tempos_[next_].tick;
      secondsPerTick_ = tempos_[next_].secondsPerTick;
      ++next_;
    }
    return segmentSeconds_ + static_cast<double>(tick - segmentTick_) * secondsPerTick_;
  }

 private:
  const std::vector<MidiFile::Tempo>& tempos_;
  std::size_t next_ = 0;
  std::uint64_t segmentTick_ = 0;
  double segmentSeconds_ = 0.0;
  double secondsPerTick_;
  bool smpte_;
};

std::string trackName(std::size_t index) { return "track " + std::to_string(index + 1); }

}  // namespace

// Checks the whole file once: chunk structure, every event, the tempo map and the length.
struct MidiFileParser {
  static void parse(MidiFile& midi, std::string bytes) {
    midi.bytes_ = std::move(bytes);
    const std::string_view file = midi.bytes_;
    if (file.size() < 14 || file.substr(0, 4) != "MThd") throw ParseError{"not a Standard MIDI File (no MThd header)"};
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
    midi.smpte_ = (division & 0x8000u) != 0;
    double ticksPerQuarter = static_cast<double>(division);
    if (midi.smpte_) {
      const int framesPerSecond = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
      const int ticksPerFrame = static_cast<int>(division & 0xFFu);
      if (ticksPerFrame == 0 ||
          (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30))
        throw ParseError{"MIDI file has an invalid SMPTE time division"};
      midi.initialSecondsPerTick_ = 1.0 / ((framesPerSecond == 29 ? 29.97 : framesPerSecond) * ticksPerFrame);
      ticksPerQuarter = 1.0;
    } else {
      midi.initialSecondsPerTick_ = kDefaultTempo * 1e-6 / ticksPerQuarter;
    }

    // tick, then the order given (track by track): the last tempo given for a tick wins.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;
    std::uint64_t lastTick = 0;
    std::size_t offset = 8 + headerLength;
    while (midi.tracks_.size() < trackCount) {
      const std::size_t tracksRead = midi.tracks_.size();
      if (offset >= file.size())
        throw ParseError{"truncated file: it ends after " + std::to_string(tracksRead) + " of " +
                         std::to_string(trackCount) + " tracks"};
      if (file.size() - offset < 8) throw ParseError{"truncated chunk header at byte " + std::to_string(offset)};
      const std::string_view type = file.substr(offset, 4);
      const std::uint32_t length = bigEndian(file, offset + 4, 4);
      if (length > file.size() - offset - 8)
        throw ParseError{"truncated chunk: '" + std::string(type) + "' at byte " + std::to_string(offset) + " says " +
                         std::to_string(length) + " bytes but the file ends before"};
      if (type == "MTrk") {
        TrackDecoder track{Reader(file.substr(offset + 8, length), offset + 8, trackName(tracksRead))};
        std::uint8_t bytes[3];
        while (track.next(bytes, [&](std::uint64_t tick, std::uint32_t tempo) { tempos.emplace_back(tick, tempo); }))
          ++midi.eventCount_;
        lastTick = std::max(lastTick, track.tick);
        midi.tracks_.push_back({offset + 8, length});
      }
      offset += 8 + static_cast<std::size_t>(length);  // chunks of other types are skipped
    }

    std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [tick, tempo] : tempos) {
      const double secondsPerTick = tempo * 1e-6 / ticksPerQuarter;
      if (!midi.tempos_.empty() && midi.tempos_.back().tick == tick)
        midi.tempos_.back().secondsPerTick = secondsPerTick;
      else
        midi.tempos_.push_back({tick, secondsPerTick});
    }
    TickClock clock(midi.tempos_, midi.initialSecondsPerTick_, midi.smpte_);
    midi.lengthSeconds_ = clock.secondsAt(lastTick);
  }
};

struct MidiEventCursor::State {
  const MidiFile& file;
  std::vector<TrackDecoder> tracks;
  std::vector<std::array<std::uint8_t, 3>> pending;  // each track's next message
  std::vector<std::uint32_t> heap;                   // tracks with a pending message, earliest on top
  TickClock clock;

  explicit State(const MidiFile& midi) : file(midi), clock(midi.tempos_, midi.initialSecondsPerTick_, midi.smpte_) {
    tracks.reserve(midi.tracks_.size());
    pending.resize(midi.tracks_.size());
    for (std::size_t i = 0; i < midi.tracks_.size(); ++i) {
      const MidiFile::Track& track = midi.tracks_[i];
      tracks.push_back(TrackDecoder{
          Reader(std::string_view(midi.bytes_).substr(track.offset, track.length), track.offset, trackName(i))});
      if (advance(static_cast<std::uint32_t>(i))) heap.push_back(static_cast<std::uint32_t>(i));
    }
    std::make_heap(heap.begin(), heap.end(), later());
  }

  // Orders the heap so that its front is the earliest tick, the lowest track on ties.
  struct Later {
    const std::vector<TrackDecoder>* tracks;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      const std::uint64_t tickA = (*tracks)[a].tick;
      const std::uint64_t tickB = (*tracks)[b].tick;
      return tickA != tickB ? tickA > tickB : a > b;
    }
  };
  Later later() const { return Later{&tracks}; }

  bool advance(std::uint32_t track) {
    std::uint8_t bytes[3];
    // The file was checked when it was read, so decoding cannot fail here.
    if (!tracks[track].next(bytes, [](std::uint64_t, std::uint32_t) {})) return false;
    pending[track] = {bytes[0], bytes[1], bytes[2]};
    return true;
  }
};

MidiEventCursor::MidiEventCursor(const MidiFile& file) : state_(std::make_unique<State>(file)) {}
MidiEventCursor::~MidiEventCursor() = default;
MidiEventCursor::MidiEventCursor(MidiEventCursor&&) noexcept = default;

bool MidiEventCursor::next(TimedMidiEvent& event) {
  State& s = *state_;
  if (s.heap.empty()) return false;
  std::pop_heap(s.heap.begin(), s.heap.end(), s.later());
  const std::uint32_t track = s.heap.back();
  event.seconds = s.clock.secondsAt(s.tracks[track].tick);
  std::memcpy(event.bytes, s.pending[track].data(), sizeof event.bytes);
  if (s.advance(track))
    std::push_heap(s.heap.begin(), s.heap.end(), s.later());
  else
    s.heap.pop_back();
  return true;
}

std::vector<TimedMidiEvent> MidiFile::allEvents() const {
  std::vector<TimedMidiEvent> all;
  all.reserve(static_cast<std::size_t>(eventCount_));
  MidiEventCursor cursor = events();
  for (TimedMidiEvent event; cursor.next(event);) all.push_back(event);
  return all;
}

MidiReadResult parseMidiFile(std::string bytes) {
  MidiReadResult result;
  auto midi = std::make_shared<MidiFile>();
  try {
    MidiFileParser::parse(*midi, std::move(bytes));
  } catch (const ParseError& e) {
    result.error = e.message;
    return result;
  }
  result.file = std::move(midi);
  return result;
}

MidiReadResult readMidiFile(const std::string& path) {
  MidiReadResult result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.error = "cannot open '" + path + "': " + std::strerror(errno);
    return result;
  }
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    result.error = "'" + path + "' is a folder, not a MIDI file";
    return result;
  }
  // The whole file in one buffer of its own size (regular files), or grown as it comes (pipes).
  std::string bytes;
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kMaxMidiFileBytes)
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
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
  result = parseMidiFile(std::move(bytes));
  if (!result.error.empty()) result.error = "'" + path + "': " + result.error;
  return result;
}

}  // namespace kv30::render
