// The factory presets: for each instrument a set of named sounds a musician reaches for, each
// the sixteen parameter values (the global options such as the tremolo mode stay the options').
// One row per preset holds its name, a line on its character and its values for each
// instrument; every face, tool and the editor read this table (the user's own presets are
// files, options/presets.h).
//
// Each row was set by ear and then its Piano Volume trimmed so that the demo piece rendered
// with it measures the loudness of the default program (within 0.3 LU) on each instrument;
// the test suite holds every row within 2 LU. The first row is the default program itself.
// Rows are appended, never reordered or renamed: hosts and files may know them by name.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "engine/instrument.h"
#include "engine/parameters.h"

namespace kv30 {

// A preset's name is at most this many characters (it fits the program name, 23 + terminator).
inline constexpr std::size_t kPresetNameMaxLength = 23;

using PresetValues = std::array<float, kNumParams>;  // normalised 0..1, in parameter order

struct FactoryPreset {
  const char* name;
  const char* character;                              // one line: what the sound is for
  std::array<PresetValues, kInstrumentCount> values;  // by instrument (Instrument as index)

  const PresetValues& valuesFor(Instrument instrument) const { return values[static_cast<std::size_t>(instrument)]; }
};

// Columns: Volume, Bass, Middle, Treble, Brilliance, Tremolo on, Depth, Speed, Decay, Release,
// Resonances, Reverb Level, Room Size, Reverb Decay, Stereo Spread, Reverb Tone.
inline constexpr std::array<FactoryPreset, 14> kFactoryPresets{{
    {"Concert Grand",
     "the instrument as it starts: a close concert sound in a mid-sized room",
     {{{0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f},
       {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f}}}},
    {"Studio Dry",
     "close microphones in a dead studio: almost no room, lighter resonance",
     {{{0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.4f, 0.04f, 0.2f, 0.5f, 0.5f, 0.5f},
       {0.518f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.4f, 0.04f, 0.2f, 0.5f, 0.5f, 0.5f}}}},
    {"Warm Ballad",
     "rounder bass, softened treble, a longer release and a dark, slightly larger room",
     {{{0.472f, 0.6f, 0.52f, 0.34f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.65f, 0.5f, 0.38f, 0.5f, 0.6f, 0.5f, 0.35f},
       {0.483f, 0.6f, 0.52f, 0.34f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.65f, 0.5f, 0.38f, 0.5f, 0.6f, 0.5f, 0.35f}}}},
    {"Bright Stage",
     "treble and presence forward through a small bright room, cuts through a band",
     {{{0.451f, 0.45f, 0.56f, 0.78f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.4f, 0.18f, 0.22f, 0.35f, 0.5f, 0.7f},
       {0.451f, 0.45f, 0.56f, 0.78f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.4f, 0.18f, 0.22f, 0.35f, 0.5f, 0.7f}}}},
    {"Tremolo Keys",
     "the classic amplitude tremolo at a medium rate in a modest room",
     {{{0.698f, 0.5f, 0.5f, 0.55f, 0.0f, 1.0f, 0.6f, 0.42f, 0.5f, 0.5f, 0.5f, 0.24f, 0.5f, 0.5f, 0.5f, 0.5f},
       {0.698f, 0.5f, 0.5f, 0.55f, 0.0f, 1.0f, 0.6f, 0.42f, 0.5f, 0.5f, 0.5f, 0.24f, 0.5f, 0.5f, 0.5f, 0.5f}}}},
    {"Fast Tremolo",
     "a lighter, quicker tremolo (about 5.5 Hz) for rhythmic parts",
     {{{0.629f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f, 0.42f, 0.72f, 0.5f, 0.5f, 0.5f, 0.2f, 0.35f, 0.5f, 0.5f, 0.5f},
       {0.629f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f, 0.42f, 0.72f, 0.5f, 0.5f, 0.5f, 0.2f, 0.35f, 0.5f, 0.5f, 0.5f}}}},
    {"Dark Felt",
     "treble and air taken away, shorter release, dark room: a felt-like muted sound",
     {{{0.608f, 0.55f, 0.4f, 0.1f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.35f, 0.35f, 0.25f, 0.5f, 0.5f, 0.5f, 0.2f},
       {0.644f, 0.55f, 0.4f, 0.1f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.35f, 0.35f, 0.25f, 0.5f, 0.5f, 0.5f, 0.2f}}}},
    {"Big Hall",
     "a large, wide hall with a long, moderately dark tail",
     {{{0.615f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.55f, 0.88f, 0.8f, 0.8f, 0.45f},
       {0.629f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.55f, 0.88f, 0.8f, 0.8f, 0.45f}}}},
    {"Cathedral",
     "the largest, longest and widest space, dark tail, longer release",
     {{{0.524f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.7f, 0.5f, 0.72f, 1.0f, 0.95f, 0.9f, 0.35f},
       {0.548f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.7f, 0.5f, 0.72f, 1.0f, 0.95f, 0.9f, 0.35f}}}},
    {"Intimate Room",
     "a small, narrow room with a short tail, treble a little softer",
     {{{0.43f, 0.5f, 0.5f, 0.45f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.26f, 0.18f, 0.35f, 0.35f, 0.5f},
       {0.43f, 0.5f, 0.5f, 0.45f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.26f, 0.18f, 0.35f, 0.35f, 0.5f}}}},
    {"Jazz Club",
     "fuller middle, softer treble, more string resonance in a small dark club",
     {{{0.397f, 0.52f, 0.6f, 0.44f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f, 0.22f, 0.34f, 0.45f, 0.5f, 0.35f},
       {0.393f, 0.52f, 0.6f, 0.44f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f, 0.22f, 0.34f, 0.45f, 0.5f, 0.35f}}}},
    {"Rock Piano",
     "forward middle and treble, shorter sustain, little room: sits in a loud mix",
     {{{0.421f, 0.56f, 0.62f, 0.72f, 0.0f, 0.0f, 0.5f, 0.5f, 0.4f, 0.5f, 0.3f, 0.12f, 0.3f, 0.5f, 0.5f, 0.5f},
       {0.426f, 0.56f, 0.62f, 0.72f, 0.0f, 0.0f, 0.5f, 0.5f, 0.4f, 0.5f, 0.3f, 0.12f, 0.3f, 0.5f, 0.5f, 0.5f}}}},
    {"Long Sustain",
     "strings ring longer, more sympathetic resonance, longer release",
     {{{0.451f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.78f, 0.75f, 0.8f, 0.32f, 0.5f, 0.5f, 0.5f, 0.5f},
       {0.451f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.78f, 0.75f, 0.8f, 0.32f, 0.5f, 0.5f, 0.5f, 0.5f}}}},
    {"Ambient Wash",
     "a huge, very long, dark and wide reverb with a long release, for pads",
     {{{0.43f, 0.5f, 0.5f, 0.4f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.85f, 0.5f, 0.85f, 1.0f, 1.0f, 1.0f, 0.25f},
       {0.456f, 0.5f, 0.5f, 0.4f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.85f, 0.5f, 0.85f, 1.0f, 1.0f, 1.0f, 0.25f}}}},
}};

// The factory preset named `name` (exact, case-sensitive); null when there is none.
constexpr const FactoryPreset* factoryPresetByName(std::string_view name) {
  for (const FactoryPreset& preset : kFactoryPresets)
    if (name == preset.name) return &preset;
  return nullptr;
}

}  // namespace kv30
