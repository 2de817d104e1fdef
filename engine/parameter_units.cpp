/*
 * Turns a parameter's 0..1 position into a number with its unit, and turns such text back into a
 * position. Both directions go through the same table row: its function runs the engine's own
 * conversion on a scratch set of values and rescales the result, so the text follows the
 * conversion in use. Formatting calls that function once. Parsing has no inverse formula and
 * searches for the position whose number matches, which works only while each row rises with the
 * position.
 */
#include "engine/parameter_units.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/refined_voices.h"

namespace kv30 {
namespace {

// The engine values parameter `index` sets at v, at 48 kHz (the units are rate-free).
EngineValues valuesAt(int index, float v) {
  EngineValues values;
  // The ratio 1 stands for 48 kHz, so the release row must multiply its step by 48000: at 0.5 the
  // step is 0.6 * 0.00015 = 0.00009, giving 1 / 4.32 = 0.23 s.
  convertParameter(index, v, 1.0f, values);
  return values;
}

// True when `text` begins with `word` (lower case), in any case.
bool beginsWith(const char* text, const char* word) {
  // Setting bit 0x20 folds ASCII capitals onto small letters. Only the prefix is compared, so "On
  // please" also matches "on".
  for (; *word != '\0'; ++text, ++word)
    if (*text == '\0' || (*text | 0x20) != *word) return false;
  return true;
}

// A gain of 0 gives minus infinity, which the text functions write and read as "-inf".
double decibels(double gain) { return 20.0 * std::log10(gain); }

constexpr int kMiddleC = 60;
constexpr double kMiddleCHz = 261.6255653005986;  // equal temperament, A = 440 Hz

const ValueUnit kTravel{"%", "%.1f", [](float v) { return 100.0 * v; }};

}  // namespace

const std::array<ValueUnit, kNumParams> kParameterUnits{{
    // Piano Volume
    {"dB", "%+.1f",
     [](float v) {
       // The conversion's scale factor cancels in the ratio: at 1 it is 0.2 / 0.1 = 2, shown as
       // "+6.0".
       return decibels(static_cast<double>(valuesAt(kPianoVolume, v).volumeGain) /
                       valuesAt(kPianoVolume, parameterInfo(kPianoVolume).defaultValue).volumeGain);
     }},
    {"dB", "%+.1f", [](float v) { return decibels(valuesAt(kEqBass, v).bassGain); }},
    {"dB", "%+.1f", [](float v) { return decibels(valuesAt(kEqMiddle, v).middleGain); }},
    {"dB", "%+.1f", [](float v) { return decibels(valuesAt(kEqTreble, v).trebleGain); }},
    kTravel,  // Brilliance: how hard Refined's hammer felt is (Classic ignores it)
    {"", "", [](float v) { return static_cast<double>(valuesAt(kTremoloOnOff, v).tremoloOn > 0.0f); }, true},
    {"%", "%.1f", [](float v) { return 100.0 * valuesAt(kTremoloDepth, v).tremoloDepth; }},
    {"Hz", "%.2f", [](float v) { return static_cast<double>(valuesAt(kTremoloSpeed, v).tremoloRate); }},
    {"s", "%.2f",
     [](float v) { return designedFirstPartialT60(kMiddleC, kMiddleCHz, valuesAt(kModelDecay, v).modelDecay); }},
    // The decay gain falls from 1 by releaseStep each sample.
    {"s", "%.2f", [](float v) { return 1.0 / (48000.0 * valuesAt(kModelRelease, v).releaseStep); }},
    kTravel,  // Resonances
    kTravel,  // Reverb Level
    {"%", "%.1f", [](float v) { return 100.0 * valuesAt(kReverbRoomSize, v).roomSize; }},
    kTravel,  // Reverb Decay
    {"%", "%.1f", [](float v) { return 100.0 * valuesAt(kReverbStereoSpread, v).reverbWidth; }},
    kTravel,  // Reverb Tone
}};

double parameterUnitValue(int index, float v) {
  if (!validParameterIndex(index)) return std::numeric_limits<double>::quiet_NaN();
  return parameterUnit(index).fromValue(v);
}

void parameterValueText(int index, float v, char* text, std::size_t size, bool withUnit) {
  if (size == 0) return;
  // Emptied first, so that a bad index or a NaN value leaves a valid empty string.
  text[0] = '\0';
  if (!validParameterIndex(index) || !sanitizeParameterValue(v)) return;
  const ValueUnit& row = parameterUnit(index);
  const double number = row.fromValue(v);
  if (row.onOff) {
    std::snprintf(text, size, "%s", number > 0.0 ? "On" : "Off");
    return;
  }
  char digits[32];
  if (std::isinf(number))
    std::snprintf(digits, sizeof digits, "%s", number < 0.0 ? "-inf" : "inf");
  else
    std::snprintf(digits, sizeof digits, row.format, number);
  // "+0.0" and "-0.0" read as the plain "0.0".
  if ((digits[0] == '+' || digits[0] == '-') && std::strspn(digits + 1, "0.") == std::strlen(digits + 1))
    std::memmove(digits, digits + 1, std::strlen(digits));
  if (withUnit && row.unit[0] != '\0')
    std::snprintf(text, size, "%s %s", digits, row.unit);
  else
    std::snprintf(text, size, "%s", digits);
}

bool parameterValueFromText(int index, const char* text, float& v) {
  if (!validParameterIndex(index) || text == nullptr) return false;
  const ValueUnit& row = parameterUnit(index);
  while (*text == ' ') ++text;
  if (row.onOff) {
    if (beginsWith(text, "on")) return v = 1.0f, true;
    if (beginsWith(text, "off")) return v = 0.0f, true;
  }
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  if (end == text || std::isnan(number)) return false;
  // A switch has two states only, so "0.3" gives 1 and "0" or "-2" gives 0.
  if (row.onOff) return v = number > 0.0 ? 1.0f : 0.0f, true;
  // Every row rises with v: halve the travel until the value is found (to float precision).
  float low = 0.0f;
  float high = 1.0f;
  // The ends are settled before the search, which clamps numbers out of range and lets "-inf"
  // match the bottom of Piano Volume.
  if (number <= row.fromValue(low)) return v = low, true;
  if (number >= row.fromValue(high)) return v = high, true;
  // About 24 halvings bring the interval from 1 to below 1e-7; the cap of 40 guarantees an end.
  for (int step = 0; step < 40 && high - low > 1e-7f; ++step) {
    const float middle = 0.5f * (low + high);
    (row.fromValue(middle) < number ? low : high) = middle;
  }
  // Takes the end whose number is nearer. If the low end is still minus infinity, its distance is
  // infinite and the high end wins.
  v = (number - row.fromValue(low) <= row.fromValue(high) - number) ? low : high;
  return true;
}

}  // namespace kv30
