// The editor window's geometry, one row per control: which parameter it edits, its kind, its
// rectangle, the caption painted under it and the hint the editor shows while the pointer rests
// on it. The artwork generator paints the scales and captions from these rows and the editor
// places its controls on them, so the picture and the controls cannot drift apart. Plain
// numbers only: this header includes nothing of the engine (the editor checks that each row's
// parameter number matches the parameter table).
#pragma once

#include <array>

namespace kv30::layout {

// Window pixels; the background bitmap's size.
inline constexpr int kWindowWidth = 520;
inline constexpr int kWindowHeight = 320;

// Film-strip knob: frames of kKnobSize x kKnobSize, the minimum on top.
inline constexpr int kKnobSize = 36;
inline constexpr int kKnobFrameCount = 97;

// Two-position switch: frames of kSwitchWidth x kSwitchFrameHeight, off above, on below.
inline constexpr int kSwitchWidth = 20;
inline constexpr int kSwitchFrameHeight = 28;

// Caption baselines: a knob's caption sits this far below its top; every caption of the upper
// panel (the switch's too) shares the upper knobs' line.
inline constexpr int kCaptionBelowKnobTop = kKnobSize + 17;
inline constexpr int kUpperKnobTop = 144;
inline constexpr int kLowerKnobTop = 250;
inline constexpr int kUpperCaptionBaseline = kUpperKnobTop + kCaptionBelowKnobTop;
inline constexpr int kLowerCaptionBaseline = kLowerKnobTop + kCaptionBelowKnobTop;

// The options menu button (painted by the generator, a menu view in the editor).
struct Rect {
  int left = 0;  // right - left is the width
  int top = 0;
  int right = 0;
  int bottom = 0;
};
inline constexpr Rect kOptionsButton{398, 30, 488, 50};

enum class ControlKind { Knob, Switch };

struct ControlLayout {
  int parameter;  // the parameter index the control edits (its tag)
  ControlKind kind;
  Rect rect;
  const char* caption;  // painted centred under the control
  int captionBaseline;  // window pixels
  const char* hint;     // the editor's hint line
};

constexpr ControlLayout knobAt(int parameter, int left, int top, const char* caption, const char* hint) {
  return {parameter, ControlKind::Knob,          {left, top, left + kKnobSize, top + kKnobSize},
          caption,   top + kCaptionBelowKnobTop, hint};
}

// Every instrument's controls, in parameter order; parameter 4 is left out (kBrillianceKnob).
inline constexpr std::array<ControlLayout, 15> kControls{{
    knobAt(0, 44, kUpperKnobTop, "Volume", "Piano Volume"),
    knobAt(1, 100, kUpperKnobTop, "Bass", "Equalizer Bass level"),
    knobAt(2, 156, kUpperKnobTop, "Middle", "Equalizer Middle level"),
    knobAt(3, 212, kUpperKnobTop, "Treble", "Equalizer Treble level"),
    {5,
     ControlKind::Switch,
     {334, 149, 334 + kSwitchWidth, 149 + kSwitchFrameHeight},
     "On/Off",
     kUpperCaptionBaseline,
     "Toggle Tremolo effect"},
    knobAt(6, 380, kUpperKnobTop, "Depth", "Tremolo Depth"),
    knobAt(7, 436, kUpperKnobTop, "Speed", "Tremolo modulation Speed"),
    knobAt(8, 44, kLowerKnobTop, "Decay", "Average Decay time"),
    knobAt(9, 100, kLowerKnobTop, "Release", "Average Release time"),
    knobAt(10, 156, kLowerKnobTop, "Resonance", "Sympathetic resonance level"),
    knobAt(11, 212, kLowerKnobTop, "Level", "Reverb effect level"),
    knobAt(12, 268, kLowerKnobTop, "Size", "Room size"),
    knobAt(13, 324, kLowerKnobTop, "Decay", "Total decay length"),
    knobAt(14, 380, kLowerKnobTop, "Spread", "Stereo spread"),
    knobAt(15, 436, kLowerKnobTop, "Tone", "Reverb tone"),
}};

// Parameter 4's knob, only in the window of an instrument whose hammers follow it: between
// Treble and the tremolo switch, where the other window has its value readout. That window's
// readout is a field at the right end of the hint display instead, painted in one flat grey
// so that the readout, filled with the same grey, covers any hint running that far unseen.
inline constexpr ControlLayout kBrillianceKnob = knobAt(4, 268, kUpperKnobTop, "Brilliance", "Hammer Brilliance");
inline constexpr Rect kDisplayReadout{318, 15, 385, 33};
struct Grey {
  int r, g, b;  // 0..255
};
inline constexpr Grey kDisplayReadoutFace{15, 16, 19};

// The row of the control that edits `parameter` in a window with or without the Brilliance
// knob; nullptr when it has none.
constexpr const ControlLayout* controlFor(int parameter, bool withBrilliance = false) {
  if (withBrilliance && parameter == kBrillianceKnob.parameter) return &kBrillianceKnob;
  for (const ControlLayout& control : kControls)
    if (control.parameter == parameter) return &control;
  return nullptr;
}

}  // namespace kv30::layout
