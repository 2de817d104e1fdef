// CPlugin's parameters, program, global options and MIDI learn, driven through the AEffect
// record as a host does and through PluginEditorInterface as the editor does.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vendor_requests.h"
#include "plugin/vst2_effect.h"
#include "support/temp_folder.h"

namespace kv30 {
namespace {

namespace fs = std::filesystem;
using vst::VstInt32;
using vst::VstIntPtr;

// Stands in for the host. It answers the version request with kVstVersion and every other opcode
// with 0.
VstIntPtr VSTCALL hostCallback(vst::AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

using test::readWholeFile;

// One instance whose options file lives in a folder of its own.
class PluginTest : public ::testing::Test {
 protected:
  // The path has to be in place before open(), because the options are already loaded when an
  // instance has been created.
  void SetUp() override { CPlugin::overrideOptionsFilePath(optionsPath().string()); }
  void TearDown() override {
    // Closing can write the options file, so it has to happen while the override still points into
    // the test's own folder.
    close();
    CPlugin::overrideOptionsFilePath("");
  }

  fs::path optionsPath() const { return folder_ / "KV30.dat"; }
  void writeOptions(const std::string& text) { test::writeWholeFile(optionsPath(), text); }

  // Replaces effect_ without closing the old instance, so a second open() needs a close() first.
  // The returned reference is good until then.
  CPlugin& open() {
    effect_ = createEffectInstance(hostCallback)->getAeffect();
    return plugin();
  }
  // Clearing effect_ makes a second call harmless: tests close early to inspect the written file,
  // and TearDown closes again.
  void close() {
    if (effect_ != nullptr) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    effect_ = nullptr;
  }
  CPlugin& plugin() { return *pluginOf(effect_); }
  VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }
  // Sets the sample rate first and then switches processing on (value 1), so the engine starts at
  // the requested rate.
  void resume(float rate = 48000.0f) {
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(vst::effMainsChanged, 0, 1);
  }
  void setParameter(VstInt32 index, float value) { effect_->setParameter(effect_, index, value); }
  float getParameter(VstInt32 index) { return effect_->getParameter(effect_, index); }
  std::string text(VstInt32 opcode, VstInt32 index = 0) {
    char buffer[128];
    // The '#' fill means an empty result proves the plug-in wrote a terminator itself, rather than
    // leaving the buffer untouched.
    std::memset(buffer, '#', sizeof buffer);
    dispatch(opcode, index, 0, buffer);
    return buffer;
  }
  // One block of audio, which is where the engine takes over values handed to it.
  void renderBlock(int frames = 16) {
    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    float* outputs[] = {left.data(), right.data()};
    effect_->processReplacing(effect_, nullptr, outputs, frames);
  }
  // One block whose messages all act at its first frame: the list, then the block's audio
  // (events act while the block is rendered).
  void sendMidi(std::initializer_list<std::array<int, 3>> messages) {
    // Sized once up front, so the addresses stored in the slots stay valid; events and list both
    // live until the block has been rendered.
    std::vector<vst::VstMidiEvent> events(messages.size());
    std::vector<char> list(sizeof(vst::VstEvents) + messages.size() * sizeof(vst::VstEvent*));
    auto* header = reinterpret_cast<vst::VstEvents*>(list.data());
    header->numEvents = static_cast<VstInt32>(messages.size());
    // The list's pointer array runs past the two slots the header declares.
    auto** slots = reinterpret_cast<vst::VstEvent**>(list.data() + offsetof(vst::VstEvents, events));
    std::size_t i = 0;
    for (const auto& m : messages) {
      // Clearing the whole record also zeroes the frame offset, which places the message at the
      // first frame of the block.
      events[i] = {};
      events[i].type = vst::kVstMidiType;
      events[i].byteSize = sizeof(vst::VstMidiEvent);
      // Status bytes such as 0xB0 exceed a signed char's range; the cast keeps the same eight
      // bits.
      for (int b = 0; b < 3; ++b) events[i].midiData[b] = static_cast<char>(m[static_cast<std::size_t>(b)]);
      slots[i] = reinterpret_cast<vst::VstEvent*>(&events[i]);
      ++i;
    }
    dispatch(vst::effProcessEvents, 0, 0, header);
    renderBlock();
  }

  test::TempFolder temp_;
  // Must stay below temp_: members are initialised in declaration order, and this reference binds
  // to temp_'s path.
  const fs::path& folder_ = temp_.path();
  // Null while no instance is open; close() relies on that, and the other helpers need it to be
  // set.
  vst::AEffect* effect_ = nullptr;
};

struct ParameterRow {
  const char* name;
  float defaultValue;
  const char* display;
  // The default MIDI controller number; 0 stands for none assigned.
  int controller;
};

// Index order: names, defaults, their "%f" display and the default MIDI controllers.
const ParameterRow kParameters[kNumParams] = {
    {"Piano Volume", 0.5f, "0.500000", 7},         {"Piano EQ Bass", 0.5f, "0.500000", 0},
    {"Piano EQ Middle", 0.5f, "0.500000", 0},      {"Piano EQ Treble", 0.5f, "0.500000", 0},
    {"Piano EQ Brilliance", 0.0f, "0.000000", 0},  {"Tremolo OnOff", 0.0f, "0.000000", 46},
    {"Tremolo Depth", 0.5f, "0.500000", 1},        {"Tremolo Speed", 0.5f, "0.500000", 0},
    {"Model Decay", 0.5f, "0.500000", 0},          {"Model Release", 0.5f, "0.500000", 0},
    {"Model Resonances", 0.5f, "0.500000", 0},     {"Reverb Level", 0.3f, "0.300000", 0},
    {"Reverb Room Size", 0.5f, "0.500000", 0},     {"Reverb Decay", 0.5f, "0.500000", 0},
    {"Reverb Stereo Spread", 0.5f, "0.500000", 0}, {"Reverb Tone", 0.5f, "0.500000", 0},
};

TEST_F(PluginTest, TheParameterTableAsTheHostSeesIt) {
  open();
  for (VstInt32 i = 0; i < kNumParams; ++i) {
    const ParameterRow& row = kParameters[i];
    EXPECT_EQ(text(vst::effGetParamName, i), row.name) << i;
    EXPECT_EQ(text(vst::effGetParamLabel, i), "") << i;
    EXPECT_EQ(text(vst::effGetParamDisplay, i), row.display) << i;
    EXPECT_EQ(getParameter(i), row.defaultValue) << i;
    EXPECT_EQ(plugin().getLearnedController(i), row.controller) << i;
  }
  // The valid indexes are 0 to 15, so -1 and 16 are the nearest misses on either side. Text
  // requests must still write an empty string for them.
  for (VstInt32 outside : {-1, 16, 1000}) {
    EXPECT_EQ(getParameter(outside), 0.0f);
    EXPECT_EQ(text(vst::effGetParamName, outside), "");
    EXPECT_EQ(text(vst::effGetParamLabel, outside), "");
    EXPECT_EQ(text(vst::effGetParamDisplay, outside), "");
  }
}

TEST_F(PluginTest, RequestsBeforeTheFirstResumeAreDropped) {
  open();
  setParameter(kReverbLevel, 0.9f);
  dispatch(vst::effSetProgram, 0, 0);
  EXPECT_EQ(getParameter(kReverbLevel), 0.3f);
  resume();
  // Checked again after resume to show that the 0.9 was dropped, not queued until processing
  // started.
  EXPECT_EQ(getParameter(kReverbLevel), 0.3f);
  EXPECT_FLOAT_EQ(plugin().audioEngine().values().reverbLevel, 0.3f * 0.012f) << "the default is what resume applies";
}

struct ValueCase {
  float sent;
  float stored;  // what getParameter answers afterwards
};

TEST_F(PluginTest, ReceivedValuesAreClampedAndNaNIsIgnored) {
  open();
  resume();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Row order matters: a NaN row expects whatever the row before it stored. After -0.5 is clamped
  // to 0, NaN leaves 0; after infinity is clamped to 1, NaN leaves 1.
  const ValueCase cases[] = {{0.25f, 0.25f}, {1.5f, 1.0f}, {-0.5f, 0.0f}, {nan, 0.0f},
                             {inf, 1.0f},    {nan, 1.0f},  {-inf, 0.0f},  {0.75f, 0.75f}};
  for (const ValueCase& c : cases) {
    setParameter(kEqBass, c.sent);
    EXPECT_EQ(getParameter(kEqBass), c.stored) << c.sent;
    renderBlock();
    // The engine must follow the stored value, not the sent one: 1.5 is stored as 1 and gives a
    // gain of 1.2, and 0.75 gives 0.9.
    EXPECT_FLOAT_EQ(plugin().audioEngine().values().bassGain, c.stored * 1.2f) << c.sent;
  }
  // Writes just outside the range must be ignored without disturbing anything.
  setParameter(16, 0.5f);
  setParameter(-1, 0.5f);
  EXPECT_EQ(getParameter(16), 0.0f);
}

struct ConversionCase {
  int index;
  float value;
  // A pointer to member, so each row can name the engine field that its parameter drives.
  float EngineValues::*field;
  float expected;
};

TEST_F(PluginTest, HostValuesReachTheEngineAtTheNextBlock) {
  open();
  resume(44100.0f);
  // Tremolo speed needs three points because its curve is not linear: halfway between 0.8 and 10
  // would be 5.4, but 0.5 gives 3.1. The release step depends on the sample rate, hence the resume
  // at 44100: 0.00015 times 48000/44100 is about 0.000163.
  const ConversionCase cases[] = {
      {kPianoVolume, 1.0f, &EngineValues::volumeGain, 0.2f},
      {kTremoloSpeed, 0.0f, &EngineValues::tremoloRate, 0.8f},
      {kTremoloSpeed, 0.5f, &EngineValues::tremoloRate, 3.1f},
      {kTremoloSpeed, 1.0f, &EngineValues::tremoloRate, 10.0f},
      {kModelRelease, 0.1f, &EngineValues::releaseStep, 1.0f * (48000.0f / 44100.0f) * 0.00015f},
      {kReverbStereoSpread, 1.0f, &EngineValues::widthSide, 2.0f / 3.0f},
      {kReverbStereoSpread, 0.0f, &EngineValues::widthMid, 1.0f},
      {kReverbTone, 1.0f, &EngineValues::reverbTone, 0.05f},
  };
  for (const ConversionCase& c : cases) {
    setParameter(c.index, c.value);
    renderBlock();
    EXPECT_NEAR(plugin().audioEngine().values().*c.field, c.expected, 1e-6f)
        << "parameter " << c.index << " = " << c.value;
  }
}

TEST_F(PluginTest, ProgramRules) {
  open();
  EXPECT_EQ(text(vst::effGetProgramName), "Korvel KV-30");
  resume();
  // 0.8 differs from the default 0.5, so the checks below can tell a kept value from one reset by
  // a program change.
  setParameter(kReverbDecay, 0.8f);
  dispatch(vst::effSetProgram, 0, 1);  // no second program
  EXPECT_EQ(dispatch(vst::effGetProgram), 0);
  EXPECT_EQ(getParameter(kReverbDecay), 0.8f);
  dispatch(vst::effSetProgram, 0, 0);  // re-applies the stored values
  EXPECT_EQ(getParameter(kReverbDecay), 0.8f);

  char name[vst::kVstMaxProgNameLen];
  EXPECT_EQ(dispatch(vst::effGetProgramNameIndexed, 0, 0, name), 1);
  EXPECT_STREQ(name, "Korvel KV-30");
  EXPECT_EQ(dispatch(vst::effGetProgramNameIndexed, 1, 0, name), 0);

  // Only the exact name "Init" reads back with a number added; a trailing space or a lower-case
  // letter leaves the name as given. The field holds 23 characters and a terminator, so a
  // 23-character name survives whole and the long one is cut after "than".
  const struct {
    const char* given;
    const char* read;
  } names[] = {
      {"Init", "Init 1"},
      {"Init ", "Init "},
      {"init", "init"},
      {"", ""},
      {"Exactly twenty-three ch", "Exactly twenty-three ch"},
      {"A name much longer than the twenty-four bytes of the field", "A name much longer than"},
  };
  for (const auto& n : names) {
    std::string given = n.given;
    dispatch(vst::effSetProgramName, 0, 0, given.data());
    // Larger than the 24 bytes a host provides, so that byte 24, the first one past them, can show
    // an overrun.
    char read[64];
    std::memset(read, '#', sizeof read);
    dispatch(vst::effGetProgramName, 0, 0, read);
    EXPECT_STREQ(read, n.read);
    EXPECT_EQ(read[vst::kVstMaxProgNameLen], '#') << "nothing written past the host's 24 bytes";
  }
}

TEST_F(PluginTest, MappedControllersUpdateTheProgramAndLearnCaptures) {
  open();
  resume();
  // The second message arrives on another MIDI channel (0xB3), which shows that mapping is not
  // tied to the first. Values are divided by 127, so 64 becomes about 0.504.
  sendMidi({{0xB0, 7, 127}, {0xB3, 1, 64}});
  EXPECT_FLOAT_EQ(getParameter(kPianoVolume), 127 * 0.0078740157f);
  EXPECT_FLOAT_EQ(getParameter(kTremoloDepth), 0.50393701f);

  plugin().armLearn(kModelRelease);
  EXPECT_TRUE(plugin().isLearnArmed());
  sendMidi({{0xB0, 64, 127}, {0xB0, 121, 0}});  // pedal and reset: never captured
  EXPECT_TRUE(plugin().isLearnArmed());
  // Controller 20 has no default assignment, so it can change the release only through the learn
  // that is still armed.
  sendMidi({{0xB0, 20, 32}});
  EXPECT_FALSE(plugin().isLearnArmed());
  EXPECT_EQ(plugin().getLearnedController(kModelRelease), 20);
  EXPECT_FLOAT_EQ(getParameter(kModelRelease), 32 * 0.0078740157f) << "the capturing message also sets it";

  plugin().armLearn(kReverbTone);
  plugin().cancelLearn();
  sendMidi({{0xB0, 21, 1}});
  EXPECT_EQ(plugin().getLearnedController(kReverbTone), 0);
  plugin().armLearn(16);  // not a parameter: nothing armed
  EXPECT_FALSE(plugin().isLearnArmed());
  plugin().clearLearnedController(kPianoVolume);
  // With its mapping cleared, controller 7 at 0 must leave the volume where 127 put it.
  sendMidi({{0xB0, 7, 0}});
  EXPECT_FLOAT_EQ(getParameter(kPianoVolume), 127 * 0.0078740157f);
}

// One line for each parameter in index order with its controller number, then the five global
// options. Tests compare the file as a whole, so line order and the final newline count too.
const std::string kDefaultFile =
    "Piano Volume=7\nPiano EQ Bass=0\nPiano EQ Middle=0\nPiano EQ Treble=0\nPiano EQ Brilliance=0\n"
    "Tremolo OnOff=46\nTremolo Depth=1\nTremolo Speed=0\nModel Decay=0\nModel Release=0\n"
    "Model Resonances=0\nReverb Level=0\nReverb Room Size=0\nReverb Decay=0\nReverb Stereo Spread=0\n"
    "Reverb Tone=0\nTuning=4\nDynamics=2\nWoodLevel=3\nPedalLevel=3\nTremoloMode=1\n";

TEST_F(PluginTest, NoFileGivesDefaultsAndClosingWritesTheDefaultFile) {
  open();
  EXPECT_EQ(plugin().optionsFile(), optionsPath().string());
  EXPECT_EQ(plugin().getOption(OptionId::Tuning), 4);
  EXPECT_EQ(plugin().getOption(OptionId::Dynamics), 2);
  // Opening without a file must not create one; it appears on close.
  EXPECT_FALSE(fs::exists(optionsPath()));
  close();
  EXPECT_EQ(readWholeFile(optionsPath()), kDefaultFile);
}

TEST_F(PluginTest, TheFileReplacesDefaultsAndLearnedControllersAreSavedOnClose) {
  std::string text = kDefaultFile;
  // The count is the length of the text being replaced, here the 8 characters of "Tuning=4". If
  // the search text were missing from kDefaultFile, replace would throw.
  text.replace(text.find("Tuning=4"), 8, "Tuning=12");
  text.replace(text.find("Reverb Tone=0"), 13, "Reverb Tone=74");
  text.replace(text.find("WoodLevel=3"), 11, "WoodLevel=9");
  writeOptions(text);
  open();
  EXPECT_EQ(plugin().getOption(OptionId::Tuning), 12);
  // The out-of-range 9 is kept as read and expected back in the file unchanged; only the gain
  // derived from it falls back.
  EXPECT_EQ(plugin().getOption(OptionId::WoodLevel), 9);
  EXPECT_EQ(plugin().getLearnedController(kReverbTone), 74);
  resume();
  EXPECT_EQ(plugin().audioEngine().noises().woodGain(), 1.5f) << "a level outside 1..5 keeps the 0 dB gain";
  plugin().armLearn(kReverbDecay);
  sendMidi({{0xB0, 33, 5}});
  EXPECT_EQ(readWholeFile(optionsPath()), text) << "learning alone does not write the file";
  close();
  std::string expected = text;
  expected.replace(expected.find("Reverb Decay=0"), 14, "Reverb Decay=33");
  EXPECT_EQ(readWholeFile(optionsPath()), expected);
}

TEST_F(PluginTest, OptionChangesReachTheEngineBetweenBlocksAndRewriteTheFile) {
  open();
  resume();
  // Taken before the change, because only a difference in the velocity map is checked, not
  // particular values.
  const int naturalAt100 = plugin().audioEngine().noises().velocityMap()[100];
  plugin().setOption(OptionId::Dynamics, 1);
  plugin().setOption(OptionId::TremoloMode, 2);
  plugin().setOption(OptionId::PedalLevel, 5);
  EXPECT_EQ(plugin().audioEngine().tremoloMode(), 1) << "nothing changes before the next block";
  renderBlock();
  EXPECT_NE(plugin().audioEngine().noises().velocityMap()[100], naturalAt100);
  EXPECT_EQ(plugin().audioEngine().tremoloMode(), 2);
  EXPECT_EQ(plugin().audioEngine().noises().pedalFactor(), 46.0f);
  std::string expected = kDefaultFile;
  expected.replace(expected.find("Dynamics=2"), 10, "Dynamics=1");
  expected.replace(expected.find("PedalLevel=3"), 12, "PedalLevel=5");
  expected.replace(expected.find("TremoloMode=1"), 13, "TremoloMode=2");
  // The instance is still open here, so setOption itself must have written the file.
  EXPECT_EQ(readWholeFile(optionsPath()), expected);
}

TEST_F(PluginTest, AnUnwritableFolderLeavesEverythingWorking) {
  // Replaces the path from SetUp with one that runs through a regular file, so the options file
  // can be neither read nor created there.
  CPlugin::overrideOptionsFilePath((folder_ / "not-a-folder" / "KV30.dat").string());
  { std::ofstream(folder_ / "not-a-folder") << "a file where the folder should be"; }
  open();
  resume();
  plugin().setOption(OptionId::Tuning, 9);
  renderBlock();
  EXPECT_EQ(plugin().getOption(OptionId::Tuning), 9);
  close();
  // The single entry is the blocking file itself: the failed saves left nothing else in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(PluginTest, InstanceOptionsNeverTouchTheFile) {
  writeOptions(kDefaultFile);
  open();
  // The value argument picks the option, counted from 1 (1 is Tuning, 5 is TremoloMode), and the
  // float carries its setting. The answer is 1 when accepted and 0 when refused, as for option 6
  // or NaN.
  EXPECT_EQ(dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 1, nullptr, 13.0f), 1);
  EXPECT_EQ(dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 5, nullptr, 2.0f), 1);
  EXPECT_EQ(dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 6, nullptr, 1.0f), 0);
  EXPECT_EQ(dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 2, nullptr, NAN), 0);
  EXPECT_EQ(dispatch(vst::effVendorSpecific, 0, 1, nullptr, 1.0f), 0) << "another vendor's request";
  EXPECT_EQ(plugin().getOption(OptionId::Tuning), 13);
  resume();
  // No block has been rendered yet, so resume alone must have applied the option.
  EXPECT_EQ(plugin().audioEngine().tremoloMode(), 2);
  // An ordinary option change would normally rewrite the file. Once instance options are in use,
  // neither it nor closing may do so.
  plugin().setOption(OptionId::WoodLevel, 1);
  close();
  EXPECT_EQ(readWholeFile(optionsPath()), kDefaultFile);
}

// The audio thread renders and maps controllers while a host thread automates and reads values
// and the editor's thread changes options and learns: ThreadSanitizer judges the hand-over.
TEST_F(PluginTest, HostEditorAndAudioThreadsTogether) {
  open();
  resume();
  // The audio thread sets this after its 200 rounds, and that ends the other two loops.
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    for (int block = 0; block < 200; ++block) {
      // Controller 7 starts out mapped to the volume, while 30 starts unmapped, which gives the
      // learn armed by the editor loop something to capture.
      sendMidi({{0x90, 40 + block % 40, 90}, {0xB0, 7, block % 128}, {0xB0, 30, 64}});
      renderBlock(64);
    }
    stop = true;
  });
  std::thread automation([&] {
    char display[64];
    for (int i = 0; !stop; ++i) {
      setParameter(i % kNumParams, static_cast<float>(i % 100) / 100.0f);
      getParameter((i + 3) % kNumParams);
      dispatch(vst::effGetParamDisplay, i % kNumParams, 0, display);
    }
  });
  for (int i = 0; !stop; ++i) {
    // Cycles through all five options with the settings 1 and 2.
    plugin().setOption(static_cast<OptionId>(i % 5), 1 + i % 2);
    plugin().armLearn(i % kNumParams);
    if (i % 3 == 0) plugin().cancelLearn();
    plugin().getLearnedController(i % kNumParams);
  }
  audio.join();
  automation.join();
  // The final values depend on how the threads interleaved, so they are only required to be
  // finite. Reading them after both joins keeps this check out of the race.
  for (int i = 0; i < kNumParams; ++i) EXPECT_TRUE(std::isfinite(getParameter(i)));
}

}  // namespace
}  // namespace kv30
