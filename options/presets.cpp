/*
 * Reads, checks and writes the user's presets, one text file each, and lists them behind the
 * factory ones. Reading goes from the folder through parsePresetText and presetNameProblem into a
 * PresetLibrary, where each refused file leaves a message. Saving, renaming, deleting and
 * numbering reread the folder first, so they judge by the files on disk and not by a list the
 * caller holds. The name inside a file identifies the preset; the file name is derived from it
 * only on saving, so a handwritten file may be called anything. Functions that change files return
 * an empty string for success.
 */
#include "options/presets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "options/options_file.h"
#include "options/options_location.h"

namespace kv30 {

namespace {

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lineError(int line, const std::string& reason) { return "line " + std::to_string(line) + ": " + reason; }

int parameterByName(std::string_view name) {
  for (int index = 0; index < kNumParams; ++index)
    if (name == kParameterNames[static_cast<std::size_t>(index)]) return index;
  return -1;
}

// A value written as a plain decimal number ("0.5", "1", ".25"); no sign, exponent or text.
bool readValue(std::string_view text, float& value) {
  // This test refuses what from_chars would accept: "-0.5", "1e-3", "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  double parsed = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars stops at the first character that does not fit, so "0.5.1" parses as 0.5 with ".1"
  // left over; the end check refuses it.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = static_cast<float>(parsed);
  return true;
}

std::string formatValue(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
  return text;
}

std::string pathIn(const std::string& folder, std::string_view name) {
  return folder + kPathSeparator + presetFileName(name);
}

}  // namespace

std::string presetNameProblem(std::string_view name) {
  if (name.empty()) return "a preset needs a name";
  // The length is counted in bytes, so an accented letter in UTF-8 uses up more than one.
  if (name.size() > kPresetNameMaxLength)
    return "the name is longer than " + std::to_string(kPresetNameMaxLength) + " characters";
  // The parser trims the value of the Name line, so outer blanks would be lost on reading back.
  if (trimmed(name) != name) return "the name starts or ends with a blank";
  if (name.front() == '-') return "the name starts with '-'";
  // A line break in the name would split the Name line of the file. The cast lets bytes from 0x80
  // up pass, and with them UTF-8 text.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the name holds a control character";
  // findPreset returns the first match and factory presets come first, so a user preset of the
  // same name could not be reached.
  if (factoryPresetByName(name) != nullptr) return "'" + std::string(name) + "' is a factory preset's name";
  return {};
}

// Works byte by byte: "A/B" becomes "A_B.kv30preset", and a two-byte UTF-8 letter becomes two
// underscores. Separators are replaced, so a name cannot point into another folder. Different
// names can give the same file name, which saveUserPreset has to check.
std::string presetFileName(std::string_view name) {
  std::string file;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                       c == '-' || c == '_' || (c == '.' && !file.empty());
    file += plain ? c : '_';
  }
  return file + kPresetFileExtension;
}

// The preset is filled in a local and moved into the result only after the last check, so a
// refused text gives an error and no half-read preset.
PresetParse parsePresetText(std::string_view text) {
  PresetParse result;
  auto fail = [&](int line, const std::string& reason) {
    result.error = lineError(line, reason);
    return result;
  };
  if (text.size() > kMaxPresetFileBytes) return fail(1, "the file is too large for a preset");
  Preset preset;
  std::array<bool, kNumParams> seen{};
  bool headerSeen = false;
  bool nameSeen = false;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    // Without a final line feed `end` is npos, and substr then takes the whole rest.
    std::string_view line = text.substr(0, end);
    // The line is taken off before it is examined, so each `continue` below moves on to the next
    // one.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return fail(lineNumber, "a zero byte: not a text file");
    // The '#' has to be the very first character; an indented one is parsed like any other line.
    // The blank test goes first because front() needs a line that is not empty.
    if (trimmed(line).empty() || line.front() == '#') continue;
    // The header is the first line that is neither blank nor a comment, so comments may stand
    // above it.
    if (!headerSeen) {
      if (trimmed(line) != kPresetFileHeader)
        return fail(lineNumber, std::string("not a KV30 preset (the first line must be '") + kPresetFileHeader + "')");
      headerSeen = true;
      continue;
    }
    // Only the first '=' splits the line: "Name=A=B" gives the name "A=B".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail(lineNumber, "no '=' between a key and its value");
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Name") {
      if (nameSeen) return fail(lineNumber, "a second Name line");
      nameSeen = true;
      preset.name = std::string(value);
      // Just emptiness and length are checked here; readUserPresets applies the remaining name
      // rules.
      if (preset.name.empty()) return fail(lineNumber, "the name is empty");
      if (preset.name.size() > kPresetNameMaxLength)
        return fail(lineNumber, "the name is longer than " + std::to_string(kPresetNameMaxLength) + " characters");
      continue;
    }
    const int parameter = parameterByName(key);
    if (parameter < 0) return fail(lineNumber, "'" + std::string(key) + "' is no parameter of KV30");
    if (seen[static_cast<std::size_t>(parameter)])
      return fail(lineNumber, "'" + std::string(key) + "' is given a second time");
    float parsed = 0.0f;
    // readValue lets no sign through, so only the upper bound needs a test; 1 itself is accepted.
    if (!readValue(value, parsed) || parsed > 1.0f)
      return fail(lineNumber, "'" + std::string(value) + "' is no value 0..1 for " + std::string(key));
    seen[static_cast<std::size_t>(parameter)] = true;
    preset.values[static_cast<std::size_t>(parameter)] = parsed;
  }
  if (!headerSeen) return fail(lineNumber == 0 ? 1 : lineNumber, "empty: not a KV30 preset");
  if (!nameSeen) return fail(lineNumber, "the Name line is missing");
  // Every parameter is required, so adding one to the table makes existing preset files fail here.
  for (std::size_t index = 0; index < seen.size(); ++index)
    if (!seen[index]) return fail(lineNumber, std::string("the line for ") + kParameterNames[index] + " is missing");
  result.preset = std::move(preset);
  return result;
}

// The name is written as given; callers check it with presetNameProblem first.
std::string formatPresetText(std::string_view name, const PresetValues& values) {
  std::string text = std::string(kPresetFileHeader) + "\nName=" + std::string(name) + "\n";
  for (std::size_t index = 0; index < values.size(); ++index) {
    // clamp would hand NaN back unchanged, hence the test for finite values. Infinity becomes 0
    // too, while 1.3 becomes 1 and -0.2 becomes 0.
    const float value = values[index];
    text += std::string(kParameterNames[index]) + "=" +
            formatValue(std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f) + "\n";
  }
  return text;
}

std::string userPresetFolder() { return userOptionsSubfolder("presets"); }

PresetLibrary readUserPresets(const std::string& folder) {
  PresetLibrary library;
  if (folder.empty()) return library;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // With an error code the iterator does not throw: a missing folder ends the loop at once, and an
  // error midway keeps the files found so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == kPresetFileExtension) files.push_back(it->path());
  std::sort(files.begin(), files.end());  // of two files with one name, the first by file name wins
  for (const std::filesystem::path& file : files) {
    const std::string path = file.string();
    std::string text;
    if (!readSmallTextFile(path, kMaxPresetFileBytes + 1, text)) {
      library.problems.push_back(path + ": cannot be read");
      continue;
    }
    PresetParse parsed = parsePresetText(text);
    if (!parsed.preset) {
      library.problems.push_back(path + ": " + parsed.error);
      continue;
    }
    if (std::string problem = presetNameProblem(parsed.preset->name); !problem.empty()) {
      library.problems.push_back(path + ": " + problem);
      continue;
    }
    if (findPreset(library, parsed.preset->name) != nullptr) {
      library.problems.push_back(path + ": another file already holds the preset '" + parsed.preset->name + "'");
      continue;
    }
    // Renaming and deleting work on this path, since the file name need not follow from the
    // preset's name.
    parsed.preset->path = path;
    library.presets.push_back(std::move(*parsed.preset));
  }
  // Plain byte order, so "Zed" comes before "alto".
  std::sort(library.presets.begin(), library.presets.end(),
            [](const Preset& a, const Preset& b) { return a.name < b.name; });
  std::sort(library.problems.begin(), library.problems.end());
  return library;
}

PresetLibrary presetLibrary(Instrument instrument, const std::string& folder) {
  PresetLibrary library;
  for (const FactoryPreset& row : kFactoryPresets)
    library.presets.push_back({row.name, row.valuesFor(instrument), true, {}});
  PresetLibrary user = readUserPresets(folder);
  for (Preset& preset : user.presets) library.presets.push_back(std::move(preset));
  library.problems = std::move(user.problems);
  return library;
}

// The pointer refers into `library`: it is valid only while that object lives and its presets are
// not changed. The comparison is exact, with case.
const Preset* findPreset(const PresetLibrary& library, std::string_view name) {
  for (const Preset& preset : library.presets)
    if (preset.name == name) return &preset;
  return nullptr;
}

std::string presetNameList(const PresetLibrary& library) {
  std::string list;
  for (const Preset& preset : library.presets) list += (list.empty() ? "" : ", ") + preset.name;
  return list;
}

std::string unknownPresetMessage(const PresetLibrary& library, std::string_view name, Instrument instrument) {
  return "no preset named '" + std::string(name) + "' for " + instrumentInfo(instrument).displayName +
         "; the presets are: " + presetNameList(library);
}

// All refusals come before the first change on disk. Paths are compared as text, so `folder` must
// have no trailing separator, which is how userPresetFolder gives it.
std::string saveUserPreset(const std::string& folder, std::string_view name, const PresetValues& values,
                           bool overwrite) {
  if (folder.empty()) return "there is no configuration folder to keep presets in";
  if (std::string problem = presetNameProblem(name); !problem.empty()) return problem;
  const PresetLibrary existing = readUserPresets(folder);
  const std::string path = pathIn(folder, name);
  const Preset* same = findPreset(existing, name);
  if (same != nullptr && !overwrite) return "a preset named '" + std::string(name) + "' exists";
  // "A/B" and "A_B" share a file name, so saving one would destroy the other. `overwrite` does not
  // lift this refusal, as it covers only the preset of the same name.
  for (const Preset& other : existing.presets)
    if (other.path == path && other.name != name)
      return "the preset '" + other.name + "' is kept in the same file name; choose another name";
  if (!createFolderFor(path)) return "cannot create the folder " + folder;
  // The new text is written before an old file goes, so a failed write returns with that file
  // still there.
  if (!replaceFileText(path, formatPresetText(name, values))) return "cannot write " + path;
  // An overwritten preset that lived under another file name (written by hand) goes.
  if (same != nullptr && same->path != path) std::remove(same->path.c_str());
  return {};
}

std::string renameUserPreset(const std::string& folder, std::string_view oldName, std::string_view newName) {
  const PresetLibrary existing = readUserPresets(folder);
  const Preset* old = findPreset(existing, oldName);
  if (old == nullptr) return "there is no user preset named '" + std::string(oldName) + "'";
  if (oldName == newName) return {};
  if (findPreset(existing, newName) != nullptr) return "a preset named '" + std::string(newName) + "' exists";
  const Preset keep = *old;
  // saveUserPreset would refuse this case, because the file belongs to a preset of another name.
  // It is rewritten in place instead, and the name check that saving would have made is done here.
  if (keep.path == pathIn(folder, newName)) {  // the file name stays ("A/B" -> "A_B")
    if (std::string problem = presetNameProblem(newName); !problem.empty()) return problem;
    return replaceFileText(keep.path, formatPresetText(newName, keep.values)) ? std::string()
                                                                              : "cannot write " + keep.path;
  }
  // A failed save returns before the old file is removed.
  if (std::string error = saveUserPreset(folder, newName, keep.values, false); !error.empty()) return error;
  if (std::remove(keep.path.c_str()) != 0)
    return "saved as '" + std::string(newName) + "' but cannot remove " + keep.path;
  return {};
}

std::string deleteUserPreset(const std::string& folder, std::string_view name) {
  const PresetLibrary existing = readUserPresets(folder);
  const Preset* preset = findPreset(existing, name);
  if (preset == nullptr) return "there is no user preset named '" + std::string(name) + "'";
  // Uses the path found on reading, not one built from the name, so handwritten files can be
  // deleted too.
  if (std::remove(preset->path.c_str()) != 0) return "cannot remove " + preset->path;
  return {};
}

std::string numberedPresetName(const std::string& folder) {
  const PresetLibrary existing = readUserPresets(folder);
  // Gaps are filled: with numbers 1 and 3 taken the answer is 2. The name is not reserved, so it
  // stays free until something is saved under it.
  for (int number = 1;; ++number) {
    std::string name = "User Preset " + std::to_string(number);
    if (findPreset(existing, name) == nullptr) return name;
  }
}

}  // namespace kv30
