// Debian's dpf-plugins-vst synths, loaded and played through our host: their records must read
// as they describe themselves and a note must come out as finite, audible audio.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/host.h"

namespace kv30::host {
namespace {

// What a synth is expected to say about itself. The numbers are compared with the fields of its
// effect record, so a wrong field offset in our declaration would show as a mismatch.
struct ThirdPartySynth {
  const char* file;
  const char* name;
  vst::VstInt32 uniqueId;
  vst::VstInt32 numParams;
  vst::VstInt32 numOutputs;
};

const ThirdPartySynth kSynths[] = {
    {"Kars-vst.so", "Kars", vst::fourCharCode('D', 'K', 'r', 's'), 3, 1},
    {"Nekobi-vst.so", "Nekobi", vst::fourCharCode('D', 'N', 'e', 'k'), 8, 1},
};

// Empty because each test loads its own module; it exists to carry the parameter.
class ThirdPartySynthTest : public ::testing::TestWithParam<ThirdPartySynth> {};

TEST_P(ThirdPartySynthTest, DescribesItselfAndPlaysANote) {
  const ThirdPartySynth& synth = GetParam();
  const std::string path = std::string(KV30_THIRD_PARTY_VST_DIR) + "/" + synth.file;
  std::string error;
  auto module = Module::load(path, error);
  ASSERT_TRUE(module) << error << " (package dpf-plugins-vst installs it)";
  HostSettings settings;
  settings.sampleRate = 44100.0f;
  settings.blockSize = 256;
  auto instance = Instance::create(*module, settings, error);
  ASSERT_TRUE(instance) << error;

  // Fields read at our offsets agree with the plug-in's own answers.
  const vst::AEffect& effect = *instance->effect();
  EXPECT_EQ(instance->effectName(), synth.name);
  EXPECT_EQ(effect.uniqueID, synth.uniqueId);
  EXPECT_EQ(effect.numInputs, 0);
  EXPECT_EQ(effect.numOutputs, synth.numOutputs);
  EXPECT_EQ(effect.numParams, synth.numParams);
  // The mask leaves other flags free; both of these must be set.
  EXPECT_EQ(effect.flags & (vst::effFlagsIsSynth | vst::effFlagsCanReplacing),
            vst::effFlagsIsSynth | vst::effFlagsCanReplacing);
  EXPECT_EQ(instance->dispatch(vst::effGetPlugCategory), vst::kPlugCategSynth);
  EXPECT_EQ(instance->canDo("receiveVstMidiEvent"), 1);
  for (int index = 0; index < effect.numParams; ++index) {
    EXPECT_FALSE(instance->parameterName(index).empty()) << "parameter " << index;
  }
  // The host logs what the plug-in asks of it, and the first question must be the host's version.
  EXPECT_EQ(instance->requests().front().opcode, vst::audioMasterVersion);

  instance->start();
  const std::int64_t frames = 22050;  // 0.5 s
  // The note ends at frame 11025, which is 43 * 256 + 17, so the note-off falls inside a block.
  // The last block is short, with 22050 - 86 * 256 = 34 frames.
  auto outputs = instance->render({{0, 0x90, 60, 100}, {frames / 2, 0x80, 60, 0}}, frames);
  ASSERT_EQ(outputs.size(), static_cast<std::size_t>(synth.numOutputs));
  double peak = 0.0;
  // Looking at the first output is enough, as both synths have just one.
  for (float sample : outputs[0]) {
    ASSERT_TRUE(std::isfinite(sample));
    peak = std::fmax(peak, std::fabs(sample));
  }
  // An amplitude of 0.01 is 20 * log10(0.01) = -40 dB.
  EXPECT_GT(peak, 0.01) << "a played note should be well above -40 dBFS";
  EXPECT_LT(peak, 4.0);
}

// The synth's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Debian, ThirdPartySynthTest, ::testing::ValuesIn(kSynths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv30::host
