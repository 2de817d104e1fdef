// One thread renders while others automate every parameter, switch the reverb off and on
// again, request option changes and arm MIDI learn. ThreadSanitizer judges the hand-over; the
// plain run checks that the output stays finite and every request lands.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/piano_engine.h"

namespace kv30 {
namespace {

TEST(PianoEngineThreads, RenderWhileOtherThreadsAutomateAndChangeOptions) {
  auto engine = std::make_unique<PianoEngine>(99u);
  engine->resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
  std::atomic<bool> done{false};

  std::thread automation([&] {
    unsigned state = 1;
    while (!done.load(std::memory_order_relaxed)) {
      for (int index = 0; index < kNumParams; ++index) {
        state = state * 1664525u + 1013904223u;
        engine->setParameter(index, static_cast<float>(state >> 8) / 16777216.0f);
      }
      engine->setParameter(kReverbLevel, 0.0f);
      std::this_thread::yield();
      engine->setParameter(kReverbLevel, 0.5f);
      engine->setParameter(kPianoVolume, 0.5f);
    }
  });
  std::thread editor([&] {
    int round = 0;
    while (!done.load(std::memory_order_relaxed)) {
      ++round;
      engine->requestTuning(1 + round % 14);
      engine->requestDynamics(1 + round % 4);
      engine->requestNoiseLevels(1 + round % 5, 5 - round % 5);
      engine->requestTremoloMode(1 + round % 2);
      engine->midiLearn().arm(round % kNumParams);
      if (round % 3 == 0) engine->midiLearn().cancel();
      engine->midiLearn().map.set(kEqTreble, 30 + round % 4);
      EXPECT_TRUE(engine->engineReady());
      std::this_thread::yield();
    }
  });

  std::vector<float> left(128), right(128);
  bool finite = true;
  for (int block = 0; block < 300; ++block) {
    const unsigned char key = static_cast<unsigned char>(36 + (block * 7) % 60);
    const MidiMessage events[] = {{{0x90, key, 100}},
                                  {{0xB0, 64, static_cast<unsigned char>(block % 2 ? 127 : 0)}},
                                  {{0xB0, static_cast<unsigned char>(30 + block % 4), 90}},
                                  {{0x80, static_cast<unsigned char>(key - 5), 0}}};
    engine->processEvents(events, 4);
    engine->process(left.data(), right.data(), 128);
    for (int n = 0; n < 128; ++n) finite = finite && std::isfinite(left[n]) && std::isfinite(right[n]);
  }
  done.store(true);
  automation.join();
  editor.join();
  EXPECT_TRUE(finite);

  // Quiet now: the last values handed over land in the next block.
  engine->setParameter(kReverbStereoSpread, 0.25f);
  engine->requestTremoloMode(kTremoloModeStereo);
  engine->process(left.data(), right.data(), 1);
  EXPECT_FLOAT_EQ(engine->values().reverbWidth, 0.5f);
  EXPECT_EQ(engine->tremoloMode(), kTremoloModeStereo);
}

// The audio thread's side: `blocks` blocks of 256 samples, a key struck at the start of each.
// True when every sample is finite.
bool strikeAndRender(PianoEngine& engine, int blocks) {
  std::vector<float> left(256), right(256);
  bool finite = true;
  for (int block = 0; block < blocks; ++block) {
    const unsigned char key = static_cast<unsigned char>(40 + (block * 5) % 50);
    const MidiMessage events[] = {{{0x90, key, 100}}};
    engine.processEvents(events, 1);
    engine.process(left.data(), right.data(), 256);
    for (int n = 0; n < 256; ++n) finite = finite && std::isfinite(left[n]) && std::isfinite(right[n]);
  }
  return finite;
}

// Refined designs a tuning's strings on the thread that chooses it; the audio thread takes the
// keyboard while Model Decay moves and other tunings are staged over it. A keyboard staged for
// another tuning or decay is designed again where it is needed, never played.
TEST(PianoEngineThreads, RefinedTakesTuningsStagedOnTheEditorThread) {
  auto engine = std::make_unique<PianoEngine>(Instrument::refined);
  engine->resume(44100.0f, GlobalOptions{}, kDefaultParameterValues.data());
  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (int round = 0; !done.load(std::memory_order_relaxed); ++round) {
      engine->setParameter(kModelDecay, round % 3 == 0 ? 0.4f : 0.5f);
      engine->stageTuning(1 + round % 14);
      engine->requestTuning(1 + round % 14);
      std::this_thread::yield();
    }
  });
  std::vector<float> left(256), right(256);
  const bool finite = strikeAndRender(*engine, 60);
  done.store(true);
  editor.join();
  EXPECT_TRUE(finite);

  engine->setParameter(kModelDecay, 0.5f);
  engine->process(left.data(), right.data(), 1);
  engine->stageTuning(6);
  engine->requestTuning(6);
  engine->process(left.data(), right.data(), 1);
  EXPECT_TRUE(engine->refinedVoices().lastTuningWasStaged());
  engine->stageTuning(7);
  engine->requestTuning(8);
  engine->process(left.data(), right.data(), 1);
  EXPECT_FALSE(engine->refinedVoices().lastTuningWasStaged());
}

// Key tunings (Scala scales) handed over while the audio thread renders: each is copied whole
// between blocks, a key tuning staged for Refined is taken as it stands, and the built-in
// tunings come back when none is given.
TEST(PianoEngineThreads, KeyTuningsHandedOverWhileRendering) {
  for (const Instrument instrument : {Instrument::classic, Instrument::refined}) {
    auto engine = std::make_unique<PianoEngine>(instrument);
    engine->resume(44100.0f, GlobalOptions{}, kDefaultParameterValues.data());
    KeyTuning keys[2];
    for (int k = 0; k < kKeyCount; ++k) {
      keys[0].frequency[static_cast<std::size_t>(k)] = 440.0f * std::exp2((k - 69) / 12.0f);
      keys[1].frequency[static_cast<std::size_t>(k)] = 441.0f * std::exp2((k - 69) / 12.5f);
    }
    keys[1].frequency[60] = 0.0f;
    std::atomic<bool> done{false};
    std::thread editor([&] {
      for (int round = 0; !done.load(std::memory_order_relaxed); ++round) {
        const KeyTuning* given = round % 3 == 2 ? nullptr : &keys[round % 2];
        engine->stageTuning(4, given);
        engine->requestKeyTuning(given);
        std::this_thread::yield();
      }
    });
    std::vector<float> left(256), right(256);
    const bool finite = strikeAndRender(*engine, 40);
    done.store(true);
    editor.join();
    EXPECT_TRUE(finite);

    engine->stageTuning(4, &keys[1]);
    engine->requestKeyTuning(&keys[1]);
    engine->process(left.data(), right.data(), 1);
    ASSERT_TRUE(engine->keyTuned());
    const TuningTable& table = engine->tuning();
    EXPECT_EQ(table.frequency[61], keys[1].frequency[61]);
    EXPECT_TRUE(table.silent[60]);
    if (instrument == Instrument::refined) {
      EXPECT_TRUE(engine->refinedVoices().lastTuningWasStaged());
    }
    engine->requestKeyTuning(nullptr);
    engine->process(left.data(), right.data(), 1);
    EXPECT_FALSE(engine->keyTuned());
    EXPECT_FALSE(table.silent[60]);
  }
}

}  // namespace
}  // namespace kv30
