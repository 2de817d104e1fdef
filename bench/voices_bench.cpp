// Cost of the voice parts at 48 kHz: one string, one excitation player, and the voice sum by
// the number of sounding keys (pedal down, keys struck again every half second so their
// strings stay above the level gate). Denormals cannot arise: every loop state carries 1e-8.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/voices.h"

namespace kv30 {
namespace {

constexpr float kRate = 48000.0f;
constexpr int kRestrikeSamples = static_cast<int>(kRate / 2);

// One string alone, through the bank's one-lane path.
void BM_OneStringRender(benchmark::State& state) {
  auto bank = std::make_unique<StringBank>();
  bank->usePath(StringBankPath::kPlain);
  bank->prepare(kStringBufferCells, kRate);
  bank->initString(0, 183.4f, 0.05f);
  const int id = 0;
  bank->arrange(&id, 1);
  bank->setFeedback(0, 0.996f);
  float x = 1.0f;
  for (auto _ : state) {
    bank->inputs()[0] = x * 1e-3f;
    bank->render();
    benchmark::DoNotOptimize(x = bank->outputs()[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneStringRender);

// One sample of all 146 strings of the keyboard, their gates open, through each path of the
// bank (0 plain, 1 SSE2, 2 AVX2); items are strings.
void BM_StringBankPath(benchmark::State& state) {
  auto bank = std::make_unique<StringBank>();
  if (!bank->usePath(static_cast<StringBankPath>(state.range(0)))) {
    state.SkipWithError("path not available here");
    return;
  }
  bank->prepare(kStringBufferCells, kRate);
  int ids[kBankStringCount];
  for (int id = 0; id < kBankStringCount; ++id) {
    bank->initString(id, 20.0f + 6.7f * static_cast<float>(id), 0.05f + 0.002f * static_cast<float>(id));
    ids[id] = id;
  }
  bank->arrange(ids, kBankStringCount);
  for (int slot = 0; slot < kBankStringCount; ++slot) {
    bank->setFeedbackAt(slot, 0.996f);
    bank->inputs()[slot] = 1e-3f;
  }
  for (auto _ : state) {
    bank->render();
    benchmark::DoNotOptimize(bank->outputs()[0]);
  }
  state.SetItemsProcessed(state.iterations() * kBankStringCount);
}
BENCHMARK(BM_StringBankPath)->Arg(0)->Arg(1)->Arg(2);

void BM_ExcitationPlayerRender(benchmark::State& state) {
  ExcitationPlayer player(kRate, 436.0f);
  int n = 0;
  for (auto _ : state) {
    if (n-- == 0) {
      player.start(28, 100);  // the longest zone
      n = 18000;
    }
    benchmark::DoNotOptimize(player.render());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExcitationPlayerRender);

void BM_RenderVoicesKeysSounding(benchmark::State& state) {
  const int keyCount = static_cast<int>(state.range(0));
  auto values = std::make_unique<EngineValues>();
  auto engine = std::make_unique<ClassicVoices>(*values);
  engine->prepare(kRate);
  engine->buildTuning(kDefaultTuningType);
  engine->resetForResume();
  engine->setSustainPedal(true);
  int sample = 0;
  for (auto _ : state) {
    if (sample++ % kRestrikeSamples == 0)
      for (int i = 0; i < keyCount; ++i)
        engine->noteOn(keyCount == 1 ? 60 : kLowestKey + i * (kHighestKey - kLowestKey) / (keyCount - 1), 96);
    benchmark::DoNotOptimize(engine->renderVoices(0.0f));
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(sample) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderVoicesKeysSounding)->Arg(1)->Arg(8)->Arg(32)->Arg(73);

}  // namespace
}  // namespace kv30
