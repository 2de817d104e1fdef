// Nothing on the audio path of the whole engine allocates: events, parameter and option
// hand-over (tuning rebuild included), learn and rendering with every stage running.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/piano_engine.h"
#include "support/alloc_counter.h"

namespace kv30 {
namespace {

TEST(PianoEngineAllocation, AudioPathNeverAllocates) {
  auto engine = std::make_unique<PianoEngine>(7u);
  engine->resume(44100.0f, GlobalOptions{}, kDefaultParameterValues.data());
  std::vector<float> left(256), right(256);
  std::vector<MidiMessage> events;
  for (int key = 28; key <= 100; key += 3) events.push_back({{0x90, static_cast<unsigned char>(key), 100}});
  events.push_back({{0xB0, 64, 127}});
  events.push_back({{0xB0, 7, 90}});
  events.push_back({{0xB0, 20, 50}});

  test::AllocationCounter counter;
  engine->midiLearn().arm(kReverbDecay);
  engine->processEvents(events.data(), static_cast<int>(events.size()));
  engine->process(left.data(), right.data(), 256);
  for (int index = 0; index < kNumParams; ++index) engine->setParameter(index, 1.0f);
  engine->setParameter(kReverbLevel, 0.0f);  // clears the reverb tails
  engine->process(left.data(), right.data(), 256);
  for (int index = 0; index < kNumParams; ++index) engine->setParameter(index, 0.2f);
  engine->requestTremoloMode(kTremoloModeStereo);
  engine->requestNoiseLevels(1, 5);
  engine->process(left.data(), right.data(), 256);
  engine->requestTuning(12);
  engine->requestDynamics(3);
  const MidiMessage more[] = {{{0x90, 60, 127}}, {{0xB0, 64, 0}}, {{0x80, 60, 0}}, {{0xB0, 123, 0}}};
  engine->processEvents(more, 4);
  for (int block = 0; block < 20; ++block) engine->process(left.data(), right.data(), 256);
  EXPECT_EQ(counter.count(), 0u);
}

TEST(PianoEngineAllocation, CounterSeesTheAllocationsOfResume) {
  // Guards the test above against a counter that sees nothing.
  auto engine = std::make_unique<PianoEngine>(7u);
  test::AllocationCounter counter;
  engine->resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
  EXPECT_GT(counter.count(), 0u);
}

}  // namespace
}  // namespace kv30
