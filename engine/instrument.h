// The instruments the one core plays, one row each. Both share the keys, excitations, the
// sixteen parameters (a program saved from one loads in the other), the key and pedal noises,
// the master chain and the editor; they differ in how their strings, unisons, hammers and pedals
// behave. Classic is the designed instrument and stays bit for bit as it is; Refined is the one a
// pianist would pick.
//
// Every layer reads this table: the engine takes the instrument at construction and treats its
// voices as the row's data say, the plug-in takes its identity, module name and parameter texts
// from the row, the editor its caption and controls, the command-line tools the name after
// --model. Adding an instrument is an enumerator, a row (its engine data included), a voice kind
// with the verbs engine/voices.h's essay lists, appended to InstrumentVoices
// (engine/piano_engine.h) in the row's position (a static_assert holds the two in step), its key
// in kInstrumentKeyList, its factory presets' values (engine/factory_presets.h), its VST3 class
// ids (vst3/vst3_factory.cpp), a module target (plugin/CMakeLists.txt) and a golden table of its
// own. The LV2 bundle, the CLAP module and the tools offer every row by themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv30 {

// Stable forever: the position of the instrument's row. Fixed when an instance is created.
enum class Instrument : int { classic, refined };
inline constexpr int kInstrumentCount = 2;

// A four-character code, the first character in the most significant byte (as hosts store
// plug-in identities).
constexpr std::int32_t instrumentCode(char a, char b, char c, char d) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

struct InstrumentInfo {
  Instrument id;                   // its position in the table
  const char* key;                 // lower case, for command lines (--model) and file names
  const char* displayName;         // effect and product name, the output pins' label (at most 31 characters)
  const char* shortName;           // the output pins' short label (at most 7 characters)
  std::int32_t uniqueId;           // the identity hosts store in their projects; never changes
  const char* moduleBaseName;      // the module file without extension ("KV30" -> KV30.dll, KV30.so);
                                   // its options file is the same name with ".dat"
  const char* defaultProgramName;  // at most 23 characters
  const char* editorCaption;       // drawn beside the artwork's name; empty: nothing drawn
  bool editorBrilliance;           // the editor offers parameter 4 (the hammers follow it)
  // How the engine treats the voices (which voices it plays is the engine's list of voice kinds,
  // engine/piano_engine.h, one per row in this order):
  bool chainLowpassesInHz;         // the master chain's lowpasses keep their 48 kHz responses in Hz
                                   // at every rate; false: their coefficients scale with the rate
  bool tuningsNeedDesign;          // a tuning change designs strings: worth staging off the audio
                                   // thread (PianoEngine::stageTuning)
  bool undampedKeysSoundAtResume;  // keys 93..100 start sounding (a silent blow) at every resume
  bool silentPresses;              // a note-on the velocity map gives no blow lifts its key's damper
                                   // (a silently pressed key); false: it is a note-off
  bool pedalNoiseOnCrossing;       // the pedal noises play only when the sustain pedal crosses the
                                   // middle (a half-pedal sweep is silent); false: at every message
  bool resonanceNetwork;           // the master chain's resonance network takes and feeds back the
                                   // voices; false: the strings' own coupling stands in for it, so
                                   // Model Resonances sets no network input or send
  bool parameterUnits;             // a parameter's host label and display give its unit and the
                                   // value the sound has; false: an empty label and "%f" of 0..1
};

inline constexpr std::array<InstrumentInfo, kInstrumentCount> kInstruments{{
    {.id = Instrument::classic,
     .key = "classic",
     .displayName = "KV30",
     .shortName = "KV30",
     .uniqueId = instrumentCode('Q', 'K', 'V', '3'),
     .moduleBaseName = "KV30",
     .defaultProgramName = "Korvel KV-30",
     .editorCaption = "",
     .editorBrilliance = false,
     .chainLowpassesInHz = false,
     .tuningsNeedDesign = false,
     .undampedKeysSoundAtResume = true,
     .silentPresses = false,
     .pedalNoiseOnCrossing = false,
     .resonanceNetwork = true,
     .parameterUnits = false},
    {.id = Instrument::refined,
     .key = "refined",
     .displayName = "KV30 Refined",
     .shortName = "KV30 R",
     .uniqueId = instrumentCode('Q', 'K', 'V', 'R'),
     .moduleBaseName = "KV30 Refined",
     .defaultProgramName = "Korvel KV-30 Refined",
     .editorCaption = "REFINED",
     .editorBrilliance = true,
     .chainLowpassesInHz = true,
     .tuningsNeedDesign = true,
     .undampedKeysSoundAtResume = false,
     .silentPresses = true,
     .pedalNoiseOnCrossing = true,
     .resonanceNetwork = false,
     .parameterUnits = true},
}};

constexpr bool instrumentRowsInOrder() {
  for (std::size_t i = 0; i < kInstruments.size(); ++i)
    if (static_cast<std::size_t>(kInstruments[i].id) != i) return false;
  return true;
}
static_assert(instrumentRowsInOrder(), "each row sits at its instrument's position");

inline constexpr const InstrumentInfo& instrumentInfo(Instrument id) {
  return kInstruments[static_cast<std::size_t>(id)];
}

// The instrument whose key is `key` ("classic", "refined"); nullopt for any other text.
constexpr std::optional<Instrument> instrumentByKey(std::string_view key) {
  for (const InstrumentInfo& row : kInstruments)
    if (key == row.key) return row.id;
  return std::nullopt;
}

// The instrument whose module file has the base name `baseName` (no folder, no extension).
constexpr std::optional<Instrument> instrumentByModuleBaseName(std::string_view baseName) {
  for (const InstrumentInfo& row : kInstruments)
    if (baseName == row.moduleBaseName) return row.id;
  return std::nullopt;
}

// The instrument a host knows by `uniqueId`; nullopt for any other plug-in.
constexpr std::optional<Instrument> instrumentByUniqueId(std::int32_t uniqueId) {
  for (const InstrumentInfo& row : kInstruments)
    if (uniqueId == row.uniqueId) return row.id;
  return std::nullopt;
}

// "classic|refined", for usage texts.
inline constexpr const char* kInstrumentKeyList = "classic|refined";

}  // namespace kv30
