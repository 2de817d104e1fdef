/*
 * Plays a fixed list of short performances through freshly built engines and reduces the sound to
 * numbers that can be compared bit for bit. The list is built once and shared, and its order is
 * the order of the rows in the committed tables. One routine, play, does the rendering: it walks a
 * case's actions with a single forward index, cuts the audio blocks at their frames and hands the
 * blocks to a callback, which either hashes them or collects them. The same list can also be
 * turned into steps stamped with frame numbers for a host to replay, so both paths must round
 * times the same way. The last functions write results as text and read them back.
 */
#include "golden/golden_cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "engine/piano_engine.h"

namespace kv30::golden {
namespace {

// The default options with one of them changed.
GlobalOptions withOption(OptionId option, int value) {
  GlobalOptions options;
  options[option] = value;
  return options;
}

// What happens at one frame of a performance: a MIDI message, a parameter value handed over as
// a host would, or an option request as the editor makes it.
struct Action {
  // kNoiseLevels is the one kind that carries two settings at once; caseScripts splits it into two
  // option steps.
  enum Kind { kMidi, kParameter, kTuning, kDynamics, kNoiseLevels, kTremoloMode };
  // Times are in seconds so that one list serves all sample rates. They become frames by rounding:
  // 0.01 s is frame 480 at 48000 Hz and frame 441 at 44100 Hz.
  double atSeconds = 0.0;
  Kind kind = kMidi;
  unsigned char midi[3] = {0, 0, 0};
  int index = 0;       // parameter index, or the option value
  float value = 0.0f;  // parameter value, or the pedal level for kNoiseLevels
};

// Leaves kind at its default, kMidi. The values are cut to one byte, so callers must keep data
// within MIDI's 0 to 127.
Action midi(double at, int status, int data1, int data2) {
  Action a;
  a.atSeconds = at;
  a.midi[0] = static_cast<unsigned char>(status);
  a.midi[1] = static_cast<unsigned char>(data1);
  a.midi[2] = static_cast<unsigned char>(data2);
  return a;
}
// Velocity must be at least 1 here, because MIDI reads a note-on with velocity 0 as a note-off.
Action noteOn(double at, int key, int velocity) { return midi(at, 0x90, key, velocity); }
Action noteOff(double at, int key) { return midi(at, 0x80, key, 64); }
// Controller 64 is MIDI's sustain pedal.
Action pedal(double at, bool down) { return midi(at, 0xB0, 64, down ? 127 : 0); }
Action controller(double at, int number, int value) { return midi(at, 0xB0, number, value); }
Action parameter(double at, int index, float value) {
  Action a;
  a.atSeconds = at;
  a.kind = Action::kParameter;
  a.index = index;
  a.value = value;
  return a;
}
// The option value travels in index and the second one in value. Only kNoiseLevels reads second;
// small integers survive the trip through float exactly.
Action option(double at, Action::Kind kind, int value, int second = 0) {
  Action a;
  a.atSeconds = at;
  a.kind = kind;
  a.index = value;
  a.value = static_cast<float>(second);
  return a;
}

// makeCases fills this with designated initializers, which must follow the order of declaration,
// so moving a member breaks those calls. The name is kept as a bare pointer and has to be a string
// literal. A case with the defaults lasts 48000 frames.
struct Case {
  const char* name;
  float sampleRate = 48000.0f;
  int blockSize = 512;
  double seconds = 1.0;
  GlobalOptions options{};
  std::vector<std::pair<int, float>> program;  // values that differ from the default program
  std::vector<Action> actions;                 // in time order
};

// The keys are let go from 0.3 s while the pedal is still down, so the release that matters is the
// pedal's at 0.55 s. Cases that use this must run longer than that to include it.
std::vector<Action> chordWithPedal(double start = 0.0) {
  return {pedal(start, true),           noteOn(start + 0.01, 48, 90),  noteOn(start + 0.01, 52, 70),
          noteOn(start + 0.02, 55, 80), noteOn(start + 0.03, 60, 110), noteOff(start + 0.3, 48),
          noteOff(start + 0.3, 52),     noteOff(start + 0.3, 55),      noteOff(start + 0.35, 60),
          pedal(start + 0.55, false)};
}

// At 0.2 s one key is released and the next struck on the same frame; the list order decides that
// the release comes first.
std::vector<Action> melody() {
  return {noteOn(0.0, 60, 100), noteOff(0.2, 60),     noteOn(0.2, 64, 60), noteOff(0.4, 64),
          noteOn(0.4, 67, 127), noteOn(0.41, 36, 50), noteOff(0.7, 67),    noteOff(0.8, 36)};
}

// The order of the add calls is the row order of every instrument's table, and the checks compare
// row by row. Adding, removing, renaming or moving a case therefore means rewriting the tables.
std::vector<Case> makeCases() {
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };

  add({.name = "single_note", .actions = {noteOn(0.0, 60, 100), noteOff(0.5, 60)}});
  add({.name = "no_pedal_melody", .actions = melody()});
  add({.name = "chord_with_pedal", .seconds = 1.2, .actions = chordWithPedal()});
  // The first three strikes hit a key that has not been released. The last two are 0.01 s apart,
  // 480 frames, and drop from velocity 100 to 1.
  add({.name = "restrikes",
       .actions = {noteOn(0.0, 57, 40), noteOn(0.12, 57, 127), noteOn(0.24, 57, 80), noteOff(0.3, 57),
                   noteOn(0.36, 57, 100), noteOn(0.37, 57, 1), noteOff(0.6, 57)}});
  // The three keys are released at 0.2 s and the render goes on, so whatever still sounds after a
  // release is part of the hash. Key 99 gets no release at all.
  add({.name = "undamped_top_keys",
       .actions = {noteOn(0.0, 93, 100), noteOn(0.05, 96, 80), noteOn(0.1, 100, 127), noteOff(0.2, 93),
                   noteOff(0.2, 96), noteOff(0.2, 100), noteOn(0.5, 99, 60)}});
  add({.name = "lowest_keys_loud",
       .actions = {noteOn(0.0, 28, 127), noteOn(0.0, 30, 127), noteOn(0.0, 27, 127), noteOn(0.0, 101, 127),
                   noteOff(0.6, 28), noteOff(0.6, 30)}});
  // The pedal moves twice before the single note at 0.25 s, so the opening of this render holds
  // pedal action without any key.
  add({.name = "pedal_noises",
       .options = withOption(OptionId::PedalLevel, 5),
       .actions = {pedal(0.0, true), pedal(0.1, false), pedal(0.2, true), noteOn(0.25, 64, 90), pedal(0.4, false),
                   pedal(0.45, true), pedal(0.6, false), pedal(0.7, true), pedal(0.8, false)}});
  // Controller 123 is MIDI's all-notes-off and 120 its all-sound-off. The first arrives with the
  // pedal held, the second while a newer note is sounding.
  add({.name = "all_notes_off",
       .actions = {pedal(0.0, true), noteOn(0.0, 62, 100), noteOn(0.0, 69, 100), controller(0.3, 123, 0),
                   noteOn(0.5, 74, 90), controller(0.7, 120, 0)}});

  // Each global option away from its default.
  add({.name = "option_tuning_1", .options = withOption(OptionId::Tuning, 1), .actions = melody()});
  add({.name = "option_tuning_12", .options = withOption(OptionId::Tuning, 12), .actions = chordWithPedal()});
  add({.name = "option_dynamics_4", .options = withOption(OptionId::Dynamics, 4), .actions = melody()});
  add({.name = "option_wood_level_5", .options = withOption(OptionId::WoodLevel, 5), .actions = melody()});
  add({.name = "option_pedal_level_1", .options = withOption(OptionId::PedalLevel, 1), .actions = chordWithPedal()});
  add({.name = "option_tremolo_stereo",
       .options = withOption(OptionId::TremoloMode, 2),
       .program = {{5, 1.0f}, {6, 0.9f}, {7, 0.7f}},
       .actions = chordWithPedal()});
  // Each option change is followed by a new note or pedal move, while key 60 has been held since
  // the start. The hash thus covers both the notes already sounding and those begun after the
  // change.
  add({.name = "option_changes_while_playing",
       .seconds = 1.2,
       .actions = {noteOn(0.0, 60, 100), option(0.2, Action::kTuning, 9), noteOn(0.25, 65, 100),
                   option(0.4, Action::kDynamics, 1), noteOn(0.45, 69, 30), option(0.6, Action::kNoiseLevels, 1, 5),
                   pedal(0.65, true), noteOn(0.7, 72, 100), option(0.8, Action::kTremoloMode, 2),
                   parameter(0.8, 5, 1.0f), pedal(1.0, false)}});

  // Reverb and tremolo on and off.
  add({.name = "reverb_off_tremolo_off", .program = {{11, 0.0f}, {5, 0.0f}}, .actions = chordWithPedal()});
  // The silence gate test looks for this name to excuse the case from closing the gate, so a
  // rename has to be made there too.
  add({.name = "reverb_full_tremolo_mono",
       .program = {{11, 1.0f}, {12, 1.0f}, {13, 1.0f}, {14, 1.0f}, {15, 0.0f}, {5, 1.0f}, {6, 1.0f}, {7, 1.0f}},
       .actions = chordWithPedal()});
  // Parameters 5, 6 and 7 stay put here; the two tremolo cases above set them in their programs.
  // Parameters 11 and 12 move twice, and the moves from 0.9 s on come after both keys are
  // released.
  add({.name = "every_parameter_moves",
       .seconds = 1.5,
       .actions = {noteOn(0.0, 55, 100), parameter(0.1, 0, 0.9f), parameter(0.15, 1, 1.0f), parameter(0.2, 2, 0.0f),
                   parameter(0.25, 3, 0.8f), parameter(0.3, 4, 0.3f), parameter(0.35, 8, 1.0f), parameter(0.4, 9, 0.0f),
                   parameter(0.45, 10, 1.0f), noteOn(0.5, 59, 100), parameter(0.55, 12, 0.1f), parameter(0.6, 13, 0.0f),
                   parameter(0.65, 14, 0.0f), parameter(0.7, 15, 1.0f), noteOff(0.8, 55), noteOff(0.8, 59),
                   parameter(0.9, 12, 1.0f), parameter(1.0, 11, 0.0f), parameter(1.1, 11, 0.5f)}});

  // Mapped controllers: the three default assignments.
  add({.name = "mapped_controllers",
       .actions = {controller(0.0, 46, 127), controller(0.0, 1, 100), noteOn(0.0, 60, 100), controller(0.2, 7, 40),
                   controller(0.3, 7, 127), controller(0.4, 1, 10), controller(0.5, 46, 0), controller(0.6, 7, 0),
                   noteOn(0.65, 62, 100), controller(0.7, 7, 90), noteOn(0.75, 64, 100)}});

  // Sample rates.
  const std::pair<const char*, float> rates[] = {
      {"rate_22050", 22050.0f}, {"rate_44100", 44100.0f}, {"rate_96000", 96000.0f}, {"rate_192000", 192000.0f}};
  // The block size stays 512 while the frame count follows the rate: 0.8 s is 17640 frames at
  // 22050 Hz and 153600 at 192000 Hz. The names point at literals, so they outlive the local
  // array.
  for (const auto& [name, rate] : rates)
    add({.name = name, .sampleRate = rate, .seconds = 0.8, .actions = chordWithPedal()});

  // Block sizes (the engine's output must not depend on them; the events cut the blocks).
  add({.name = "block_1", .blockSize = 1, .seconds = 0.3, .actions = {noteOn(0.0, 60, 100), noteOn(0.1, 67, 90)}});
  // Stops at 0.6 s, so the melody's releases at 0.7 s and 0.8 s are not reached in this case.
  add({.name = "block_7", .blockSize = 7, .seconds = 0.6, .actions = melody()});
  // Same performance and length as block_4096, so output that does not depend on the block size
  // gives both cases the same hash. chord_with_pedal runs 1.2 s and hashes differently.
  add({.name = "block_333", .blockSize = 333, .actions = chordWithPedal()});
  add({.name = "block_4096", .blockSize = 4096, .actions = chordWithPedal()});

  // One note, then a long silence: the idle instance.
  add({.name = "note_then_silence", .seconds = 4.0, .actions = {noteOn(0.0, 72, 100), noteOff(0.3, 72)}});
  return cases;
}

const std::vector<Case>& cases() {
  // Built on the first call and kept until the program ends, so references to a case stay valid.
  static const std::vector<Case> table = makeCases();
  return table;
}

// Acts at once and ignores atSeconds; the timing comes from play, which calls this between two
// process calls.
void apply(PianoEngine& engine, const Action& a) {
  switch (a.kind) {
    case Action::kMidi: {
      MidiMessage m;
      std::memcpy(m.data, a.midi, 3);
      engine.processEvents(&m, 1);
      break;
    }
    case Action::kParameter: engine.setParameter(a.index, a.value); break;
    case Action::kTuning: engine.requestTuning(a.index); break;
    case Action::kDynamics: engine.requestDynamics(a.index); break;
    case Action::kNoiseLevels: engine.requestNoiseLevels(a.index, static_cast<int>(a.value)); break;
    case Action::kTremoloMode: engine.requestTremoloMode(a.index); break;
  }
}

// Hashes the bit pattern, not the number, so 0.0 and -0.0 count as different. Bytes are taken by
// shifting, lowest first, which gives the same hash whatever the machine's byte order: 1.0f is
// 0x3F800000 and feeds 00, 00, 80, 3F.
struct Fnv1a {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void add(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int i = 0; i < 4; ++i) {
      value ^= (bits >> (8 * i)) & 0xFFu;
      value *= 0x100000001b3ull;
    }
  }
};

// Plays the case through a fresh engine; `deliver` receives every rendered block. With
// `idleSeconds`, the case is followed by all-notes-off, that much silence and then a note of
// one second.
template <class Deliver>
void play(const Case& c, Instrument instrument, bool silenceGate, Deliver&& deliver, double idleSeconds = 0.0) {
  auto engine = std::make_unique<PianoEngine>(instrument);
  engine->enableSilenceGate(silenceGate);
  float program[kNumParams];
  // Starts from the full default program and lays the case's values over it. The indices are not
  // checked and must be below kNumParams.
  std::copy(std::begin(kDefaultParameterValues), std::end(kDefaultParameterValues), program);
  for (const auto& [index, value] : c.program) program[index] = value;
  engine->resume(c.sampleRate, c.options, program);

  const long total = std::lround(c.seconds * c.sampleRate);
  // The same two buffers serve all blocks, so deliver must use or copy the samples before it
  // returns.
  std::vector<float> left(static_cast<std::size_t>(c.blockSize)), right(left.size());
  std::size_t next = 0;
  for (long at = 0; at < total;) {
    // Applies everything due by this frame, in list order, before the frame is rendered.
    // Afterwards the next action lies strictly ahead, which keeps the block below at least one
    // frame long. Actions at or past the end of the case are not applied.
    while (next < c.actions.size() && std::lround(c.actions[next].atSeconds * c.sampleRate) <= at)
      apply(*engine, c.actions[next++]);
    long frames = std::min<long>(c.blockSize, total - at);
    // Ends the block at the next action. With 4096-frame blocks the chord renders 480, 480 and 480
    // frames up to its last note-on, then three full blocks, then 672 frames up to the releases at
    // frame 14400.
    if (next < c.actions.size()) frames = std::min(frames, std::lround(c.actions[next].atSeconds * c.sampleRate) - at);
    engine->process(left.data(), right.data(), static_cast<int>(frames));
    // The gate is read after the block is rendered, so one flag stands for all its frames.
    deliver(left.data(), right.data(), frames, engine->silenceGateClosed());
    at += frames;
  }
  if (idleSeconds <= 0.0) return;
  const long idle = std::lround(idleSeconds * c.sampleRate);
  const long wakeEnd = idle + std::lround(c.sampleRate);
  apply(*engine, controller(0.0, 123, 0));  // every damped key let go, the pedal lifted
  for (long at = 0; at < wakeEnd;) {
    if (at == idle) apply(*engine, noteOn(0.0, 64, 100));
    // Cuts the last idle block exactly at idle, so the equality test above is met once and the
    // note is not missed. Eight seconds at 44100 Hz is 352800 frames: 689 blocks of 512, then one
    // of 32.
    const long frames = std::min<long>(c.blockSize, (at < idle ? idle : wakeEnd) - at);
    engine->process(left.data(), right.data(), static_cast<int>(frames));
    deliver(left.data(), right.data(), frames, engine->silenceGateClosed());
    at += frames;
  }
}

GoldenResult render(const Case& c, Instrument instrument) {
  Fnv1a hash;
  float peak = 0.0f;
  // Table hashes are taken with the silence gate on and without the idle tail.
  play(c, instrument, true, [&](const float* left, const float* right, long frames, bool) {
    for (long n = 0; n < frames; ++n) {
      hash.add(left[n]);
      hash.add(right[n]);
      peak = std::max({peak, std::fabs(left[n]), std::fabs(right[n])});
    }
  });
  return {c.name, hash.value, peak};
}

}  // namespace

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const Case& c : cases()) names.emplace_back(c.name);
  return names;
}

std::string tableFileName(Instrument instrument) {
  if (instrument == Instrument::classic) return "golden_renders.txt";
  return std::string("golden_renders_") + instrumentInfo(instrument).key + ".txt";
}

GoldenResult renderCase(const std::string& name, Instrument instrument) {
  for (const Case& c : cases())
    if (name == c.name) return render(c, instrument);
  // An unknown name gives hash 0 and no error, so a caller that compares only hashes must pass a
  // name from the table.
  return {};
}

CaseOutput renderCaseOutput(const std::string& name, bool silenceGate, double idleSeconds, Instrument instrument) {
  CaseOutput output;
  for (const Case& c : cases()) {
    // The search does not stop at the first match, so case names must be unique or the outputs
    // would be joined. An unknown name leaves the samples empty.
    if (name != c.name) continue;
    play(
        c, instrument, silenceGate,
        [&](const float* left, const float* right, long frames, bool gateClosed) {
          for (long n = 0; n < frames; ++n) {
            output.samples.push_back(left[n]);
            output.samples.push_back(right[n]);
          }
          output.gateClosedFrames += gateClosed ? frames : 0;
        },
        idleSeconds);
  }
  return output;
}

std::vector<CaseScript> caseScripts() {
  std::vector<CaseScript> scripts;
  for (const Case& c : cases()) {
    CaseScript script{c.name,    c.sampleRate, c.blockSize, std::lround(c.seconds * c.sampleRate),
                      c.options, c.program,    {}};
    for (const Action& a : c.actions) {
      ScriptStep step;
      // Must round as play does, or a host would act on another frame. Steps may lie past the
      // script's end: block_7 has 28800 frames and a release at 33600.
      step.frame = std::lround(a.atSeconds * c.sampleRate);
      // Fills the shared step and stores a copy, so two calls in a row give two steps on one
      // frame. The noise levels 1 and 5 at 0.6 s become WoodLevel 1, then PedalLevel 5, both at
      // frame 28800.
      auto optionStep = [&](OptionId id, int value) {
        step.kind = ScriptStep::kOption;
        step.index = static_cast<int>(id);
        step.value = static_cast<float>(value);
        script.steps.push_back(step);
      };
      switch (a.kind) {
        case Action::kMidi:
          std::memcpy(step.midi, a.midi, 3);
          script.steps.push_back(step);
          break;
        case Action::kParameter:
          step.kind = ScriptStep::kParameter;
          step.index = a.index;
          step.value = a.value;
          script.steps.push_back(step);
          break;
        case Action::kTuning: optionStep(OptionId::Tuning, a.index); break;
        case Action::kDynamics: optionStep(OptionId::Dynamics, a.index); break;
        case Action::kNoiseLevels:
          optionStep(OptionId::WoodLevel, a.index);
          optionStep(OptionId::PedalLevel, static_cast<int>(a.value));
          break;
        case Action::kTremoloMode: optionStep(OptionId::TremoloMode, a.index); break;
      }
    }
    scripts.push_back(std::move(script));
  }
  return scripts;
}

// Matches a table hash only when left comes before right in each frame, as render feeds them.
std::uint64_t hashInterleaved(const std::vector<float>& samples) {
  Fnv1a hash;
  for (float x : samples) hash.add(x);
  return hash.value;
}

std::vector<GoldenResult> renderAllCases(Instrument instrument) {
  std::vector<GoldenResult> results;
  for (const Case& c : cases()) results.push_back(render(c, instrument));
  return results;
}

std::string formatTable(const std::vector<GoldenResult>& results, Instrument instrument) {
  // Classic's heading stays as it always was.
  std::string text =
      instrument == Instrument::classic
          ? "# Golden whole-engine renders: case, FNV-1a hash of the output's float bits, peak.\n"
            "# Rewritten only on purpose: KV30_REWRITE_GOLDEN=1 ctest -R Golden (see golden_render_test.cpp).\n"
          : std::string("# Golden whole-engine renders of ") + instrumentInfo(instrument).displayName +
                ": case, FNV-1a hash of the output's float bits, peak.\n"
                "# Rewritten only on purpose, this table alone: KV30_REWRITE_GOLDEN=" +
                instrumentInfo(instrument).key + " ctest --preset linux -R Golden (see golden_render_test.cpp).\n";
  // A row that does not fit is cut, newline included. Apart from the name a row takes 27
  // characters while the peak is below 10, which leaves 132 for the name.
  char line[160];
  for (const GoldenResult& r : results) {
    // The peak is rounded to six decimals, so it does not read back exactly; the checks compare
    // names and hashes.
    std::snprintf(line, sizeof line, "%s %016llx %.6f\n", r.name.c_str(), static_cast<unsigned long long>(r.hash),
                  static_cast<double>(r.peak));
    text += line;
  }
  return text;
}

std::vector<GoldenResult> parseTable(const std::string& text) {
  std::vector<GoldenResult> results;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenResult r;
    std::string hex;
    // Fields are split at white space, so a case name must not contain any. A row without a hash
    // is dropped.
    if (!(fields >> r.name >> hex)) continue;
    // Throws when the second field does not start as a hexadecimal number.
    r.hash = std::stoull(hex, nullptr, 16);
    // A row without a peak is still kept, with peak 0.
    fields >> r.peak;
    results.push_back(r);
  }
  return results;
}

}  // namespace kv30::golden
