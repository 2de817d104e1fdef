// Scala tunings: a scale (.scl) and an optional keyboard mapping (.kbm), read from their text
// and turned into a frequency for every MIDI key. Pure text and arithmetic: the caller reads
// the files (any thread but the audio thread).
//
// A .scl file: lines starting with '!' are comments; the first other line is the description
// (any text, may be empty); the next holds the number of notes; then exactly that many pitch
// lines, each a value followed by anything: a value with a '.' is in cents, otherwise it is a
// ratio "p/q" or a whole number "p" (p/1), both positive. Degree 0 (1/1) is implied; the last
// pitch is the period (the formal octave) the scale repeats at.
//
// A .kbm file: '!' comments, then in order the map size, the first and last key retuned, the
// middle key (where degree 0 of the mapping sits), the reference key, its frequency in Hz, the
// degree of the formal octave of the mapping, and one line per map entry: a degree, or 'x' for
// a key that sounds nothing. A map size of 0 maps the keys one degree each from the middle key.
// Without a .kbm, the standard mapping: keys 0..127, middle 60, key 69 at 440 Hz, map size 0.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tuning.h"

namespace kv30 {

struct ScalaScale {
  std::string description;
  std::vector<double> cents;  // degrees 1..n in cents above degree 0; the last is the period
};

struct KeyboardMapping {
  int mapSize = 0;
  int firstKey = 0;
  int lastKey = 127;
  int middleKey = 60;
  int referenceKey = 69;
  double referenceFrequency = 440.0;  // Hz
  int octaveDegree = 0;               // 0 with a map size of 0: the scale's own period
  std::vector<int> map;               // mapSize entries; kUnmappedKey for 'x'
};
inline constexpr int kUnmappedKey = -1;

template <class T>
struct ScalaRead {
  std::optional<T> value;
  std::string error;  // "line N: reason" when refused
};

ScalaRead<ScalaScale> parseScalaScale(std::string_view text);
ScalaRead<KeyboardMapping> parseKeyboardMapping(std::string_view text);

// Every key's frequency from a scale and a mapping; 0 Hz for a key the mapping leaves
// unmapped or outside firstKey..lastKey. The reference key's frequency is the mapping's; a
// reference key that is itself unmapped is placed as if its map entry held its own position
// (entry i: degree i), so the other keys still follow the reference frequency.
struct KeyFrequencies {
  std::array<double, kKeyCount> hz{};
  // What the excitations take as their pitch reference: key 69's frequency, or where key 69
  // is unmapped, the reference frequency moved to key 69 in equal steps.
  double key69Reference = 440.0;
};
KeyFrequencies scalaKeyFrequencies(const ScalaScale& scale, const KeyboardMapping& mapping);

// The engine's key tuning (engine/tuning.h) for these frequencies.
KeyTuning keyTuningFor(const KeyFrequencies& keys);

// The key tuning of a scale's text and its mapping's text (empty: the standard mapping), or the
// reason either is refused: "scale: line N: ..." or "keyboard mapping: line N: ...".
ScalaRead<KeyTuning> readScalaKeyTuning(std::string_view scale, std::string_view mapping);

// The built-in tuning type (1..14) nearest to `keys`: the least mean square difference in cents
// over the playable keys that have a frequency; the default type when none has. What the
// options file's Tuning line holds for readers that know only the built-in types.
int nearestTuningType(const KeyTuning& keys);

}  // namespace kv30
