// Nothing on the audio path of the whole engine allocates: events, parameter and option
// hand-over (tuning rebuild included), learn and rendering with every stage running. A resume
// that runs out of memory leaves a silent engine that the next resume repairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/piano_engine.h"
#include "support/alloc_counter.h"

namespace kv30 {
namespace {

// Both instruments: Refined also takes the sostenuto and soft pedal and a half pedal.
TEST(PianoEngineAllocation, AudioPathNeverAllocates) {
  for (const Instrument instrument : {Instrument::classic, Instrument::refined}) {
    SCOPED_TRACE(instrumentInfo(instrument).key);
    auto engine = std::make_unique<PianoEngine>(instrument, 7u);
    engine->resume(44100.0f, GlobalOptions{}, kDefaultParameterValues.data());
    std::vector<float> left(256), right(256);
    std::vector<MidiMessage> events;
    for (int key = 28; key <= 100; key += 3) events.push_back({{0x90, static_cast<unsigned char>(key), 100}});
    events.push_back({{0xB0, 64, 127}});
    events.push_back({{0xB0, 7, 90}});
    events.push_back({{0xB0, 20, 50}});
    events.push_back({{0xB0, 66, 127}});
    events.push_back({{0xB0, 67, 90}});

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
    const MidiMessage more[] = {{{0x90, 60, 127}}, {{0xB0, 64, 50}}, {{0x80, 60, 0}}, {{0xB0, 123, 0}}};
    engine->processEvents(more, 4);
    for (int block = 0; block < 20; ++block) engine->process(left.data(), right.data(), 256);
    EXPECT_EQ(counter.count(), 0u);
  }
}

TEST(PianoEngineAllocation, CounterSeesTheAllocationsOfResume) {
  // Guards the test above against a counter that sees nothing.
  auto engine = std::make_unique<PianoEngine>(7u);
  test::AllocationCounter counter;
  engine->resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
  EXPECT_GT(counter.count(), 0u);
}

// Renders `frames` samples into buffers that start full of garbage; returns the peak of both.
float renderPeak(PianoEngine& engine, int frames) {
  std::vector<float> left(static_cast<std::size_t>(frames), 7.0f), right(left);
  engine.process(left.data(), right.data(), frames);
  float peak = 0.0f;
  for (int n = 0; n < frames; ++n) {
    if (!std::isfinite(left[n]) || !std::isfinite(right[n])) return INFINITY;
    peak = std::max(peak, std::max(std::fabs(left[n]), std::fabs(right[n])));
  }
  return peak;
}

TEST(PianoEngineResume, RunningOutOfMemoryLeavesASilentEngineThatTheNextResumeRepairs) {
  // Every allocation of a resume at a new rate fails once, in turn. The strings (longer at
  // 192 kHz) and delay lines then hold a mix of old and new buffers; none may be rendered.
  constexpr float kNewRate = 192000.0f;
  const MidiMessage note[] = {{{0x90, 60, 110}}};
  auto engine = std::make_unique<PianoEngine>(7u);
  std::size_t allocationsOfResume = 0;
  {
    ASSERT_TRUE(engine->resume(44100.0f, GlobalOptions{}, kDefaultParameterValues.data()));
    test::AllocationCounter counter;
    ASSERT_TRUE(engine->resume(kNewRate, GlobalOptions{}, kDefaultParameterValues.data()));
    allocationsOfResume = counter.count();
  }
  std::size_t failures = 0;
  for (std::size_t n = 1;; ++n) {
    ASSERT_TRUE(engine->resume(44100.0f, GlobalOptions{}, kDefaultParameterValues.data()));
    bool built = false;
    bool refused = false;
    {
      test::FailingAllocation failing(n);
      built = engine->resume(kNewRate, GlobalOptions{}, kDefaultParameterValues.data());
      refused = failing.failed();
    }
    if (!refused) {
      EXPECT_TRUE(built);
      break;
    }
    ++failures;
    SCOPED_TRACE(n);
    ASSERT_FALSE(built);
    EXPECT_FALSE(engine->engineReady());
    engine->processEvents(note, 1);  // dropped
    engine->setParameter(kPianoVolume, 1.0f);
    EXPECT_EQ(renderPeak(*engine, 256), 0.0f);
    // The same rate again: every record gets the buffer it needs.
    ASSERT_TRUE(engine->resume(kNewRate, GlobalOptions{}, kDefaultParameterValues.data()));
    engine->processEvents(note, 1);
    const float peak = renderPeak(*engine, 4096);
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(peak, 4.0f);
  }
  EXPECT_EQ(failures, allocationsOfResume);
  EXPECT_GE(allocationsOfResume, 1u + 18u) << "the strings' buffers and every delay line of the master chain";
}

}  // namespace
}  // namespace kv30
