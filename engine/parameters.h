// The sixteen automatable parameters, one row each. A row is everything the instrument knows
// about its parameter: the host's name and label, the default value and default MIDI
// controller, the conversion into engine values and the action on the signal records, and
// whether a host shows it as a two-state switch. Its value as text, in its unit, is the row of
// engine/parameter_units.h beside it. The engine, the plug-in, the faces and the options file
// read this table. Where the editor draws a
// control for it lives with the artwork (resources/artwork/editor_layout.h). Adding a
// parameter is an enumerator, a row, the DSP that reads its engine value and, for a control
// in the window, a layout row.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "engine/engine_values.h"
#include "engine/master_chain.h"

namespace kv30 {

// Stable forever: the indices are also host automation slots, editor tags and learn-map rows.
// A retired parameter keeps its slot.
enum ParameterIndex : int {
  kPianoVolume = 0,
  kEqBass = 1,
  kEqMiddle = 2,
  kEqTreble = 3,
  kEqBrilliance = 4,  // stored and learnable; Classic ignores it, Refined's hammers harden with it
  kTremoloOnOff = 5,
  kTremoloDepth = 6,
  kTremoloSpeed = 7,
  kModelDecay = 8,
  kModelRelease = 9,
  kModelResonances = 10,
  kReverbLevel = 11,
  kReverbRoomSize = 12,
  kReverbDecay = 13,
  kReverbStereoSpread = 14,
  kReverbTone = 15,
  kNumParams = 16
};

// Writes the engine values of a parameter from its normalised value v (0..1); rateRatio is
// 48000 / the sample rate of the last resume.
using ConvertToEngine = void (*)(float v, float rateRatio, EngineValues& values);
// The action on the signal records once the engine values are written; audio thread (or
// resume), never allocates.
using ActOnRecords = void (*)(MasterChain& chain, float v, const EngineValues& values);

struct ParameterInfo {
  ParameterIndex index;               // its position in the table
  const char* name;                   // getParameterName (whole, no cut) and the options file key
  const char* label = "";             // getParameterLabel
  float defaultValue = 0.0f;          // the program's default, 0..1
  int defaultController = 0;          // MIDI controller learned from the start; 0: none
  ConvertToEngine convert = nullptr;  // null: no engine value reads it
  ActOnRecords act = nullptr;         // null: values only
  bool toggle = false;                // two states, off below 0.5 and on from 0.5: hosts show a switch
};

inline constexpr std::array<ParameterInfo, kNumParams> kParameters{{
    {.index = kPianoVolume,
     .name = "Piano Volume",
     .defaultValue = 0.5f,
     .defaultController = 7,
     .convert = [](float v, float, EngineValues& e) { e.volumeGain = v * 0.2f; }},
    {.index = kEqBass,
     .name = "Piano EQ Bass",
     .defaultValue = 0.5f,
     .convert = [](float v, float, EngineValues& e) { e.bassGain = v * 1.2f; }},
    {.index = kEqMiddle,
     .name = "Piano EQ Middle",
     .defaultValue = 0.5f,
     .convert = [](float v, float, EngineValues& e) { e.middleGain = v; }},
    {.index = kEqTreble,
     .name = "Piano EQ Treble",
     .defaultValue = 0.5f,
     .convert = [](float v, float, EngineValues& e) { e.trebleGain = v * 1.2f; }},
    {.index = kEqBrilliance, .name = "Piano EQ Brilliance", .defaultValue = 0.0f},
    {
        .index = kTremoloOnOff,
        .name = "Tremolo OnOff",
        .defaultValue = 0.0f,
        .defaultController = 46,
        .convert = [](float v, float, EngineValues& e) { e.tremoloOn = v; },
        .toggle = true,
    },
    {.index = kTremoloDepth,
     .name = "Tremolo Depth",
     .defaultValue = 0.5f,
     .defaultController = 1,
     .convert = [](float v, float, EngineValues& e) { e.tremoloDepth = v; }},
    {.index = kTremoloSpeed,
     .name = "Tremolo Speed",
     .defaultValue = 0.5f,
     // Hz: 0.8 at 0, 3.1 at 0.5, 10 at 1.
     .convert = [](float v, float, EngineValues& e) { e.tremoloRate = v * v * 9.2f + 0.8f; },
     .act = [](MasterChain& chain, float, const EngineValues& e) { chain.tremolo.setRate(e.tremoloRate); }},
    {.index = kModelDecay,
     .name = "Model Decay",
     .defaultValue = 0.5f,
     .convert = [](float v, float, EngineValues& e) { e.modelDecay = v * 0.002f + 0.999f; }},
    {.index = kModelRelease,
     .name = "Model Release",
     .defaultValue = 0.5f,
     .convert =
         [](float v, float rateRatio, EngineValues& e) {
           e.modelRelease = 1.1f - v;
           e.releaseStep = e.modelRelease * rateRatio * 0.00015f;
         }},
    {.index = kModelResonances,
     .name = "Model Resonances",
     .defaultValue = 0.5f,
     .convert =
         [](float v, float, EngineValues& e) {
           e.resonanceSend = v * 0.0007f;
           e.resonanceInput = v * 0.02f;
         }},
    {.index = kReverbLevel,
     .name = "Reverb Level",
     .defaultValue = 0.3f,
     .convert = [](float v, float, EngineValues& e) { e.reverbLevel = v * 0.012f; },
     // Exactly 0 empties the combs and allpasses; 0.0001 keeps the reverb running.
     .act =
         [](MasterChain& chain, float v, const EngineValues&) {
           if (v == 0.0f) chain.reverb.clearTails();
         }},
    {.index = kReverbRoomSize,
     .name = "Reverb Room Size",
     .defaultValue = 0.5f,
     .convert = [](float v, float, EngineValues& e) { e.roomSize = v * 0.9f + 0.1f; },
     .act = [](MasterChain& chain, float, const EngineValues& e) { chain.reverb.setRoomSize(e.roomSize); }},
    {.index = kReverbDecay,
     .name = "Reverb Decay",
     .defaultValue = 0.5f,
     .convert = [](float v, float, EngineValues& e) { e.reverbDecay = v * 0.26f + 0.7f; },
     .act = [](MasterChain& chain, float, const EngineValues& e) { chain.reverb.setDecay(e.reverbDecay); }},
    {.index = kReverbStereoSpread,
     .name = "Reverb Stereo Spread",
     .defaultValue = 0.5f,
     .convert =
         [](float v, float, EngineValues& e) {
           e.reverbWidth = v + v;
           e.widthMid = 1.0f / (e.reverbWidth + 1.0f);
           e.widthSide = e.reverbWidth * e.widthMid;
         },
     // The right return's delay follows the parameter itself, not the width.
     .act = [](MasterChain& chain, float v, const EngineValues&) { chain.reverb.setSpread(v); }},
    {.index = kReverbTone,
     .name = "Reverb Tone",
     .defaultValue = 0.5f,
     .convert = [](float v, float, EngineValues& e) { e.reverbTone = 0.55f - v * 0.5f; },
     .act = [](MasterChain& chain, float, const EngineValues& e) { chain.reverb.setTone(e.reverbTone); }},
}};

constexpr bool parameterRowsInIndexOrder() {
  for (std::size_t i = 0; i < kParameters.size(); ++i)
    if (kParameters[i].index != static_cast<int>(i)) return false;
  return true;
}
static_assert(parameterRowsInIndexOrder(), "each row sits at its parameter's index");

inline constexpr bool validParameterIndex(int index) { return index >= 0 && index < kNumParams; }

// The row of a valid index (check with validParameterIndex first).
inline constexpr const ParameterInfo& parameterInfo(int index) { return kParameters[static_cast<std::size_t>(index)]; }

// Derived columns, in index order.
inline constexpr std::array<float, kNumParams> kDefaultParameterValues = [] {
  std::array<float, kNumParams> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = kParameters[i].defaultValue;
  return values;
}();

inline constexpr std::array<const char*, kNumParams> kParameterNames = [] {
  std::array<const char*, kNumParams> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kParameters[i].name;
  return names;
}();

// A parameter change that has passed its edge's check: a row of the table and a value in 0..1.
// Each entry point (host, editor, program, MIDI controller) makes one with checkParameter;
// everything behind it trusts it and checks nothing again.
struct CheckedParameter {
  ParameterIndex index;
  float value;  // 0..1
};

// The one check at an edge: no parameter for an index outside the table or a NaN value; any
// other value is clamped to 0..1.
inline std::optional<CheckedParameter> checkParameter(int index, float value) {
  if (!validParameterIndex(index) || !sanitizeParameterValue(value)) return std::nullopt;
  return CheckedParameter{static_cast<ParameterIndex>(index), value};
}

// Converts a checked change into engine values, then acts on the records.
inline void applyCheckedParameter(CheckedParameter change, float rateRatio, EngineValues& values, MasterChain& chain) {
  const ParameterInfo& row = parameterInfo(change.index);
  if (row.convert != nullptr) row.convert(change.value, rateRatio, values);
  if (row.act != nullptr) row.act(chain, change.value, values);
}

// Writes the engine values of parameter `index` from v (already in 0..1). An index outside
// 0..15 changes nothing.
inline void convertParameter(int index, float v, float rateRatio, EngineValues& values) {
  if (!validParameterIndex(index)) return;
  if (const ConvertToEngine convert = parameterInfo(index).convert) convert(v, rateRatio, values);
}

// Converts as above, then acts on the records.
inline void applyParameterToEngine(int index, float v, float rateRatio, EngineValues& values, MasterChain& chain) {
  if (validParameterIndex(index))
    applyCheckedParameter({static_cast<ParameterIndex>(index), v}, rateRatio, values, chain);
}

}  // namespace kv30
