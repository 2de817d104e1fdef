// The global options file: the five options that belong to no program and the controller
// assigned to each of the sixteen parameters, kept as 21 lines of "key=integer" beside the
// plug-in module. Knows no engine and no host: the caller passes the parameter names (the keys
// of the first sixteen lines) and copies the values to and from wherever it keeps them.
//
// Threads: every function here does file access; call them on the host's main or GUI thread
// (construction, destruction, option changes), never on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/global_options.h"
#include "engine/parameters.h"

namespace kv30 {

inline constexpr int kControllerLineCount = kNumParams;  // one line per parameter, in index order
inline constexpr int kOptionsFileLineCount = kControllerLineCount + kOptionCount;  // then one per option

// Keys of the controller lines: the parameters' full names, in index order (kParameterNames).
// The option lines take their keys from the option table.
using ControllerKeys = std::array<const char*, kControllerLineCount>;

// Everything the file holds. Controller numbers below 1 mean "no controller".
struct StoredOptions {
  std::array<int, kControllerLineCount> controllers = {};
  GlobalOptions options;
  // Settings of the lines after the 21st (readers of the 21 lines never see them).
  int editorScale = 0;  // the editor's size in percent (100, 150, 200); 0: the screen's
  // A Scala tuning chosen instead of the built-in one (Tuning then holds the nearest built-in
  // type, for readers that stop at line 21): the scale's and the keyboard mapping's text, kept
  // after the 21 lines as one "Scale=" or "KeyboardMap=" line per line of the text. Empty:
  // none.
  std::string scale;
  std::string keyboardMap;
};

// The lines after the 21st: "key=integer" in any order, each key once. Written only when the
// value differs from its default, so a file with every default keeps its 21 lines.
struct LaterLine {
  const char* key;
  int StoredOptions::*value;
  int defaultValue;
};
inline constexpr LaterLine kLaterLines[] = {
    {"EditorScale", &StoredOptions::editorScale, 0},
};

// The most text the options file keeps of a scale and its mapping together (the file is read
// up to 64 KiB).
inline constexpr std::size_t kMaxStoredTuningBytes = 48 * 1024;

enum class ModuleNaming {
  Windows,  // the last four characters of the module's file name (".dll") give way to ".dat"
  Posix,    // the extension after the last dot (".so") gives way to ".dat"; none: ".dat" appended
#if defined(_WIN32)
  Native = Windows,
#else
  Native = Posix,
#endif
};

// The options file that belongs to the module at `modulePath`. An empty module path gives an
// empty options path (no file is read or written).
std::string optionsPathForModule(std::string_view modulePath, ModuleNaming naming = ModuleNaming::Native);

// The C library's atoi, except that values beyond 32 bits saturate at INT32_MIN / INT32_MAX:
// leading white space, an optional sign, then decimal digits up to the first non-digit; no
// digit gives 0.
int parseLeadingInteger(std::string_view text);
// The same reading for every whole number the instrument takes from a text (the options file,
// the faces' state texts), telling a text without a digit apart: then there is no number.
std::optional<int> readLeadingInteger(std::string_view text);

// Applies the text of an options file to `stored`. Each line is compared with the one key of
// its position only; a line that begins with its key has the key and exactly one following
// character (whatever it is) skipped and the rest read by parseLeadingInteger. A line that
// does not begin with its key, or holds the key and nothing after it, leaves that value
// alone. Lines end with LF, CR LF or a lone CR; a text that ends early leaves the remaining
// values alone. Values are stored unchecked. After the 21st line, each line whose key is one
// of kLaterLines sets that value, and each "Scale=" or "KeyboardMap=" line adds its line to
// that text; other lines there are skipped.
void applyOptionsText(std::string_view text, const ControllerKeys& keys, StoredOptions& stored);

// The 21 lines, then the later lines whose values are not their defaults, then the scale's and
// the mapping's lines, each ended by `lineEnd`.
std::string formatOptionsText(const ControllerKeys& keys, const StoredOptions& stored, std::string_view lineEnd);

// Line end written on this platform (CR LF on Windows, LF elsewhere).
std::string_view nativeLineEnd();

// Reads the file at `path` into `stored`. Returns false, changing nothing, when the file cannot
// be opened or is no regular file (a FIFO or a device is opened without blocking and left
// alone). Only the first few kilobytes are examined (more than 21 lines of any sane length).
bool readOptionsFile(const std::string& path, const ControllerKeys& keys, StoredOptions& stored);

// Replaces the file at `path` with the 21 lines, atomically: the text goes to a temporary file
// in the same folder, which is flushed and then renamed over the old file, so a crash or a
// second instance never leaves a torn or empty file. Returns false (and leaves the old file and
// no temporary file behind) when the folder or file cannot be written. A symbolic link at
// `path` stays: the regular file it leads to is replaced (in that file's folder) and keeps its
// permission bits; a link to anything else (device, FIFO, nothing) and a FIFO or device at
// `path` are refused. A new file gets 0644.
bool writeOptionsFile(const std::string& path, const ControllerKeys& keys, const StoredOptions& stored);

// The file handling both of the above use, for the other small text files of ours (presets,
// tunings): reads at most `maxBytes` of a regular file at `path` into `text` (false for a
// missing file, a FIFO or a device), and replaces the file at `path` with `text` as
// writeOptionsFile does (atomically, links kept, false when it cannot be written).
bool readSmallTextFile(const std::string& path, std::size_t maxBytes, std::string& text);
bool replaceFileText(const std::string& path, const std::string& text);

}  // namespace kv30
