// Each parameter's value as the sound has it, in the unit a musician reads: one row per
// parameter, beside the rows of engine/parameters.h. The editor's readout and the hosts' value
// texts (CLAP, Refined's VST2 face, the LV2 scale points) all come from here, so a knob reads
// the same everywhere. A row's number is worked out from the engine value its parameter sets:
//
//   Piano Volume         dB against the default level (0 dB at 0.5, +6 dB at 1, -inf at 0)
//   EQ Bass/Middle/Treble dB of the band's gain (0 dB: the band as it comes in)
//   Tremolo Speed        Hz the tremolo runs at (0.8 + 9.2 v^2)
//   Model Decay          seconds middle C's first partial takes to fall by 60 dB
//   Model Release        seconds a released string takes to lose its feedback
//   Room Size            % of the longest room (10 % .. 100 %)
//   Stereo Spread        % of the reverb's own width (0 % mono .. 200 %)
//   the switch           On while the tremolo runs (any value above 0), else Off
//   the others           % of the control's travel
//
// No engine state is read: any thread may call these.
#pragma once

#include <array>
#include <cstddef>

#include "engine/parameters.h"

namespace kv30 {

// Every row rises with v (a text is read back by searching the travel).
struct ValueUnit {
  const char* unit = "%";        // "dB", "Hz", "s", "%"; the switch has none (On/Off)
  const char* format = "%.1f";   // the number, printf of one double
  double (*fromValue)(float v);  // the value the sound has at v (0..1)
  bool onOff = false;            // reads On (fromValue above 0) or Off
};

extern const std::array<ValueUnit, kNumParams> kParameterUnits;

// The row of a valid index.
inline const ValueUnit& parameterUnit(int index) { return kParameterUnits[static_cast<std::size_t>(index)]; }

// The value the sound has at v, in the row's unit (a NaN for an index outside the table).
double parameterUnitValue(int index, float v);

// "3.10 Hz", "-4.4 dB", "-inf dB", "On": the number and its unit. `withUnit` false leaves the
// unit out ("3.10", for a host that shows the unit as a label). An index outside the table
// gives an empty text. size 0 writes nothing.
void parameterValueText(int index, float v, char* text, std::size_t size, bool withUnit = true);

// Reads a text as parameterValueText writes it, or a bare number in the row's unit ("3.1",
// "-inf", "on"); the unit after the number, if any, is not looked at. Gives the parameter's
// value clamped to 0..1; false for an index outside the table or a text without a number.
bool parameterValueFromText(int index, const char* text, float& v);

}  // namespace kv30
