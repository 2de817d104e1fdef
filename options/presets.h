// The presets a user chooses from: the factory table (engine/factory_presets.h) and the user's
// own presets, each a small text file in the presets folder of the user's configuration folder
// (shared by every face and tool, and by both instruments, whose parameters are the same):
//
//   KV30 preset
//   Name=Warm Ballad
//   Piano Volume=0.472
//   ... one line per parameter, by its full name, value 0..1
//
// Lines may come in any order; blank lines and lines starting with '#' are skipped; CR LF and
// LF both end a line. A file that breaks a rule is refused with its line and the reason, and a
// folder listing skips it with that message: a damaged or foreign file never stops anything.
//
// Threads: file access; any thread but the audio thread (the editor's, a tool's main thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/factory_presets.h"
#include "engine/instrument.h"

namespace kv30 {

inline constexpr char kPresetFileHeader[] = "KV30 preset";
inline constexpr char kPresetFileExtension[] = ".kv30preset";
inline constexpr std::size_t kMaxPresetFileBytes = 16 * 1024;  // a real one is under 500 bytes

struct Preset {
  std::string name;
  PresetValues values{};
  bool factory = false;
  std::string path;  // the user preset's file; empty for a factory preset
};

// Why `name` cannot name a user preset (empty, longer than kPresetNameMaxLength, control
// characters, blanks at either end, a leading '-' (a menu's separator), a factory preset's name); empty when it can.
std::string presetNameProblem(std::string_view name);

// The file name a user preset of `name` is kept under: the name with every character that is
// not a letter, digit, blank, '-', '_' or '.' replaced by '_', a leading '.' too, and the
// extension.
std::string presetFileName(std::string_view name);

struct PresetParse {
  std::optional<Preset> preset;
  std::string error;  // "line N: reason" when the text is refused
};
PresetParse parsePresetText(std::string_view text);
std::string formatPresetText(std::string_view name, const PresetValues& values);

// $XDG_CONFIG_HOME/kv30/presets (~/.config/kv30/presets), %APPDATA%\KV30\presets; empty when
// the environment names no configuration folder.
std::string userPresetFolder();

struct PresetLibrary {
  std::vector<Preset> presets;        // factory presets first (table order), then the user's by name
  std::vector<std::string> problems;  // "FILE: line N: reason" for every file skipped
};

// The user presets in `folder` (files with the extension; others are not looked at). A
// missing folder gives none and no problem.
PresetLibrary readUserPresets(const std::string& folder);
// The factory presets of `instrument` followed by the user presets in `folder`.
PresetLibrary presetLibrary(Instrument instrument, const std::string& folder);

// The preset named `name` in `library`; null when there is none.
const Preset* findPreset(const PresetLibrary& library, std::string_view name);
// "Concert Grand, Studio Dry, ..." for an error message.
std::string presetNameList(const PresetLibrary& library);
// What a tool says of a name that `library`, the presets of `instrument`, lacks: "no preset named
// 'NAME' for INSTRUMENT; the presets are: Concert Grand, Studio Dry, ...".
std::string unknownPresetMessage(const PresetLibrary& library, std::string_view name, Instrument instrument);

// Saves a user preset in `folder` (created when missing). Refuses a bad name, and a name that
// another user preset has unless `overwrite`. Empty on success, else the reason.
std::string saveUserPreset(const std::string& folder, std::string_view name, const PresetValues& values,
                           bool overwrite);
// Renames a user preset (its file follows its name); refuses a bad or taken new name.
std::string renameUserPreset(const std::string& folder, std::string_view oldName, std::string_view newName);
std::string deleteUserPreset(const std::string& folder, std::string_view name);

// The first free "User Preset N" in `folder`: the name saved under when the user can type none.
std::string numberedPresetName(const std::string& folder);

}  // namespace kv30
