// Golden whole-engine renders: a fixed table of short performances whose output hashes are
// committed, one file per instrument (golden_renders.txt for Classic, golden_renders_refined.txt
// for Refined). Every instrument plays the same cases. Any change that moves one bit of an
// instrument's output shows up as a different hash; a table is rewritten only on purpose (see
// golden_render_test.cpp).
//
// Shared by the unit test (Linux, the 32-bit core under qemu) and by kv30-golden, the same
// check as a program that the Windows builds run under Wine.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/global_options.h"
#include "engine/instrument.h"

namespace kv30::golden {

// The committed table's file name in tests/golden: golden_renders.txt for Classic,
// golden_renders_<key>.txt for every other instrument.
std::string tableFileName(Instrument instrument);

// One render of the table: its name and the FNV-1a hash of the output's float bits (left and
// right interleaved, frame by frame).
struct GoldenResult {
  std::string name;
  std::uint64_t hash = 0;
  float peak = 0.0f;  // largest |sample| of either channel, for the reader of the table
};

// Renders every case of the table through `instrument`, in table order.
std::vector<GoldenResult> renderAllCases(Instrument instrument = Instrument::classic);

// Renders the case named `name` (empty result name when unknown).
GoldenResult renderCase(const std::string& name, Instrument instrument = Instrument::classic);

// One case's output, left and right interleaved, with the silence gate on or off, and the
// number of frames rendered while the gate was closed (counted by block). With `idleSeconds`
// the case goes on with all-notes-off, that much silence and then one second of a new note
// (key 64).
struct CaseOutput {
  std::vector<float> samples;
  long gateClosedFrames = 0;
};
CaseOutput renderCaseOutput(const std::string& name, bool silenceGate, double idleSeconds = 0.0,
                            Instrument instrument = Instrument::classic);

// A case as a host plays it through a plug-in: the options and program values it starts with,
// then what happens at which frame (a step acts before the frame it names is rendered).
struct ScriptStep {
  enum Kind { kMidi, kParameter, kOption };
  long frame = 0;
  Kind kind = kMidi;
  unsigned char midi[3] = {0, 0, 0};
  int index = 0;       // parameter index, or the OptionId
  float value = 0.0f;  // parameter value, or the option's value
};
struct CaseScript {
  std::string name;
  float sampleRate = 48000.0f;
  int blockSize = 512;
  long frames = 0;
  GlobalOptions options;
  std::vector<std::pair<int, float>> program;  // values that differ from the default program
  std::vector<ScriptStep> steps;               // in frame order
};
std::vector<CaseScript> caseScripts();

// FNV-1a over the float bits of left and right interleaved, as the table holds it.
std::uint64_t hashInterleaved(const std::vector<float>& samples);

// The names of the cases, in table order.
std::vector<std::string> caseNames();

// The committed table as text: a heading that names the instrument (and how to rewrite its
// table), then one "name hash peak" line per case (hash as 16 hex digits).
std::string formatTable(const std::vector<GoldenResult>& results, Instrument instrument = Instrument::classic);

// Parses a table written by formatTable. Lines starting with '#' and blank lines are skipped.
std::vector<GoldenResult> parseTable(const std::string& text);

}  // namespace kv30::golden
