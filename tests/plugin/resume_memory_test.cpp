// A resume that runs out of memory leaves a silent, safe instance: nothing crashes, the
// outputs are silent, requests are dropped as before the first resume, and the next resume
// that finds memory brings the sound back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "plugin/entry.h"
#include "plugin/vendor_requests.h"
#include "plugin/vst2_effect.h"
#include "support/alloc_counter.h"

namespace kv30 {
namespace {

vst::VstIntPtr VSTCALL hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

class ResumeMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CPlugin::overrideOptionsFilePath(::testing::TempDir() + "kv30-resume-memory-never-written.dat");
    effect = pluginMain(hostCallback);
    CPlugin::overrideOptionsFilePath("");
    ASSERT_NE(effect, nullptr);
    dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 0);  // options live in this instance only
  }
  void TearDown() override { dispatch(vst::effClose); }

  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  void resumeAt(float rate) {
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(vst::effMainsChanged, 0, 1);
  }
  void playNote() {
    vst::VstMidiEvent note{};
    note.type = vst::kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 110;
    vst::VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
    dispatch(vst::effProcessEvents, 0, 0, &events);
  }
  // Peak of one block rendered into buffers that start full of garbage.
  float renderPeak(int frames) {
    std::vector<float> left(static_cast<std::size_t>(frames), 7.0f), right(left);
    float* outputs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, nullptr, outputs, frames);
    float peak = 0.0f;
    for (std::size_t n = 0; n < left.size(); ++n) peak = std::max({peak, std::fabs(left[n]), std::fabs(right[n])});
    return peak;
  }
  CPlugin& plugin() { return *pluginOf(effect); }

  vst::AEffect* effect = nullptr;
};

TEST_F(ResumeMemoryTest, EachAllocationOfResumeFailingLeavesASilentInstanceThatTheNextResumeRepairs) {
  resumeAt(44100.0f);
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    resumeAt(44100.0f);
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 192000.0f);
    bool refused = false;
    {
      test::FailingAllocation failing(n);
      dispatch(vst::effMainsChanged, 0, 1);
      refused = failing.failed();
    }
    if (!refused) {
      EXPECT_TRUE(plugin().isEngineReady());
      break;
    }
    EXPECT_FALSE(plugin().isEngineReady());
    playNote();
    effect->setParameter(effect, kReverbLevel, 0.9f);  // dropped, as before the first resume
    EXPECT_EQ(renderPeak(512), 0.0f);
    EXPECT_EQ(effect->getParameter(effect, kReverbLevel), parameterInfo(kReverbLevel).defaultValue);

    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);  // the same rate, now with memory
    ASSERT_TRUE(plugin().isEngineReady());
    playNote();
    const float peak = renderPeak(4096);
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(peak, 4.0f);
  }
}

}  // namespace
}  // namespace kv30
