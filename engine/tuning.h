// Per-key pitch: the tuning types, the stretch curve, the per-key string model and the table of
// frequencies and string delay lengths computed from them for one sample rate.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

namespace kv30 {

inline constexpr int kLowestKey = 28;    // lowest playable MIDI key
inline constexpr int kHighestKey = 100;  // highest playable MIDI key
inline constexpr int kKeyCount = 128;    // per-key arrays are indexed by MIDI key 0..127

struct TuningType {
  const char* label;  // menu entry
  float referenceA;   // Hz
  bool stretch;       // true: the StretchTable is applied to keys 28..100
};

// The tuning option's values 1..14, indexed by value - 1. Adding a tuning is one row here: the
// option's range, its menu and the options file follow.
inline constexpr TuningType tuningTypes[] = {
    {"Stretch Tuning, A=437 Hz", 437.0f, true},     {"Stretch Tuning, A=438 Hz", 438.0f, true},
    {"Stretch Tuning, A=439 Hz", 439.0f, true},     {"Stretch Tuning, A=440 Hz", 440.0f, true},
    {"Stretch Tuning, A=441 Hz", 441.0f, true},     {"Stretch Tuning, A=442 Hz", 442.0f, true},
    {"Stretch Tuning, A=443 Hz", 443.0f, true},     {"Equal Temperament, A=437 Hz", 437.0f, false},
    {"Equal Temperament, A=438 Hz", 438.0f, false}, {"Equal Temperament, A=439 Hz", 439.0f, false},
    {"Equal Temperament, A=440 Hz", 440.0f, false}, {"Equal Temperament, A=441 Hz", 441.0f, false},
    {"Equal Temperament, A=442 Hz", 442.0f, false}, {"Equal Temperament, A=443 Hz", 443.0f, false},
};
inline constexpr int kTuningTypeCount = static_cast<int>(std::size(tuningTypes));
inline constexpr int kDefaultTuningType = 4;  // stretch tuning, A = 440 Hz

// The menu entries, in value order.
inline constexpr std::array<const char*, kTuningTypeCount> kTuningLabels = [] {
  std::array<const char*, kTuningTypeCount> labels{};
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = tuningTypes[i].label;
  return labels;
}();

// Any value outside 1..14 (a hand-edited options file) acts as the default type 4.
inline int validTuningType(int tuningType) {
  return (tuningType >= 1 && tuningType <= kTuningTypeCount) ? tuningType : kDefaultTuningType;
}

// Fraction of a semitone by which each key 28..100 is raised (> 0) or lowered (< 0) in the
// stretch types; 0 for every other key.
struct StretchTable {
  float semitoneFraction[kKeyCount];
};
extern const StretchTable stretchTable;

// String model of one key.
struct KeyModel {
  float decayFactor = 0.0f;      // loop gain per pass before modelDecay, 0.995 .. 0.998
  float damping = 0.0f;          // loop lowpass coefficient of both strings, 0.005 .. 0.4
  float frequencyOffset = 0.0f;  // Hz added to the key's frequency before its delay length
  float detune = 0.0f;           // stringB is longer than stringA by this fraction
};

// Rows for keys 28..100; the other rows are zero and never used.
struct KeyModelTable {
  KeyModel rows[kKeyCount];
  const KeyModel& operator[](int key) const { return rows[key]; }
};
extern const KeyModelTable keyModelTable;

struct TuningTable {
  float frequency[kKeyCount] = {};    // Hz, every key 0..127
  float delayLength[kKeyCount] = {};  // samples, keys 28..100 only; other entries stay 0
  bool silent[kKeyCount] = {};        // a key its tuning leaves without a pitch: it sounds nothing
  float referenceA = 0.0f;            // Hz: the excitations' pitch reference (key 69's frequency)
};

// A tuning given key by key (a Scala scale and its mapping): the frequency of every key, 0 for
// a key that sounds nothing, and the excitations' pitch reference. Compared whole: two equal
// records are the same tuning.
struct KeyTuning {
  std::array<float, kKeyCount> frequency{};  // Hz
  float referenceA = 440.0f;                 // Hz: what key 69 is, or would be where unmapped
  friend bool operator==(const KeyTuning&, const KeyTuning&) = default;
};

// The lowest frequency of `key` in the built-in tunings; 0 for keys that are not playable.
float lowestStringFrequency(int key);
// How far below lowestStringFrequency a key tuning may take a key of strings sized per key
// (Refined): a major third (2^(4/12)), room for the flattest notes of the usual temperaments.
inline constexpr double kKeyTuningRoom = 1.2599210498948732;

// How much string a key tuning may use. Classic's strings share one buffer size, so every key
// holds any delay up to `longestDelay` samples (stringB's detune included); Refined sizes each
// key's strings once, so a key holds no lower frequency than lowestStringFrequency divided by
// kKeyTuningRoom (longestDelay 0).
struct StringRoom {
  float longestDelay = 0.0f;  // samples; 0: each key its built-in tunings' lowest frequency
};

// Whether frequency `hz` is one the strings of playable key `key` can sound at `sampleRate`:
// 20 Hz .. 0.45 x the rate, and within the strings' room.
bool keyFrequencyFits(int key, float hz, float sampleRate, StringRoom room);

// Fills `table` for `tuningType` (outside 1..14 acts as 4) at `sampleRate` Hz, or with `keys`
// for the key tuning they give: a playable key whose frequency is 0 or does not fit its strings
// (keyFrequencyFits) is silent and keeps the built-in type's frequency and delay, so its strings
// stay valid. Pure computation, no allocation; callable from any thread on a table nobody else
// reads at the time.
void computeTuningTable(TuningTable& table, int tuningType, float sampleRate, const KeyTuning* keys = nullptr,
                        StringRoom room = {});

// The longest string delay (stringB, detune included) that any tuning type needs at
// `sampleRate`, in samples. Used to size the string buffers once for every type.
float longestStringDelay(float sampleRate);

}  // namespace kv30
