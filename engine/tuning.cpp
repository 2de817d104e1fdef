/*
 * Turns a tuning type, or a tuning given key by key, into a frequency and a string delay per key
 * for one sample rate. Settings written as key ranges are expanded at compile time into arrays
 * indexed by key, and computeTuningTable combines them with a chain of semitones. A key tuning is
 * laid over that built-in result, with keyFrequencyFits deciding for each playable key. That check
 * can need the lowest built-in frequencies, which come from computeTuningTable itself at load
 * time, so its built-in part must not depend on them.
 */
#include "engine/tuning.h"

#include <cmath>

namespace kv30 {
namespace {

// Both ends belong to the range; a single key is written twice, as in {38, 38}.
struct KeyRange {
  int lowKey;
  int highKey;
};

struct StretchRow {
  KeyRange keys;
  float semitoneFraction;
};

// The rows must cover keys 28 to 100 without a gap: a key left out silently gets 0, and where rows
// overlap the later one wins.
constexpr StretchRow kStretchRows[] = {
    {{28, 29}, -0.14f}, {{30, 31}, -0.13f},  {{32, 33}, -0.12f}, {{34, 35}, -0.11f}, {{36, 37}, -0.10f},
    {{38, 38}, -0.08f}, {{39, 40}, -0.07f},  {{41, 43}, -0.06f}, {{44, 47}, -0.05f}, {{48, 51}, -0.04f},
    {{52, 56}, -0.03f}, {{57, 60}, -0.02f},  {{61, 69}, -0.01f}, {{70, 76}, 0.0f},   {{77, 80}, 0.01f},
    {{81, 83}, 0.02f},  {{84, 86}, 0.03f},   {{87, 89}, 0.04f},  {{90, 92}, 0.05f},  {{93, 93}, 0.06f},
    {{94, 94}, 0.07f},  {{95, 95}, 0.08f},   {{96, 96}, 0.09f},  {{97, 97}, 0.10f},  {{98, 98}, 0.12f},
    {{99, 99}, 0.14f},  {{100, 100}, 0.16f},
};

struct KeyModelRow {
  KeyRange keys;
  float decayFactor;
  float damping;
  float detune;
};

constexpr KeyModelRow kKeyModelRows[] = {
    {{28, 30}, 0.995f, 0.4f, 0.03f},     {{31, 32}, 0.995f, 0.35f, 0.03f},    {{33, 33}, 0.995f, 0.35f, 0.025f},
    {{34, 35}, 0.995f, 0.25f, 0.025f},   {{36, 37}, 0.995f, 0.25f, 0.02f},    {{38, 38}, 0.995f, 0.15f, 0.02f},
    {{39, 40}, 0.995f, 0.15f, 0.015f},   {{41, 41}, 0.995f, 0.15f, 0.01f},    {{42, 42}, 0.995f, 0.15f, 0.005f},
    {{43, 57}, 0.995f, 0.05f, 0.003f},   {{58, 58}, 0.996f, 0.05f, 0.003f},   {{59, 64}, 0.996f, 0.05f, 0.002f},
    {{65, 79}, 0.9972f, 0.01f, 0.0015f}, {{80, 82}, 0.9977f, 0.01f, 0.001f},  {{83, 84}, 0.9977f, 0.005f, 0.001f},
    {{85, 88}, 0.9978f, 0.005f, 0.001f}, {{89, 92}, 0.9979f, 0.005f, 0.001f}, {{93, 100}, 0.998f, 0.005f, 0.001f},
};

constexpr StretchTable makeStretchTable() {
  StretchTable table{};
  for (const StretchRow& row : kStretchRows)
    for (int k = row.keys.lowKey; k <= row.keys.highKey; ++k) table.semitoneFraction[k] = row.semitoneFraction;
  return table;
}

// The offset is 0 in every row, so a delay is at present just the sample rate divided by the
// frequency.
constexpr KeyModelTable makeKeyModelTable() {
  KeyModelTable table{};
  for (const KeyModelRow& row : kKeyModelRows)
    for (int k = row.keys.lowKey; k <= row.keys.highKey; ++k)
      table.rows[k] = KeyModel{row.decayFactor, row.damping, 0.0f, row.detune};
  return table;
}

constexpr double kSemitoneRatio = 1.059463094359;  // per key, double precision

}  // namespace

// Constant initialisation makes both tables ready before the load-time pass over the tunings reads
// them.
constinit const StretchTable stretchTable = makeStretchTable();
constinit const KeyModelTable keyModelTable = makeKeyModelTable();

void computeTuningTable(TuningTable& table, int tuningType, float sampleRate, const KeyTuning* keys, StringRoom room) {
  const TuningType& type = tuningTypes[validTuningType(tuningType) - 1];
  const double base = static_cast<double>(type.referenceA) / 64.0;  // three semitones below key 0
  // 2 raised to the single-precision 1/12: the semitone used for stretching.
  const float semitone = static_cast<float>(std::pow(2.0, static_cast<double>(0.0833333358f)));
  // Three steps lead from the base to key 0: for A = 440, 6.875 Hz becomes about 8.18 Hz. Key 69
  // then lies 72 semitones, or six octaves, above the base, which gives 440 again.
  double e = base * kSemitoneRatio * kSemitoneRatio * kSemitoneRatio;
  for (int i = 0; i < kKeyCount; ++i) {
    float f = static_cast<float>(e);
    e = e * kSemitoneRatio;  // the chain continues from the unstretched value
    if (i < kLowestKey || i > kHighestKey) {
      table.frequency[i] = f;
      table.delayLength[i] = 0.0f;
      continue;
    }
    // The fraction is a linear share of the distance in Hz to the neighbouring semitone, above or
    // below by its sign. Key 69 at 440 Hz with -0.01 loses 0.01 * (440 - 415.3) and ends near
    // 439.75.
    if (type.stretch) {
      const float p = stretchTable.semitoneFraction[i];
      if (p > 0.0f)
        f += p * (f * semitone - f);
      else
        f += p * (f - f / semitone);
    }
    table.frequency[i] = f;
    table.delayLength[i] = sampleRate / (f + keyModelTable[i].frequencyOffset);
  }
  // Read after stretching, so stretch type 4 gives about 439.75 here, not 440.
  table.referenceA = table.frequency[69];
  // Cleared before the early return, so a reused table drops the silent keys of an earlier key
  // tuning.
  for (bool& silent : table.silent) silent = false;
  if (keys == nullptr) return;
  table.referenceA = keys->referenceA;
  for (int i = 0; i < kKeyCount; ++i) {
    const float f = keys->frequency[static_cast<std::size_t>(i)];
    if (i < kLowestKey || i > kHighestKey) {
      table.frequency[i] = f;
    } else if (keyFrequencyFits(i, f, sampleRate, room)) {
      table.frequency[i] = f;
      table.delayLength[i] = sampleRate / (f + keyModelTable[i].frequencyOffset);
    } else {
      table.silent[i] = true;
    }
  }
}

namespace {

// Each key's lowest frequency over the built-in tunings (which do not depend on the rate), made
// once when the library loads, so that no thread, the audio thread included, computes it first.
std::array<float, kKeyCount> makeLowestStringFrequencies() {
  std::array<float, kKeyCount> result{};
  TuningTable table;
  for (int type = 1; type <= kTuningTypeCount; ++type) {
    // The rate affects only the delays, which are not read here. Passing no keys matters: the fit
    // check would read the very array being built.
    computeTuningTable(table, type, 48000.0f);
    for (int k = kLowestKey; k <= kHighestKey; ++k)
      if (result[static_cast<std::size_t>(k)] == 0.0f || table.frequency[k] < result[static_cast<std::size_t>(k)])
        result[static_cast<std::size_t>(k)] = table.frequency[k];
  }
  return result;
}
const std::array<float, kKeyCount> lowestStringFrequencies = makeLowestStringFrequencies();

}  // namespace

float lowestStringFrequency(int key) {
  return key >= 0 && key < kKeyCount ? lowestStringFrequencies[static_cast<std::size_t>(key)] : 0.0f;
}

bool keyFrequencyFits(int key, float hz, float sampleRate, StringRoom room) {
  // The negated comparisons also reject NaN, which fails every ordered comparison.
  if (key < kLowestKey || key > kHighestKey || !(hz >= 20.0f) || !(hz <= 0.45f * sampleRate)) return false;
  if (room.longestDelay <= 0.0f) return hz >= static_cast<float>(lowestStringFrequency(key) / kKeyTuningRoom);
  const KeyModel& model = keyModelTable[key];
  // The longer, detuned string decides: key 28 at 40 Hz and 48 kHz needs 1.03 * 48000 / 40 = 1236
  // samples.
  return (1.0f + model.detune) * sampleRate / (hz + model.frequencyOffset) <= room.longestDelay;
}

float longestStringDelay(float sampleRate) {
  float longest = 0.0f;
  TuningTable table;
  for (int type = 1; type <= kTuningTypeCount; ++type) {
    computeTuningTable(table, type, sampleRate);
    for (int k = kLowestKey; k <= kHighestKey; ++k) {
      // No detune is negative, so the second string is never the shorter one and checking it
      // covers both.
      const float stringB = (1.0f + keyModelTable[k].detune) * table.delayLength[k];
      if (stringB > longest) longest = stringB;
    }
  }
  return longest;
}

}  // namespace kv30
