// The face the host sees: entry, property answers, lifecycle order and bad host input.
#include "plugin/vst2_effect.h"

#include "editor/plugin_editor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/parameter_units.h"
#include "plugin/entry.h"
#include "plugin/vendor_requests.h"
#include "support/temp_folder.h"
#include "vst/aeffeditor.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace kv30 {
namespace {

using vst::AEffect;
using vst::VstInt32;
using vst::VstIntPtr;

// Host callback that records each request's opcode and value; answers version 2400 (or the
// configured version) and 1 otherwise.
struct RecordingHost {
  // Static because the host callback is a plain function pointer with no user data to carry an
  // object. Every test in the program therefore shares one record.
  static inline std::vector<std::pair<VstInt32, VstIntPtr>> requests;
  // Runs parallel to `requests`: entry i says whether request i came with an effect. The callback
  // appends to both, so they must be cleared together.
  static inline std::vector<bool> effectGiven;
  // Zero makes the callback look like a host without a version, which pluginMain turns down. The
  // value stays until the next reset().
  static inline VstIntPtr version = 2400;

  static VstIntPtr VSTCALL callback(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr value, void*, float) {
    requests.emplace_back(opcode, value);
    effectGiven.push_back(effect != nullptr);
    return opcode == vst::audioMasterVersion ? version : 1;
  }
  // Call it before pluginMain: creation already sends the version query, so a later reset would
  // wipe that request from the record.
  static void reset() {
    requests.clear();
    effectGiven.clear();
    version = 2400;
  }
};

// Gives each test a fresh instance that is created but not resumed. Tests that need the engine
// send effMainsChanged with value 1 themselves.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingHost::reset();
    effect = pluginMain(RecordingHost::callback);
    ASSERT_NE(effect, nullptr);
  }
  void TearDown() override {
    // A failed assertion in SetUp still leads here, hence the null check. effClose frees the
    // instance, so `effect` must not be used afterwards.
    if (effect != nullptr) dispatch(vst::effClose);
  }
  VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  std::string text(VstInt32 opcode, VstInt32 index = 0) {
    char buffer[256];
    // A request that writes nothing comes back as 255 '#' characters, not as an empty text, and so
    // fails the comparisons and the length limit on the vendor name.
    std::memset(buffer, '#', sizeof(buffer));
    dispatch(opcode, index, 0, buffer);
    // Ends the text inside the buffer even if the answer came without a terminator, so building
    // the string cannot read past it.
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
  }
  CPlugin& plugin() { return *pluginOf(effect); }

  AEffect* effect = nullptr;
};

TEST_F(ShellTest, RecordShowsTheIdentity) {
  EXPECT_EQ(effect->magic, vst::kEffectMagic);
  // The editor flag is expected exactly when the instance has an editor, so the comparison of the
  // whole flag word holds with and without one.
  const VstInt32 editorFlag =
      vst::AudioEffect::fromAeffect(effect)->getEditor() != nullptr ? vst::effFlagsHasEditor : 0;
  EXPECT_EQ(effect->flags, editorFlag | vst::effFlagsCanReplacing | vst::effFlagsIsSynth);
  EXPECT_EQ(effect->numPrograms, 1);
  EXPECT_EQ(effect->numParams, 16);
  EXPECT_EQ(effect->numInputs, 0);
  EXPECT_EQ(effect->numOutputs, 2);
  EXPECT_EQ(effect->uniqueID, 0x514B5633);  // 'QKV3'
  EXPECT_EQ(effect->version, 1);
  EXPECT_EQ(effect->initialDelay, 0);
  // Goes with the flags above, which are compared as a whole and leave no room for a
  // double-precision bit: there must be no function to call either.
  EXPECT_EQ(effect->processDoubleReplacing, nullptr);
}

TEST_F(ShellTest, PropertyAnswers) {
  EXPECT_EQ(text(vst::effGetEffectName), "KV30");
  EXPECT_EQ(text(vst::effGetProductString), "KV30");
  const std::string vendor = text(vst::effGetVendorString);
  EXPECT_FALSE(vendor.empty());
  // 63 characters and the terminator fill a 64-byte field.
  EXPECT_LE(vendor.size(), 63u);
  const struct {
    VstInt32 opcode;
    VstIntPtr answer;
  } answers[] = {
      {vst::effGetVendorVersion, 1000},     {vst::effGetPlugCategory, vst::kPlugCategSynth},
      {vst::effGetNumMidiInputChannels, 1}, {vst::effGetNumMidiOutputChannels, 0},
      {vst::effGetVstVersion, 2400},        {vst::effGetTailSize, 0},
  };
  // These requests answer through the return value alone, so they are sent without a buffer.
  for (const auto& entry : answers) {
    EXPECT_EQ(dispatch(entry.opcode), entry.answer) << "opcode " << entry.opcode;
  }
}

TEST_F(ShellTest, CanDoComparesWholeTextCaseSensitively) {
  const struct {
    const char* query;
    VstIntPtr answer;
  } cases[] = {
      {"receiveVstEvents", 1},   {"receiveVstMidiEvent", 1}, {"receiveVstTimeInfo", 1},
      {"ReceiveVstEvents", -1},  {"receiveVstEvents ", -1},  {"receiveVstEvent", -1},
      {"sendVstMidiEvent", -1},  {"sendVstEvents", -1},      {"", -1},
      {"receiveVstEventsX", -1},
  };
  // The near misses cover both directions of a prefix comparison: "receiveVstEvent" is one letter
  // short of a known text, "receiveVstEventsX" one letter longer. A trailing space and a changed
  // capital must fail too.
  for (const auto& entry : cases) {
    EXPECT_EQ(dispatch(vst::effCanDo, 0, 0, const_cast<char*>(entry.query)), entry.answer) << '"' << entry.query << '"';
  }
  EXPECT_EQ(dispatch(vst::effCanDo, 0, 0, nullptr), -1);  // no text: not supported, never 0
}

TEST_F(ShellTest, PinProperties) {
  // A recognisable byte pattern instead of zeros, so that a field the plug-in sets to zero can be
  // told from one it never touched.
  const vst::VstPinProperties untouched = [] {
    vst::VstPinProperties pin;
    std::memset(&pin, 0x5A, sizeof(pin));
    return pin;
  }();
  for (VstInt32 index : {0, 1}) {
    vst::VstPinProperties pin = untouched;
    EXPECT_EQ(dispatch(vst::effGetOutputProperties, index, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "KV30");
    // Reads exactly four characters, so a missing terminator cannot carry the comparison beyond
    // the field; the terminator is then checked by itself.
    EXPECT_EQ(std::string(pin.shortLabel, 4), "KV30");
    EXPECT_EQ(pin.shortLabel[4], '\0');
    EXPECT_EQ(pin.flags, vst::kVstPinIsActive | vst::kVstPinIsStereo);
    EXPECT_EQ(pin.arrangementType, untouched.arrangementType);  // left as the host passed it
  }
  const struct {
    VstInt32 opcode;
    VstInt32 index;
  } refused[] = {{vst::effGetOutputProperties, 2},
                 {vst::effGetOutputProperties, -1},
                 {vst::effGetOutputProperties, 99},
                 {vst::effGetInputProperties, 0},
                 {vst::effGetInputProperties, 1}};
  // A refused request must answer 0 and also leave each byte of the host's structure alone. Inputs
  // are refused from index 0 on because the instrument has none.
  for (const auto& entry : refused) {
    vst::VstPinProperties pin = untouched;
    EXPECT_EQ(dispatch(entry.opcode, entry.index, 0, &pin), 0);
    EXPECT_EQ(std::memcmp(&pin, &untouched, sizeof(pin)), 0) << "index " << entry.index;
  }
}

TEST_F(ShellTest, ConstructionOnlyAsksTheVersion) {
  ASSERT_EQ(RecordingHost::requests.size(), 1u);
  EXPECT_EQ(RecordingHost::requests[0].first, vst::audioMasterVersion);
  EXPECT_FALSE(RecordingHost::effectGiven[0]);  // asked before any instance exists
  // Creation stops short of the engine; the first resume makes it ready.
  EXPECT_FALSE(plugin().isEngineReady());
}

TEST_F(ShellTest, ResumeAsksForMidiThenReadiesTheEngine) {
  // Drops the version query sent at creation, so that requests[0] below is the first thing resume
  // asks.
  RecordingHost::requests.clear();
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
  dispatch(vst::effSetBlockSize, 0, 64);
  // Rate and block size are only stored while suspended: neither readies the engine nor calls the
  // host. The resume below is the first to act on them.
  EXPECT_FALSE(plugin().isEngineReady());
  EXPECT_TRUE(RecordingHost::requests.empty());
  EXPECT_EQ(plugin().sampleRate(), 96000.0f);
  EXPECT_EQ(plugin().blockSize(), 64);

  dispatch(vst::effMainsChanged, 0, 1);
  EXPECT_TRUE(plugin().isEngineReady());
  ASSERT_FALSE(RecordingHost::requests.empty());
  // Only the first request is pinned, so resume may ask for more after it. The braces give the
  // pair the same element types as the recorded ones.
  EXPECT_EQ(RecordingHost::requests[0], std::make_pair(VstInt32{vst::audioMasterWantMidi}, VstIntPtr{1}));

  dispatch(vst::effMainsChanged, 0, 0);  // suspend keeps everything
  EXPECT_TRUE(plugin().isEngineReady());
  // A second resume on an engine that is already there must leave it ready as well.
  dispatch(vst::effMainsChanged, 0, 1);
  EXPECT_TRUE(plugin().isEngineReady());
}

TEST_F(ShellTest, SilenceForAnyFrameCountBeforeAndAfterResume) {
  // One sample more than the largest block, so that left[frames] is still a valid element when
  // frames is 4096.
  std::vector<float> left(4097), right(4097);
  float* outputs[] = {left.data(), right.data()};
  // The order matters: both passes use one instance, and the engine stays ready once resumed, so
  // the check for exact silence has to come first.
  for (bool resumed : {false, true}) {
    if (resumed) dispatch(vst::effMainsChanged, 0, 1);
    for (VstInt32 frames : {1, 7, 64, 4096}) {
      // A sample the plug-in skips stays NaN and fails either check, since NaN neither equals 0
      // nor is finite. Zero-filled buffers would hide it.
      std::fill(left.begin(), left.end(), std::numeric_limits<float>::quiet_NaN());
      std::fill(right.begin(), right.end(), std::numeric_limits<float>::quiet_NaN());
      effect->processReplacing(effect, nullptr, outputs, frames);
      // Silence before the first resume; afterwards every frame is overwritten with finite
      // samples (resume starts the pedal-release noise, so not necessarily zero).
      for (VstInt32 i = 0; i < frames; ++i) {
        if (!resumed) {
          ASSERT_EQ(left[i], 0.0f) << "frame " << i << " of " << frames;
          ASSERT_EQ(right[i], 0.0f) << "frame " << i << " of " << frames;
        } else {
          ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "frame " << i << " of " << frames;
        }
      }
      // With 7 frames, indices 0 to 6 are written and left[7] must still hold its NaN.
      EXPECT_TRUE(std::isnan(left[frames]));  // nothing written past the block
    }
  }
  // No frames, a negative count and no output array must all return without touching memory. There
  // is no result to compare; getting through the calls is the test.
  effect->processReplacing(effect, nullptr, outputs, 0);
  effect->processReplacing(effect, nullptr, outputs, -5);
  effect->processReplacing(effect, nullptr, nullptr, 16);
}

TEST_F(ShellTest, NullBufferForTextQueriesIsHarmless) {
  // Each of these requests normally works through the pointer. Without one it has to answer 0,
  // including effEditOpen, which gets no parent window here.
  for (VstInt32 opcode : {vst::effGetProgramName, vst::effSetProgramName, vst::effGetParamLabel,
                          vst::effGetParamDisplay, vst::effGetParamName, vst::effGetEffectName, vst::effGetVendorString,
                          vst::effGetProductString, vst::effGetProgramNameIndexed, vst::effGetInputProperties,
                          vst::effGetOutputProperties, vst::effProcessEvents, vst::effEditGetRect, vst::effEditOpen}) {
    EXPECT_EQ(dispatch(opcode, 0, 0, nullptr), 0) << "opcode " << opcode;
  }
}

TEST_F(ShellTest, UnknownRequestsAnswerZero) {
  char buffer[256] = {};
  // Besides the gaps between known opcodes, the list holds a negative one and two far beyond them,
  // for a lookup that trusts its index. Index, value, buffer and float are all non-trivial, so the
  // zero does not come from empty arguments.
  for (VstInt32 opcode :
       {-7, 9,  16, 17, 18, 20, 21, 22, 23, 24, 27, 28, 30, 31, 32, 36, 37, 38, 39, 40, 41, 42, 43,  44,
        46, 50, 53, 54, 55, 56, 57, 59, 60, 62, 63, 64, 65, 66, 69, 70, 73, 74, 75, 76, 77, 80, 500, INT_MAX}) {
    EXPECT_EQ(dispatch(opcode, 1, 1, buffer, 1.0f), 0) << "opcode " << opcode;
  }
}

TEST(Entry, HostsWithoutVersionGetNoPlugin) {
  RecordingHost::reset();
  RecordingHost::version = 0;
  EXPECT_EQ(pluginMain(RecordingHost::callback), nullptr);
  EXPECT_EQ(RecordingHost::requests.size(), 1u);  // the version query and nothing else
  // Must be turned down before the version query, as there is no function to send it through.
  EXPECT_EQ(pluginMain(nullptr), nullptr);
}

// The editor is created last and released first; the instance clears its reference so the
// base class does not release it a second time.
class CountingEditor : public vst::AEffEditor {
 public:
  // The tests create it with a bare `new` and keep no pointer: the base constructor attaches it to
  // the effect, which then owns it and deletes it on effClose.
  CountingEditor(vst::AudioEffect* effect, int& destroyed) : AEffEditor(effect), destroyed_(destroyed) {}
  ~CountingEditor() override { ++destroyed_; }

 private:
  // Refers to a local variable of the test, so the effect has to be closed before that test
  // returns.
  int& destroyed_;
};

TEST(Lifecycle, NeverResumedInstanceClosesCleanly) {
  RecordingHost::reset();
  AEffect* effect = pluginMain(RecordingHost::callback);
  ASSERT_NE(effect, nullptr);
  vst::AudioEffect* record = vst::AudioEffect::fromAeffect(effect);
  int destroyed = 0;
  // Deleted first because the new editor takes its place in the effect and nothing else would
  // release the old one. With no editor this deletes null, which does nothing.
  delete record->getEditor();  // stands in for the instance's own editor record
  new CountingEditor(record, destroyed);
  EXPECT_EQ(effect->flags & vst::effFlagsHasEditor, vst::effFlagsHasEditor);
  EXPECT_FALSE(pluginOf(effect)->isEngineReady());
  // Frees the instance: `effect` and `record` both dangle from here on. Only `destroyed` and the
  // host's record may still be read.
  EXPECT_EQ(effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f), 1);
  // 0 would mean the editor leaked, 2 that both the instance and its base class released it.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(RecordingHost::requests.size(), 1u);  // the host heard nothing but the version query
}

// The same editor check once the engine exists, through resume, suspend and close. Requests are
// not counted here, because resume sends some of its own.
TEST(Lifecycle, ResumedInstanceClosesCleanly) {
  RecordingHost::reset();
  AEffect* effect = pluginMain(RecordingHost::callback);
  ASSERT_NE(effect, nullptr);
  int destroyed = 0;
  delete vst::AudioEffect::fromAeffect(effect)->getEditor();
  new CountingEditor(vst::AudioEffect::fromAeffect(effect), destroyed);
  effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  effect->dispatcher(effect, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(destroyed, 1);
}

TEST(Lifecycle, InstancesAreIndependent) {
  RecordingHost::reset();
  AEffect* first = pluginMain(RecordingHost::callback);
  AEffect* second = pluginMain(RecordingHost::callback);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  first->dispatcher(first, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  // Readiness belongs to the instance: resuming the first must not show in the second. The second
  // is also closed last, so it has to outlive the first.
  EXPECT_FALSE(pluginOf(second)->isEngineReady());
  first->dispatcher(first, vst::effClose, 0, 0, nullptr, 0.0f);
  second->dispatcher(second, vst::effClose, 0, 0, nullptr, 0.0f);
}

// Each instrument is a plug-in of its own to the host: its own identity, names and default
// program, but the same sixteen parameters with the same names and defaults, so a program saved
// from one loads in the other. Classic's identity is what every existing host project holds.
TEST(Instruments, EachHasItsOwnIdentityAndTheSameParameters) {
  // `instrument` is what the audio engine must report, `editorShows` what the plug-in's own
  // getInstrument() must report; the two are checked separately below.
  const struct {
    Instrument instrument;
    VstInt32 uniqueId;
    const char* name;
    const char* shortName;
    const char* program;
    Instrument editorShows;
  } expected[] = {
      {Instrument::classic, 0x514B5633, "KV30", "KV30", "Korvel KV-30", Instrument::classic},  // 'QKV3'
      {Instrument::refined, 0x514B5652, "KV30 Refined", "KV30 R", "Korvel KV-30 Refined",
       Instrument::refined},  // 'QKVR'
  };
  // Filled by the Classic row and compared by the Refined row, so Classic has to stay first in the
  // table.
  std::vector<std::string> classicParameters;
  for (const auto& row : expected) {
    SCOPED_TRACE(instrumentInfo(row.instrument).key);
    RecordingHost::reset();
    AEffect* effect = pluginMain(RecordingHost::callback, row.instrument);
    ASSERT_NE(effect, nullptr);
    auto text = [&](VstInt32 opcode, VstInt32 index = 0) {
      char buffer[256] = {};
      effect->dispatcher(effect, opcode, index, 0, buffer, 0.0f);
      return std::string(buffer);
    };
    auto* plugin = pluginOf(effect);
    EXPECT_EQ(effect->uniqueID, row.uniqueId);
    EXPECT_EQ(text(vst::effGetEffectName), row.name);
    EXPECT_EQ(text(vst::effGetProductString), row.name);
    EXPECT_EQ(text(vst::effGetProgramName), row.program);
    vst::VstPinProperties pin{};
    EXPECT_EQ(effect->dispatcher(effect, vst::effGetOutputProperties, 0, 0, &pin, 0.0f), 1);
    EXPECT_STREQ(pin.label, row.name);
    EXPECT_STREQ(pin.shortLabel, row.shortName);
    EXPECT_EQ(plugin->getInstrument(), row.editorShows);
    EXPECT_EQ(plugin->audioEngine().instrument(), row.instrument);
    EXPECT_EQ(effect->numParams, kNumParams);
    EXPECT_EQ(effect->numPrograms, 1);
    // The editor bit is masked out, so the comparison does not depend on whether an editor was
    // created.
    EXPECT_EQ(effect->flags & ~vst::effFlagsHasEditor, vst::effFlagsCanReplacing | vst::effFlagsIsSynth);
    // The same names; Classic displays "%f" of the value, Refined the value in its unit.
    std::vector<std::string> parameters;
    for (VstInt32 i = 0; i < effect->numParams; ++i) {
      parameters.push_back(text(vst::effGetParamName, i));
      char shown[32];
      // No parameter has been set and the instance has not been resumed, so the display must show
      // the defaults. The final `false` asks for the number alone; the unit reaches the host as
      // the label.
      if (row.instrument == Instrument::classic)
        std::snprintf(shown, sizeof shown, "%f", static_cast<double>(parameterInfo(i).defaultValue));
      else
        parameterValueText(i, parameterInfo(i).defaultValue, shown, sizeof shown, false);
      EXPECT_EQ(text(vst::effGetParamDisplay, i), shown) << i;
    }
    if (row.instrument == Instrument::classic)
      classicParameters = parameters;
    else
      EXPECT_EQ(parameters, classicParameters);
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  }
  // Hosts tell plug-ins apart by this number, so two equal entries in the table would pass the
  // loop and still be wrong.
  EXPECT_NE(expected[0].uniqueId, expected[1].uniqueId);
}

// A program is the sixteen values: what one instrument holds, set into the other, reads back
// the same. Classic displays it as "%f" with no label (0.050000), Refined in its unit with the
// unit as the label (-20.0, dB).
TEST(Instruments, ProgramOfOneLoadsInTheOther) {
  RecordingHost::reset();
  AEffect* classic = pluginMain(RecordingHost::callback, Instrument::classic);
  AEffect* refined = pluginMain(RecordingHost::callback, Instrument::refined);
  ASSERT_NE(classic, nullptr);
  ASSERT_NE(refined, nullptr);
  // Both are resumed before any value is set, because a parameter sent before the first resume is
  // dropped.
  for (AEffect* effect : {classic, refined}) effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  // Spreads the values from 0.05 for parameter 0 to 0.95 for parameter 15: all inside 0..1 and all
  // different, so a swapped index shows up.
  for (VstInt32 i = 0; i < kNumParams; ++i) classic->setParameter(classic, i, 0.05f + 0.06f * static_cast<float>(i));
  for (VstInt32 i = 0; i < kNumParams; ++i) refined->setParameter(refined, i, classic->getParameter(classic, i));
  for (VstInt32 i = 0; i < kNumParams; ++i) {
    // Exact equality, not a tolerance: the value must pass through the second instrument without
    // being rounded to its unit.
    EXPECT_EQ(refined->getParameter(refined, i), classic->getParameter(classic, i)) << i;
    char shownClassic[64] = {}, shownRefined[64] = {}, labelClassic[64] = {}, labelRefined[64] = {};
    classic->dispatcher(classic, vst::effGetParamDisplay, i, 0, shownClassic, 0.0f);
    refined->dispatcher(refined, vst::effGetParamDisplay, i, 0, shownRefined, 0.0f);
    classic->dispatcher(classic, vst::effGetParamLabel, i, 0, labelClassic, 0.0f);
    refined->dispatcher(refined, vst::effGetParamLabel, i, 0, labelRefined, 0.0f);
    char expectedClassic[16], expectedRefined[16];
    std::snprintf(expectedClassic, sizeof expectedClassic, "%f",
                  static_cast<double>(classic->getParameter(classic, i)));
    parameterValueText(i, classic->getParameter(classic, i), expectedRefined, sizeof expectedRefined, false);
    EXPECT_STREQ(shownClassic, expectedClassic) << i;
    EXPECT_STREQ(shownRefined, expectedRefined) << i;
    EXPECT_STREQ(labelClassic, "") << i;
    EXPECT_STREQ(labelRefined, parameterUnit(i).unit) << i;
  }
  for (AEffect* effect : {classic, refined}) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
}

// A temperament chosen in Refined's editor is designed on the editor's thread: the audio block
// that carries it out takes the staged keyboard instead of designing the strings itself.
TEST(Instruments, RefinedDesignsATuningChosenInTheEditorOffTheAudioThread) {
  RecordingHost::reset();
  const kv30::test::TempFolder folder;  // the options file the chosen tuning is saved in goes with it
  // Set before the instance is created and cleared only after it is closed, so neither this
  // instance nor a later test touches another options file. The folder outlives both steps.
  CPlugin::overrideOptionsFilePath(folder.file("KV30.dat"));
  AEffect* effect = pluginMain(RecordingHost::callback, Instrument::refined);
  ASSERT_NE(effect, nullptr);
  effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  auto* plugin = pluginOf(effect);
  std::vector<float> left(64), right(64);
  float* outputs[] = {left.data(), right.data()};
  // Stands for the editor's thread, and the processReplacing call below for the audio thread. The
  // change is carried out only in that block, so the flag says nothing before it.
  plugin->setOption(OptionId::Tuning, 9);
  effect->processReplacing(effect, nullptr, outputs, 64);
  EXPECT_TRUE(plugin->audioEngine().refinedVoices().lastTuningWasStaged());
  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  CPlugin::overrideOptionsFilePath("");
}

// A Scala tuning stays in the options file after its 21 lines (Tuning there the nearest
// built-in type), plays again in the next instance, goes when a built-in tuning is chosen, and a
// damaged one falls back to the default tuning with the reason.
TEST(ScaleTunings, KeptInTheOptionsFileAndReadByTheNextInstance) {
  for (const Instrument instrument : {Instrument::classic, Instrument::refined}) {
    SCOPED_TRACE(instrumentInfo(instrument).key);
    RecordingHost::reset();
    // The process number keeps test programs running side by side off each other's file. Both
    // instruments use the same path in turn, so it is removed before and after each round.
    const std::string path = ::testing::TempDir() + "kv30-scale-" + std::to_string(::getpid()) + ".dat";
    std::remove(path.c_str());
    CPlugin::overrideOptionsFilePath(path);
    // A comment, a description, the number of notes and one note of 101 cents. That single note is
    // also the repeating interval, so each key lies 101 cents above the one below.
    const std::string scale = "! stretched semitones\nsemitones of 101 cents\n1\n101.0\n";
    // An empty map over keys 0 to 127 that sets key 69 to 442 Hz; the scale steps follow key by
    // key from there.
    const std::string mapping = "0\n0\n127\n69\n69\n442.0\n0\n";
    // Creates and resumes an instance on whatever the options file holds at that moment. The
    // caller has to close it.
    auto open = [&] {
      AEffect* effect = pluginMain(RecordingHost::callback, instrument);
      effect->dispatcher(effect, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
      effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
      return effect;
    };
    AEffect* effect = open();
    auto* plugin = pluginOf(effect);
    std::string error;
    EXPECT_FALSE(plugin->setScaleTuning("x\ny\n", "", error));
    EXPECT_EQ(error, "scale: line 2: 'y' is no number of notes");
    const char* texts[2] = {scale.c_str(), mapping.c_str()};
    ASSERT_EQ(effect->dispatcher(effect, vst::effVendorSpecific, kVendorScaleTuning, 1, texts, 0.0f), 1);
    EXPECT_EQ(plugin->getOption(OptionId::Tuning), 5) << "stretched semitones about 442 Hz: stretch tuning at 441 Hz";
    std::vector<float> left(64), right(64);
    float* outputs[] = {left.data(), right.data()};
    // A tuning sent to a running instance reaches the engine with the next block, so one is
    // rendered before the frequencies are read.
    effect->processReplacing(effect, nullptr, outputs, 64);
    // Captures `plugin` by reference: after each reassignment below it reads the instance opened
    // last.
    const auto frequency = [&](int key) { return plugin->audioEngine().tuning().frequency[key]; };
    EXPECT_FLOAT_EQ(frequency(69), 442.0f);
    // About 468.55 Hz. A plain 100-cent semitone would give about 468.28 Hz, far enough away for
    // this comparison to fail.
    EXPECT_FLOAT_EQ(frequency(70), static_cast<float>(442.0 * std::exp2(101.0 / 1200.0)));
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);

    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char text[4096] = {};
    // At most 4095 bytes are read, so the count is always a valid index for the terminator that
    // strstr needs.
    text[std::fread(text, 1, sizeof text - 1, file)] = '\0';
    std::fclose(file);
    // One search text across several lines also fixes the order: the scale has to follow directly
    // on TremoloMode, the last of the 21 lines.
    EXPECT_NE(std::strstr(
                  text, "Tuning=5\nDynamics=2\nWoodLevel=3\nPedalLevel=3\nTremoloMode=1\nScale=! stretched semitones"),
              nullptr)
        << text;
    // Each line of the mapping is stored as a line of its own with the key in front; this is the
    // sixth.
    EXPECT_NE(std::strstr(text, "KeyboardMap=442.0\n"), nullptr) << text;

    effect = open();
    plugin = pluginOf(effect);
    EXPECT_EQ(plugin->scaleTuningText(), scale);
    EXPECT_TRUE(plugin->audioEngine().keyTuned());
    // No block has been rendered in this instance: a tuning read from the file is already in place
    // when resume returns.
    EXPECT_FLOAT_EQ(frequency(70), static_cast<float>(442.0 * std::exp2(101.0 / 1200.0)));
    // Choosing a built-in type must discard the Scala text as well as the key frequencies, or the
    // next save would bring the scale back.
    plugin->setOption(OptionId::Tuning, 11);
    effect->processReplacing(effect, nullptr, outputs, 64);
    EXPECT_FALSE(plugin->audioEngine().keyTuned());
    EXPECT_EQ(plugin->scaleTuningText(), "");
    EXPECT_FLOAT_EQ(frequency(69), 440.0f);
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);

    file = std::fopen(path.c_str(), "wb");
    const std::string damaged =
        "Piano Volume=7\n" + std::string(15, '\n') + "Tuning=13\n\n\n\n\nScale=bad\nScale=many\n";
    std::fwrite(damaged.data(), 1, damaged.size(), file);
    std::fclose(file);
    effect = open();
    plugin = pluginOf(effect);
    EXPECT_EQ(plugin->getOption(OptionId::Tuning), kDefaultTuningType);
    EXPECT_FALSE(plugin->audioEngine().keyTuned());
    EXPECT_NE(plugin->tuningProblem().find("scale: line 2: 'many' is no number of notes"), std::string::npos)
        << plugin->tuningProblem();
    // Opened by a vendor request, which needs no parent window from the host. The view is fetched
    // only after an idle call and is used only until effEditClose.
    ASSERT_EQ(effect->dispatcher(effect, vst::effVendorSpecific, kVendorEditorOpenOffscreen, 0, nullptr, 0.0f), 1);
    effect->dispatcher(effect, vst::effEditIdle, 0, 0, nullptr, 0.0f);
    auto* editor = plugin->editorView();
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(std::string(editor->hintLabelView()->getText()).find("the default tuning plays"), std::string::npos)
        << "the editor says so on its hint line";
    effect->dispatcher(effect, vst::effEditClose, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    std::remove(path.c_str());
    CPlugin::overrideOptionsFilePath("");
  }
}

#if !defined(_WIN32)
TEST(ModulePath, IsTheFileThisCodeWasLoadedFrom) {
  // Linked into the test program, the module is the program itself.
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it. On failure it returns -1, which
  // the assertion stops before it is used as an index.
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  EXPECT_EQ(modulePath(), std::string(self));
}
#endif

}  // namespace
}  // namespace kv30
