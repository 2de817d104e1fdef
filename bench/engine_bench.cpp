// Cost of the whole engine at 48 kHz by the number of sounding keys, with the sustain pedal
// down so every struck key keeps ringing (keys are struck again every half second of audio so
// their strings never fall below the level gate). The "realtime" counter is seconds of audio
// rendered per second of processing: the real-time factor (higher is cheaper).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/piano_engine.h"

namespace kv30 {
namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr int kRestrikeBlocks = static_cast<int>(kRate / 2) / kBlock;

// `keyCount` keys spread evenly over 28..100.
std::vector<MidiMessage> noteOns(int keyCount) {
  std::vector<MidiMessage> events;
  for (int i = 0; i < keyCount; ++i) {
    const int key = keyCount == 1 ? 60 : kLowestKey + i * (kHighestKey - kLowestKey) / (keyCount - 1);
    events.push_back({{0x90, static_cast<unsigned char>(key), 96}});
  }
  return events;
}

void BM_EngineKeysSounding(benchmark::State& state) {
  const int keyCount = static_cast<int>(state.range(0));
  auto engine = std::make_unique<PianoEngine>(1u);
  engine->resume(kRate, GlobalOptions{}, kDefaultParameterValues.data());
  const MidiMessage pedalDown[] = {{{0xB0, 64, 127}}};
  engine->processEvents(pedalDown, 1);
  const std::vector<MidiMessage> strikes = noteOns(keyCount);
  std::vector<float> left(kBlock), right(kBlock);
  long long frames = 0;
  int block = 0;
  for (auto _ : state) {
    if (block++ % kRestrikeBlocks == 0) engine->processEvents(strikes.data(), static_cast<int>(strikes.size()));
    engine->process(left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    frames += kBlock;
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
// 0: an idle instance (only the undamped top keys, which fall silent, and the master chain).
BENCHMARK(BM_EngineKeysSounding)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->Arg(73)->Unit(benchmark::kMicrosecond);

// The audio block that carries out a tuning change in Refined: 0 designs the strings in the
// block, 1 takes the keyboard the choosing thread staged (its time is not counted). A fixed
// count: every staging designs a keyboard untimed.
void BM_RefinedTuningChangeBlock(benchmark::State& state) {
  const bool staged = state.range(0) != 0;
  auto engine = std::make_unique<PianoEngine>(Instrument::refined, 1u);
  engine->resume(kRate, GlobalOptions{}, kDefaultParameterValues.data());
  std::vector<float> left(kBlock), right(kBlock);
  int round = 0;
  for (auto _ : state) {
    const int tuning = 1 + round++ % 14;
    if (staged) {
      state.PauseTiming();
      engine->stageTuning(tuning);
      state.ResumeTiming();
    }
    engine->requestTuning(tuning);
    engine->process(left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(BM_RefinedTuningChangeBlock)->Arg(0)->Arg(1)->Iterations(28)->Unit(benchmark::kMillisecond);

// The block that carries all 73 keys struck at once in Refined, 64 or 128 frames at 48 kHz,
// against the block's own duration: each repetition strikes them in a fresh engine (set up
// untimed) and times the events and the block together. Reported: the longest over the
// repetitions as a share of the block's duration (real time needs well under 1; the aim is at
// most a tenth).
void BM_RefinedAllKeysStruckBlock(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::vector<MidiMessage> strikes = noteOns(kHighestKey - kLowestKey + 1);
  std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
  double longest = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<PianoEngine>(Instrument::refined, 1u);
    engine->resume(kRate, GlobalOptions{}, kDefaultParameterValues.data());
    engine->process(left.data(), right.data(), frames);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    engine->processEvents(strikes.data(), static_cast<int>(strikes.size()));
    engine->process(left.data(), right.data(), frames);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(left.data());
    longest = std::max(longest, took.count());
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["longest_share_of_block"] = longest / (frames / kRate);
}
BENCHMARK(BM_RefinedAllKeysStruckBlock)->Arg(64)->Arg(128)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv30
