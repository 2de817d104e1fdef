// The instruments the one core plays, one row each. Both share the keys, excitations, the
// sixteen parameters (a program saved from one loads in the other), the master chain and the
// editor; they differ in how their strings, unisons, hammers and pedals behave. Classic is the
// designed instrument and stays bit for bit as it is; Refined is the one a pianist would pick.
//
// Every layer reads this table: the engine takes the instrument at construction, the plug-in
// takes its identity and module name from the row, the editor its caption, the command-line
// tools the name after --model. Adding an instrument is an enumerator, a row, a module target
// (plugin/CMakeLists.txt) and a golden table of its own.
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
};

inline constexpr std::array<InstrumentInfo, kInstrumentCount> kInstruments{{
    {Instrument::classic, "classic", "KV30", "KV30", instrumentCode('Q', 'K', 'V', '3'), "KV30", "Korvel KV-30", "",
     false},
    {Instrument::refined, "refined", "KV30 Refined", "KV30 R", instrumentCode('Q', 'K', 'V', 'R'), "KV30 Refined",
     "Korvel KV-30 Refined", "REFINED", true},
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
