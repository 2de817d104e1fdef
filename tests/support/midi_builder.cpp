/*
 * Assembles the bytes of a Standard MIDI File in a string. The track helpers go through event,
 * which appends a delta time and then raw bytes, and return the builder so that calls chain in
 * playing order. midiFile then puts each finished track behind its own length, after the file
 * header.
 */
#include "support/midi_builder.h"

namespace kv30::test {

namespace {

// Bits above the requested bytes are dropped. 500000 in 3 bytes appends 07 A1 20.
void bigEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

}  // namespace

// Seven-bit groups come out lowest first and are appended in reverse; all but the last byte
// written carry the top bit. 200 gives 81 48, and 0 still gives one byte, 00.
void MidiTrackBuilder::variableLength(std::uint32_t value) {
  std::string reversed(1, static_cast<char>(value & 0x7Fu));
  while ((value >>= 7) != 0) reversed += static_cast<char>((value & 0x7Fu) | 0x80u);
  bytes_.append(reversed.rbegin(), reversed.rend());
}

MidiTrackBuilder& MidiTrackBuilder::event(std::uint32_t delta, std::initializer_list<int> bytes) {
  variableLength(delta);
  for (int b : bytes) bytes_ += static_cast<char>(b);
  return *this;
}

MidiTrackBuilder& MidiTrackBuilder::noteOn(std::uint32_t delta, int key, int velocity, int channel) {
  return event(delta, {0x90 | channel, key, velocity});
}

MidiTrackBuilder& MidiTrackBuilder::noteOff(std::uint32_t delta, int key, int channel) {
  return event(delta, {0x80 | channel, key, 64});
}

MidiTrackBuilder& MidiTrackBuilder::controller(std::uint32_t delta, int number, int value, int channel) {
  return event(delta, {0xB0 | channel, number, value});
}

MidiTrackBuilder& MidiTrackBuilder::tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter) {
  event(delta, {0xFF, 0x51, 3});
  bigEndian(bytes_, microsecondsPerQuarter, 3);
  return *this;
}

// The length counts the payload alone, so a closing F7 is present only if the caller includes it.
MidiTrackBuilder& MidiTrackBuilder::sysEx(std::uint32_t delta, std::initializer_list<int> payload) {
  event(delta, {0xF0});
  variableLength(static_cast<std::uint32_t>(payload.size()));
  for (int b : payload) bytes_ += static_cast<char>(b);
  return *this;
}

MidiTrackBuilder& MidiTrackBuilder::meta(std::uint32_t delta, int type, const std::string& payload) {
  event(delta, {0xFF, type});
  variableLength(static_cast<std::uint32_t>(payload.size()));
  bytes_ += payload;
  return *this;
}

MidiTrackBuilder& MidiTrackBuilder::endOfTrack(std::uint32_t delta) { return event(delta, {0xFF, 0x2F, 0}); }

// A declaredTrackCount of 0 or more goes into the header even when it differs from the chunks that
// follow.
std::string midiFile(int format, int division, const std::vector<MidiTrackBuilder>& tracks, int declaredTrackCount) {
  std::string out = "MThd";
  bigEndian(out, 6, 4);
  bigEndian(out, static_cast<std::uint32_t>(format), 2);
  bigEndian(out,
            static_cast<std::uint32_t>(declaredTrackCount < 0 ? static_cast<int>(tracks.size()) : declaredTrackCount),
            2);
  bigEndian(out, static_cast<std::uint32_t>(division), 2);
  for (const MidiTrackBuilder& track : tracks) {
    out += "MTrk";
    bigEndian(out, static_cast<std::uint32_t>(track.bytes().size()), 4);
    out += track.bytes();
  }
  return out;
}

}  // namespace kv30::test
