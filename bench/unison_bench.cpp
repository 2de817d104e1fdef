// Refined's unison run by path: sixteen three-string keys with second-order cascades (the case
// most keys run), their dampers settled, 16 samples a run (the voices' run), one key at a time
// or two side by side, on the plain and the AVX2 path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/refined_string.h"

namespace kv30 {
namespace {

constexpr int kKeys = 16;
constexpr int kRun = 16;

void BM_UnisonPath(benchmark::State& state) {
  const UnisonPath path = state.range(0) == 0 ? UnisonPath::kPlain : UnisonPath::kAvx2;
  const bool sideBySide = state.range(1) != 0;
  if (!UnisonGroup::pathAvailable(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  std::vector<std::vector<float>> cells(kKeys);
  std::vector<UnisonGroup> keys(kKeys);
  for (int n = 0; n < kKeys; ++n) {
    UnisonGroup& g = keys[static_cast<std::size_t>(n)];
    g.usePath(path);
    const int size = 120 + 13 * n;
    std::vector<float>& c = cells[static_cast<std::size_t>(n)];
    c.resize(static_cast<std::size_t>(kUnisonLanes * size));
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = 0.1f * std::sin(0.7f * static_cast<float>(i));
    g.strings = 3;
    g.cells = size;
    g.buffer = c.data();
    for (int s = 0; s < 3; ++s) {
      StringDesign& d = g.design[s];
      d.delay = size - 9 - 2 * s;
      d.lossGain = 0.9999f;
      d.lossPole = -0.1f;
      d.fractionCoefficient = 0.3f;
      d.dispersionPairs = 2;
      for (int k = 0; k < 2; ++k) {
        const double r = 0.6 + 0.1 * k;
        d.dispersionCoefficient[2 * k] = static_cast<float>(-2.0 * r * std::cos(0.3 + 0.4 * k));
        d.dispersionCoefficient[2 * k + 1] = static_cast<float>(r * r);
      }
      g.pickupGain[s] = 0.5f;
    }
    g.coupling = 0.01f;
    g.damper = g.damperTarget = 0.999f;
    g.applyDesigns();
  }
  UnisonLanes mix[kRun] = {};
  for (auto _ : state) {
    if (sideBySide) {
      for (int n = 0; n < kKeys; n += 2)
        UnisonGroup::renderPair(keys[static_cast<std::size_t>(n)], keys[static_cast<std::size_t>(n + 1)], nullptr,
                                nullptr, nullptr, nullptr, mix, kRun);
    } else {
      for (UnisonGroup& g : keys) g.render(nullptr, nullptr, mix, kRun);
    }
    benchmark::DoNotOptimize(mix);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * kRun);
}
BENCHMARK(BM_UnisonPath)->ArgNames({"avx2", "sideBySide"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace
}  // namespace kv30
