// Builds Standard MIDI File bytes in tests: tracks of delta-timed raw events, with helpers for
// the common messages. Nothing is checked, so broken files are as easy to make as good ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kv30::test {

class MidiTrackBuilder {
 public:
  // Raw bytes after a delta time (running status is simply leaving the status out).
  MidiTrackBuilder& event(std::uint32_t delta, std::initializer_list<int> bytes);
  MidiTrackBuilder& noteOn(std::uint32_t delta, int key, int velocity, int channel = 0);
  MidiTrackBuilder& noteOff(std::uint32_t delta, int key, int channel = 0);
  MidiTrackBuilder& controller(std::uint32_t delta, int number, int value, int channel = 0);
  MidiTrackBuilder& tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter);
  MidiTrackBuilder& sysEx(std::uint32_t delta, std::initializer_list<int> payload);
  MidiTrackBuilder& meta(std::uint32_t delta, int type, const std::string& payload);
  MidiTrackBuilder& endOfTrack(std::uint32_t delta = 0);
  const std::string& bytes() const { return bytes_; }

 private:
  void variableLength(std::uint32_t value);
  std::string bytes_;
};

// MThd with the given format, track count (defaults to the tracks given) and division,
// followed by one MTrk chunk per track.
std::string midiFile(int format, int division, const std::vector<MidiTrackBuilder>& tracks,
                     int declaredTrackCount = -1);

}  // namespace kv30::test
