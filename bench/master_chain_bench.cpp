// Cost of the master chain alone (noise filter to reverb) at 48 kHz, with the reverb and
// tremolo stages running or switched off. "realtime" = audio seconds per processing second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "engine/denormal_guard.h"
#include "engine/master_chain.h"
#include "engine/parameters.h"

namespace kv30 {
namespace {

void BM_MasterChain(benchmark::State& state) {
  const bool effectsOn = state.range(0) != 0;
  auto chain = std::make_unique<MasterChain>();
  chain->setup(48000.0f, 1.0f);
  EngineValues values;
  for (int index = 0; index < kNumParams; ++index) {
    float v = kDefaultParameterValues[index];
    if (index == kReverbLevel || index == kTremoloOnOff) v = effectsOn ? 0.5f : 0.0f;
    applyParameterToEngine(index, v, 1.0f, values, *chain);
  }
  const DenormalGuard guard;
  constexpr int kBlock = 256;
  float phase = 0.0f, left = 0.0f, right = 0.0f, sink = 0.0f;
  long long frames = 0;
  for (auto _ : state) {
    for (int n = 0; n < kBlock; ++n) {
      phase += 0.05f;
      if (phase > 6.2831853f) phase -= 6.2831853f;
      chain->step(0.3f * std::sin(phase), NoiseInputs{}, 1.5f, kTremoloModeMono, values, left, right);
      sink += left + right;
    }
    frames += kBlock;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MasterChain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv30
