// Every factory preset rendered on the demo piece, on each instrument: its loudness stays within
// 2 LU of the default program's and nothing reaches full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <vector>

#include "engine/factory_presets.h"
#include "engine/piano_engine.h"
#include "render/levels.h"
#include "render/midi_file.h"

namespace kv30 {
namespace {

constexpr float kRate = 48000.0f;
constexpr double kPrerollSeconds = 2.0;  // as kv30-render settles an instance
constexpr double kTailSeconds = 2.0;
constexpr double kLoudnessToleranceLu = 2.0;

// The peak is linear, with 1.0 as full scale, while the loudness is already logarithmic.
struct Levels {
  double lufs = 0.0;
  float peak = 0.0f;
};

// The demo piece through a bare engine with `values`, events at their own sample.
Levels renderDemo(Instrument instrument, const PresetValues& values, const render::MidiFile& demo) {
  PianoEngine engine(instrument);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // Levels.
  EXPECT_TRUE(engine.resume(kRate, GlobalOptions{}, values.data()));
  constexpr int kBlock = 256;
  std::vector<float> left(kBlock), right(kBlock);
  // Two seconds at 48000 Hz are 96000 frames, or 375 blocks of 256. Their output is thrown away,
  // and the meter is only made afterwards, so what the resume sounds does not count.
  for (long long frame = 0; frame < static_cast<long long>(kPrerollSeconds * kRate); frame += kBlock)
    engine.process(left.data(), right.data(), kBlock);

  render::LevelMeter meter(2, static_cast<int>(kRate));
  const float* channels[2] = {left.data(), right.data()};
  render::MidiEventCursor cursor(demo);
  render::TimedMidiEvent event;
  bool more = cursor.next(event);
  const long long end = static_cast<long long>((demo.lengthSeconds() + kTailSeconds) * kRate);
  for (long long frame = 0; frame < end;) {
    std::vector<MidiMessage> due;
    // Takes each event whose rounded sample has been reached, so events that share a sample go to
    // the engine together and in file order.
    while (more && std::llround(event.seconds * kRate) <= frame) {
      due.push_back({{event.bytes[0], event.bytes[1], event.bytes[2]}});
      more = cursor.next(event);
    }
    if (!due.empty()) engine.processEvents(due.data(), static_cast<int>(due.size()));
    long long stop = frame + kBlock;
    // Cuts the block short at the next event. At frame 1000 with an event at sample 1100, stop is
    // min(1256, max(1001, 1100)) = 1100, so 100 frames are rendered first. The frame + 1 keeps the
    // loop moving, and no block exceeds the 256 frames the buffers hold.
    if (more) stop = std::min(stop, std::max(frame + 1, static_cast<long long>(std::llround(event.seconds * kRate))));
    const int frames = static_cast<int>(stop - frame);
    engine.process(left.data(), right.data(), frames);
    meter.add(channels, frames);
    frame = stop;
  }
  return {meter.integratedLufs(), meter.peak()};
}

class FactoryPresetSound : public ::testing::TestWithParam<Instrument> {};

TEST_P(FactoryPresetSound, EveryPresetIsAsLoudAsTheDefaultAndNeverClips) {
  const Instrument instrument = GetParam();
  const render::MidiReadResult read = render::readMidiFile(KV30_DEMO_PIECE);
  ASSERT_TRUE(read.error.empty()) << read.error;
  const render::MidiFile& demo = *read.file;

  // The tasks refer to instrument and demo by reference. A future from std::async waits for its
  // task when destroyed, and this vector goes before those locals, so even an early return from an
  // ASSERT leaves no task with dangling references.
  std::vector<std::future<Levels>> renders;
  renders.reserve(kFactoryPresets.size());
  for (const FactoryPreset& preset : kFactoryPresets)
    renders.push_back(
        std::async(std::launch::async, [&] { return renderDemo(instrument, preset.valuesFor(instrument), demo); }));
  const Levels reference = renderDemo(instrument, kDefaultParameterValues, demo);
  ASSERT_TRUE(std::isfinite(reference.lufs));
  // Results are collected in preset order, whichever render ends first, so the printed table keeps
  // that order.
  for (std::size_t i = 0; i < kFactoryPresets.size(); ++i) {
    const Levels levels = renders[i].get();
    std::printf("%-16s %-24s %6.1f LUFS (%+.1f LU), peak %5.1f dBFS\n", instrumentInfo(instrument).displayName,
                kFactoryPresets[i].name, levels.lufs, levels.lufs - reference.lufs, 20.0 * std::log10(levels.peak));
    EXPECT_NEAR(levels.lufs, reference.lufs, kLoudnessToleranceLu) << kFactoryPresets[i].name;
    // 0.5 is 20 x log10(0.5) = -6.02 dBFS.
    EXPECT_LT(levels.peak, 0.5f) << kFactoryPresets[i].name << ": at least 6 dB below full scale";
  }
}

// The instrument's key becomes part of the test name, and googletest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Instruments, FactoryPresetSound, ::testing::Values(Instrument::classic, Instrument::refined),
                         [](const auto& info) { return std::string(instrumentInfo(info.param).key); });

}  // namespace
}  // namespace kv30
