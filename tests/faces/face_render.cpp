/*
 * Alternates between handing over every step due at the current frame and rendering up to the next
 * step or the block limit. Options go in before the instance starts and program values after it,
 * both ahead of the first frame. One cursor walks the steps, so they must be sorted by frame.
 */
#include "faces/face_render.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "plugin/vendor_requests.h"

namespace kv30::faces {

std::vector<float> renderScript(const host::Module& module, const golden::CaseScript& script, int blockSize) {
  std::string error;
  host::HostSettings settings;
  settings.sampleRate = script.sampleRate;
  settings.blockSize = blockSize;
  auto instance = host::Instance::create(module, settings, error);
  if (!instance) {
    ADD_FAILURE() << error;
    return {};
  }
  // Every option set in this instance only: no options file is read into the render or written.
  auto setOption = [&](int option, float value) {
    EXPECT_EQ(instance->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, option + 1, nullptr, value), 1);
  };
  for (int option = 0; option < kOptionCount; ++option)
    setOption(option, static_cast<float>(script.options.values[static_cast<std::size_t>(option)]));
  instance->start();
  vst::AEffect* effect = instance->effect();
  for (const auto& [index, value] : script.program) effect->setParameter(effect, index, value);

  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(script.frames) * 2);
  std::vector<float> left(static_cast<std::size_t>(blockSize)), right(left.size());
  float* outputs[2] = {left.data(), right.data()};
  std::size_t next = 0;
  for (long at = 0; at < script.frames;) {
    std::vector<host::TimedMidi> midi;
    // Parameter and option steps take effect at once, while MIDI is collected and sent after the
    // loop. At a shared frame, values therefore come before notes, whatever their order in the
    // script.
    while (next < script.steps.size() && script.steps[next].frame <= at) {
      const golden::ScriptStep& step = script.steps[next++];
      if (step.kind == golden::ScriptStep::kMidi) {
        midi.push_back({at, step.midi[0], step.midi[1], step.midi[2]});
      } else if (step.kind == golden::ScriptStep::kParameter) {
        effect->setParameter(effect, step.index, step.value);
      } else {
        setOption(step.index, step.value);
      }
    }
    if (!midi.empty()) instance->sendMidi(midi, at);
    long frames = std::min<long>(blockSize, script.frames - at);
    // The steps left all lie beyond `at`, so the block has at least one frame and the loop
    // advances. With blocks of 64 and a step at 100, it renders 64, then 36.
    if (next < script.steps.size()) frames = std::min(frames, script.steps[next].frame - at);
    effect->processReplacing(effect, nullptr, outputs, static_cast<vst::VstInt32>(frames));
    for (long n = 0; n < frames; ++n) {
      samples.push_back(left[static_cast<std::size_t>(n)]);
      samples.push_back(right[static_cast<std::size_t>(n)]);
    }
    at += frames;
  }
  return samples;
}

}  // namespace kv30::faces
