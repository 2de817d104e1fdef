// The LV2 face's ports and URIs, shared by the plug-in, its UI and the generator of its .ttl
// files: the control input (MIDI and the UI's messages), the two audio outputs, one control
// input per parameter row in index order, then the notify output (the instance's reports to
// the UI) and the free-wheeling input. Port symbols come from the rows' names ("Piano Volume" ->
// piano_volume).
#pragma once

#include <cctype>
#include <string>

#include "engine/global_options.h"
#include "engine/parameters.h"
#include "plugin/face_ids.h"

namespace kv30::lv2 {

inline constexpr int kMidiIn = 0;
inline constexpr int kLeftOut = 1;
inline constexpr int kRightOut = 2;
inline constexpr int kFirstParameter = 3;  // then one port per parameter row
inline constexpr int kNotifyOut = kFirstParameter + kNumParams;
// Hosts set it to 1 while they render faster than real time (an export): option changes that
// are costly to carry out then act at their own frame, as everything else does.
inline constexpr int kFreeWheel = kNotifyOut + 1;
inline constexpr int kPortCount = kFreeWheel + 1;

inline std::string pluginUri(const InstrumentInfo& instrument) { return kFaceUriBase + faceId(instrument); }
inline std::string uiUri(const InstrumentInfo& instrument) { return pluginUri(instrument) + "#ui"; }
inline std::string presetUri(const InstrumentInfo& instrument) { return pluginUri(instrument) + "#program"; }
// A factory preset (engine/factory_presets.h): "#preset-" and its name in lower case, every
// character but letters and digits a '-' ("Big Hall" -> #preset-big-hall).
inline std::string factoryPresetUri(const InstrumentInfo& instrument, const char* name) {
  std::string uri = pluginUri(instrument) + "#preset-";
  for (const char* c = name; *c != '\0'; ++c) {
    const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9');
    const bool capital = *c >= 'A' && *c <= 'Z';
    uri += letter ? *c : capital ? static_cast<char>(*c - 'A' + 'a') : '-';
  }
  return uri;
}
// State property: the instance as text (PluginInstance::stateText).
inline std::string optionsStateUri() { return std::string(kFaceUriBase) + "kv30#state"; }
// Message keys (patch:property), the same for every instrument: one per option row, named by
// its key in the options file, and one per parameter row, named by its port symbol.
inline std::string optionUri(const OptionInfo& row) { return std::string(kFaceUriBase) + "kv30#" + row.key; }
// The binary that holds every instrument's plug-in and UI, and each instrument's .ttl file.
inline constexpr char kBinaryName[] = "KV30.so";
inline std::string ttlName(const InstrumentInfo& instrument) { return faceId(instrument) + ".ttl"; }

inline std::string portSymbol(int parameter) {
  std::string symbol;
  for (const char* c = parameterInfo(parameter).name; *c != '\0'; ++c)
    symbol += std::isalnum(static_cast<unsigned char>(*c)) ? static_cast<char>(std::tolower(*c)) : '_';
  return symbol;
}

inline std::string parameterUri(int parameter) { return std::string(kFaceUriBase) + "kv30#" + portSymbol(parameter); }

}  // namespace kv30::lv2
