/*
 * Builds Standard MIDI Files in memory, parses them and compares the resulting events, times and
 * error texts with hand-computed values. MidiTrackBuilder collects the bytes of one track,
 * midiFile wraps the tracks with a header, and parseMidiFile returns a result holding either a
 * file or an error message. Events are then read through allEvents or, one at a time, through a
 * cursor. The last two tests go through readMidiFile and the disk instead, for the fuzz inputs and
 * for paths that cannot be read.
 */
#include "render/midi_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/alloc_counter.h"
#include "support/midi_builder.h"

namespace kv30::render {
namespace {

using test::midiFile;
using test::MidiTrackBuilder;

struct Expected {
  double seconds;
  int status, data1, data2;
};

// Checks the error text before the pointer, so a refused file is reported with its reason instead
// of being dereferenced. All three bytes are compared even for two-byte messages, so their unused
// third byte has to be 0, as in the program change {0xC0, 5, 0}.
void expectEvents(const MidiReadResult& read, const std::vector<Expected>& expected) {
  ASSERT_EQ(read.error, "");
  ASSERT_NE(read.file, nullptr);
  const std::vector<TimedMidiEvent> events = read.file->allEvents();
  ASSERT_EQ(events.size(), expected.size());
  EXPECT_EQ(read.file->eventCount(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TimedMidiEvent& e = events[i];
    EXPECT_NEAR(e.seconds, expected[i].seconds, 1e-9) << "event " << i;
    EXPECT_EQ(e.bytes[0], expected[i].status) << "event " << i;
    EXPECT_EQ(e.bytes[1], expected[i].data1) << "event " << i;
    EXPECT_EQ(e.bytes[2], expected[i].data2) << "event " << i;
  }
}

// No tempo is set, so the standard's default of 0.5 s per quarter applies: at 480 ticks per
// quarter, 240 ticks are 0.25 s. The deltas add up to tick 960 for the controller (1.0 s) and tick
// 1920 for the end of the track.
TEST(MidiFile, FormatZeroWithRunningStatusSysExAndMeta) {
  MidiTrackBuilder track;
  track.meta(0, 0x03, "Piano")
      .noteOn(0, 60, 100)
      .event(240, {64, 90})  // running status: another note-on
      .sysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
      .event(240, {60, 0})  // running status survives the SysEx and meta events
      .event(0, {0xC0, 5})  // program change: one data byte
      .controller(480, 64, 127)
      .endOfTrack(960);
  const MidiReadResult read = parseMidiFile(midiFile(0, 480, {track}));
  expectEvents(
      read, {{0.0, 0x90, 60, 100}, {0.25, 0x90, 64, 90}, {0.5, 0x90, 60, 0}, {0.5, 0xC0, 5, 0}, {1.0, 0xB0, 64, 127}});
  // The length comes from the end-of-track event, one second after the last MIDI event.
  EXPECT_NEAR(read.file->lengthSeconds(), 2.0, 1e-9);
}

TEST(MidiFile, FormatOneMergesTracksThroughOneTempoMap) {
  MidiTrackBuilder tempoTrack;
  tempoTrack.tempo(0, 500000).tempo(480, 250000).endOfTrack();
  MidiTrackBuilder lower;
  // Deltas count from the previous event of the same track, so note 41 falls on tick 960. Its time
  // of 0.75 s depends on the tempo change held in the first track.
  lower.noteOn(0, 40, 80).noteOff(480, 40).noteOn(480, 41, 80).endOfTrack();
  MidiTrackBuilder upper;
  // This tempo change sits outside the first track and still has to count. Notes 40 and 80 share
  // tick 0 and are expected in track order.
  upper.noteOn(0, 80, 90).tempo(1440, 1000000).noteOn(480, 81, 90).endOfTrack(480);
  const MidiReadResult read = parseMidiFile(midiFile(1, 480, {tempoTrack, lower, upper}));
  // 0..480 ticks at 0.5 s per quarter, then 0.25 s per quarter, and from tick 1440 1 s.
  expectEvents(
      read,
      {{0.0, 0x90, 40, 80}, {0.0, 0x90, 80, 90}, {0.5, 0x80, 40, 64}, {0.75, 0x90, 41, 80}, {1.0 + 1.0, 0x90, 81, 90}});
  EXPECT_NEAR(read.file->lengthSeconds(), 3.0, 1e-9);
}

TEST(MidiFile, SmpteDivisionIgnoresTempo) {
  MidiTrackBuilder track;
  track.tempo(0, 250000).noteOn(500, 60, 1).endOfTrack();
  // The high byte is the negative frame rate in two's complement, 256 - 25 = 231, and the low byte
  // is the ticks per frame. Tick 500 is therefore 0.5 s, whatever the tempo event says.
  const int division = (0x100 - 25) << 8 | 40;  // 25 frames of 40 ticks: 1000 ticks per second
  expectEvents(parseMidiFile(midiFile(0, division, {track})), {{0.5, 0x90, 60, 1}});
}

TEST(MidiFile, UnknownChunksAndTracksWithoutEndAreAccepted) {
  MidiTrackBuilder track;
  track.noteOn(96, 60, 10);
  std::string file = midiFile(0, 96, {track});
  // Offset 14 is the end of the header chunk: 4 bytes of id, 4 of length and 6 of data. The
  // explicit size of 11 is needed because the literal contains zero bytes that would otherwise end
  // the string.
  file.insert(14, std::string("XFIH\0\0\0\3abc", 11));  // an unknown chunk before the track
  expectEvents(parseMidiFile(file), {{0.5, 0x90, 60, 10}});
}

struct BrokenCase {
  const char* what;
  std::string bytes;
  const char* message;  // a part of the error text
};

TEST(MidiFile, BrokenFilesGetOneClearError) {
  MidiTrackBuilder good;
  good.noteOn(0, 60, 100).noteOff(96, 60).endOfTrack();
  const std::string goodFile = midiFile(0, 96, {good});
  const auto oneTrack = [](MidiTrackBuilder track) { return midiFile(0, 96, {track}); };
  // The optional last argument of midiFile is the track count written to the header, which lets it
  // disagree with the tracks present. In the overlong delta case a complete note-on is followed by
  // four bytes with the continuation bit set, so the next delta would need a fifth. The long SysEx
  // declares 0x40 = 64 bytes but only two follow.
  const BrokenCase cases[] = {
      {"empty", "", "not a Standard MIDI File"},
      {"a WAV file", "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", "not a Standard MIDI File"},
      {"header cut short", goodFile.substr(0, 12), "not a Standard MIDI File"},
      {"track chunk cut short", goodFile.substr(0, goodFile.size() - 3), "truncated chunk"},
      {"chunk header cut short", midiFile(1, 96, {good}, 2) + "MTr", "truncated chunk header"},
      {"fewer tracks than declared", midiFile(1, 96, {good}, 3), "ends after 1 of 3 tracks"},
      {"format 2", midiFile(2, 96, {good}), "format 2 is not supported"},
      {"no tracks", midiFile(0, 96, {}, 0), "no tracks"},
      {"division 0", midiFile(0, 0, {good}), "division of 0"},
      {"bad SMPTE rate", midiFile(0, (0x100 - 23) << 8 | 4, {good}), "SMPTE"},
      {"data byte first", oneTrack(MidiTrackBuilder().event(0, {60, 100})), "data byte where a status byte"},
      {"event cut by the chunk end", oneTrack(MidiTrackBuilder().event(0, {0x90, 60})), "middle of an event"},
      {"status inside data", oneTrack(MidiTrackBuilder().event(0, {0x90, 60, 0x80})), "status byte where a data byte"},
      {"overlong delta", oneTrack(MidiTrackBuilder().event(0, {0x90, 60, 1, 0x81, 0x81, 0x81, 0x81, 0x01})),
       "longer than four bytes"},
      {"SysEx longer than its chunk", oneTrack(MidiTrackBuilder().event(0, {0xF0, 0x40, 1, 2})),
       "longer than its chunk"},
      {"system common message", oneTrack(MidiTrackBuilder().event(0, {0xF2, 0, 0})), "system message"},
  };
  for (const BrokenCase& c : cases) {
    const MidiReadResult read = parseMidiFile(c.bytes);
    EXPECT_NE(read.error.find(c.message), std::string::npos) << c.what << ": " << read.error;
    // A failed parse must not hand out a partly read file along with the message.
    EXPECT_EQ(read.file, nullptr) << c.what;
  }
}

TEST(MidiFile, EventsAreNotStoredOneByOne) {
  // 300 000 two-byte events (running status, one data byte) in two tracks: reading and
  // walking them all asks for a small fraction of the file's own size.
  MidiTrackBuilder first;
  MidiTrackBuilder second;
  first.event(0, {0xD0, 1});
  second.event(0, {0xD1, 1});
  // Each call adds two bytes, a delta and one data byte, and the modulo keeps the data below 128
  // so it cannot be taken for a status byte. The tracks advance a tick at different intervals (100
  // and 70 events), so the merge has to switch between them.
  for (int i = 0; i < 150000; ++i) {
    first.event(i % 100 == 0 ? 1 : 0, {i % 128});
    second.event(i % 70 == 0 ? 1 : 0, {(i * 3) % 128});
  }
  std::string bytes = midiFile(1, 96, {first.endOfTrack(), second.endOfTrack()});
  // Taken before the move below, after which the string's size can no longer be relied on. The
  // move matters too: a copy made inside the counted block would alone exceed the limit of an
  // eighth of the file.
  const std::size_t fileSize = bytes.size();
  std::size_t allocated = 0;
  std::uint64_t count = 0;
  MidiReadResult read;
  {
    test::AllocationCounter counter;
    read = parseMidiFile(std::move(bytes));
    // After a failed parse the count stays 0 and the error assertion below reports the reason.
    if (read.file != nullptr) {
      MidiEventCursor cursor = read.file->events();
      for (TimedMidiEvent event; cursor.next(event);) ++count;
    }
    allocated = counter.bytes();
  }
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(count, 300002u);
  // The file is about 600 KB, so the limit is about 75 KB. A list of 300 002 events, each with a
  // double and three bytes, would take over 3 MB.
  EXPECT_LT(allocated, fileSize / 8) << "file of " << fileSize << " bytes";
}

// The fuzz target's seeds and every input that ever crashed it: each is read (or refused with a
// reason) and its events come out in time order, here and under the sanitizers.
TEST(MidiFile, FuzzSeedsAndRegressionsReadSafely) {
  int files = 0;
  for (const char* folder : {"corpus/midi", "regressions/midi"}) {
    const std::filesystem::path path = std::filesystem::path(KV30_FUZZ_DIR) / folder;
    if (!std::filesystem::exists(path)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      ++files;
      const MidiReadResult read = readMidiFile(entry.path().string());
      if (read.file == nullptr) {
        EXPECT_NE(read.error, "") << entry.path();
        continue;
      }
      // Starting at 0 also rejects a negative time on the first event.
      double previous = 0.0;
      std::uint64_t count = 0;
      MidiEventCursor cursor = read.file->events();
      for (TimedMidiEvent event; cursor.next(event); ++count) {
        EXPECT_GE(event.seconds, previous) << entry.path();
        previous = event.seconds;
      }
      EXPECT_EQ(count, read.file->eventCount()) << entry.path();
    }
  }
  // Missing folders are skipped above, so without this check a wrong KV30_FUZZ_DIR would let the
  // test pass without reading anything.
  EXPECT_GE(files, 5) << "the seed corpus is there";
}

TEST(MidiFile, UnreadablePathsNameThePath) {
  const std::string missing = (std::filesystem::temp_directory_path() / "kv30-no-such-file.mid").string();
  EXPECT_NE(readMidiFile(missing).error.find("cannot open '" + missing + "'"), std::string::npos);
  // Some platforms let a directory be opened and fail only on the first read, so just the path is
  // required in the message, not its wording.
  const std::string folder = std::filesystem::temp_directory_path().string();
  EXPECT_NE(readMidiFile(folder).error.find(folder), std::string::npos);
}

}  // namespace
}  // namespace kv30::render
