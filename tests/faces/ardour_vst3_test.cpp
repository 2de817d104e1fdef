// Ardour (headless, its Lua session scripting) plays each instrument through the VST3 bundle:
// what it bounces after the instrument matches our own host's render of the same note and
// values, and the saved session reopens with the same values and the same render. Ardour's own
// path may differ by a last bit and start a few frames early, so the renders are compared
// within -130 dBFS at the best shift of at most 32 frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/instrument.h"
#include "host/host.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace kv30::faces {
namespace {

using test::runCommand;
using test::shellQuote;

constexpr int kRate = 48000;
constexpr std::int64_t kFrames = 2 * kRate;
constexpr int kMaxShift = 32;
const double kLargestDifference = std::pow(10.0, -130.0 / 20.0);
// The values ardour_vst3.lua sets: parameter index and value.
const std::pair<int, float> kSettings[] = {{0, 0.7f}, {3, 0.8f}, {11, 0.2f}};

// The samples of a 32-bit float WAV file (Ardour's bounce format); empty with a failure else.
std::vector<float> readFloatWav(const std::string& path) {
  const std::string data = test::readWholeFile(path);
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << path << " is no WAV file";
    return {};
  }
  bool isFloat = false;
  for (std::size_t at = 12; at + 8 <= data.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, data.data() + at + 4, 4);
    if (data.compare(at, 4, "fmt ") == 0 && at + 24 <= data.size()) {
      std::uint16_t tag = 0;
      std::uint16_t bits = 0;
      std::memcpy(&tag, data.data() + at + 8, 2);
      std::memcpy(&bits, data.data() + at + 22, 2);
      isFloat = (tag == 3 || tag == 0xFFFE) && bits == 32;
    } else if (data.compare(at, 4, "data") == 0) {
      if (!isFloat || at + 8 + size > data.size()) break;
      std::vector<float> samples(size / 4);
      std::memcpy(samples.data(), data.data() + at + 8, samples.size() * 4);
      return samples;
    }
    at += 8 + size + size % 2;
  }
  ADD_FAILURE() << path << " holds no 32-bit float samples";
  return {};
}

// The largest difference of `ardour` from `ours` shifted by `shift` frames, over the frames
// both hold away from the ends.
double largestDifference(const std::vector<float>& ardour, const std::vector<float>& ours, int shift) {
  double largest = 0.0;
  for (std::int64_t i = kMaxShift; i + kMaxShift < static_cast<std::int64_t>(ardour.size()); ++i) {
    const std::int64_t j = i - shift;
    if (j < 0 || j >= static_cast<std::int64_t>(ours.size())) continue;
    largest = std::max(largest, std::fabs(static_cast<double>(ardour[static_cast<std::size_t>(i)]) -
                                          ours[static_cast<std::size_t>(j)]));
  }
  return largest;
}

void expectSameSound(const std::vector<float>& ardour, const std::vector<float>& ours, const std::string& what) {
  ASSERT_EQ(ardour.size(), ours.size()) << what;
  double best = 1e9;
  int bestShift = 0;
  for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
    const double difference = largestDifference(ardour, ours, shift);
    if (difference < best) best = difference, bestShift = shift;
  }
  std::printf("%s: %.1f dBFS at a shift of %d frames\n", what.c_str(), 20.0 * std::log10(std::max(best, 1e-30)),
              bestShift);
  EXPECT_LE(best, kLargestDifference) << what << ": " << 20.0 * std::log10(best) << " dBFS at a shift of " << bestShift
                                      << " frames";
  const float peak = *std::max_element(ours.begin(), ours.end());
  EXPECT_GT(peak, 0.01f) << what << ": the note is heard";
}

// Our host's render: the values at the start, middle C at velocity 100 from 0.5 s to 1 s.
std::vector<std::vector<float>> ourRender(const std::string& bundle, Instrument instrument) {
  std::string error;
  auto module = host::Module::load(bundle, error, instrument);
  EXPECT_TRUE(module) << error;
  if (!module) return {};
  host::HostSettings settings;
  settings.sampleRate = kRate;
  settings.blockSize = 512;
  auto instance = host::Instance::create(*module, settings, error);
  EXPECT_TRUE(instance) << error;
  if (!instance) return {};
  instance->start();
  vst::AEffect* effect = instance->effect();
  for (const auto& [index, value] : kSettings) effect->setParameter(effect, index, value);
  // Ardour hands the values over in a block of their own, then switches the instrument off and
  // on again for the bounce.
  instance->render({}, 1024);
  instance->stop();
  instance->start();
  return instance->render({{kRate / 2, 0x90, 60, 100}, {kRate, 0x80, 60, 0}}, kFrames);
}

class ArdourVst3 : public testing::TestWithParam<Instrument> {
 protected:
  void SetUp() override {
    const std::string scanner = KV30_ARDOUR_VST3_SCANNER;
    if (scanner.empty() || scanner.find("NOTFOUND") != std::string::npos)
      GTEST_SKIP() << "Ardour has no VST3 scanner here";
  }
};

// Ardour's home, configuration and cache folders inside the test's folder: no other run of
// Ardour on the machine meets this one's.
std::string ardourHome(const test::TempFolder& folder) {
  const std::string home = folder.path().string();
  return "HOME=" + shellQuote(home) + " XDG_CONFIG_HOME=" + shellQuote(home + "/config") +
         " XDG_CACHE_HOME=" + shellQuote(home + "/cache") + " ";
}

// A copy of the bundle of the test's own (no other test's options file or instance meets it),
// scanned into Ardour's cache, where the session looks. Answers the copy's folder.
std::string scannedCopy(const test::TempFolder& folder) {
  namespace fs = std::filesystem;
  const fs::path plugins = folder.path() / "vst3";
  fs::create_directories(plugins);
  fs::copy(KV30_VST3_BUNDLE, plugins / "KV30.vst3", fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(plugins))
    if (entry.path().extension() == ".dat") fs::remove(entry.path());
  // Ardour takes its cache for valid only when written in a later second than the module.
  const std::time_t copied = std::time(nullptr);
  while (std::time(nullptr) <= copied) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string scanner = KV30_ARDOUR_VST3_SCANNER;
  const auto scanned =
      runCommand(ardourHome(folder) + "LD_LIBRARY_PATH=" + shellQuote(scanner.substr(0, scanner.rfind('/'))) + " " +
                 shellQuote(scanner) + " -f " + shellQuote((plugins / "KV30.vst3").string()) + " 2>&1");
  EXPECT_EQ(scanned.exitCode, 0) << scanned.output;
  return plugins.string();
}

TEST_P(ArdourVst3, RendersAsOurHostAndReopensTheSession) {
  const InstrumentInfo& row = instrumentInfo(GetParam());
  test::TempFolder folder;
  const std::string plugins = scannedCopy(folder);
  const std::string run = "cd " + shellQuote(folder.path().string()) + " && " + ardourHome(folder) +
                          "VST3_PATH=" + shellQuote(plugins) + " " + shellQuote(KV30_ARDOUR_LUA) + " " +
                          shellQuote(KV30_ARDOUR_SCRIPT) + " " + shellQuote(row.displayName) + " " +
                          shellQuote(folder.path().string()) + " ";
  const auto ours = ourRender(plugins + "/KV30.vst3", GetParam());
  ASSERT_EQ(ours.size(), 2u);

  for (const char* phase : {"first", "reopened"}) {
    SCOPED_TRACE(phase);
    const bool first = std::string(phase) == "first";
    auto played = runCommand(run + (first ? "" : "reopen") + " 2>&1");
    // Should Ardour refuse the new session's track before anything played ("port already exists":
    // ardour_region.lua makes the track so that no port is registered twice, which was how that
    // came about), the session is made once more, afresh: never a second track in the same one.
    if (first && played.exitCode != 0 && played.output.find("Port already exists") != std::string::npos) {
      std::filesystem::remove_all(folder.path() / "session");
      played = runCommand(run + " 2>&1");
    }
    ASSERT_EQ(played.exitCode, 0) << played.output;
    ASSERT_NE(played.output.find("Ardour played " + std::string(row.displayName) + " through VST3"), std::string::npos)
        << played.output;
    for (const auto& [index, value] : kSettings) {
      std::ostringstream line;
      line << "value " << index << " " << std::fixed;
      line.precision(6);
      line << value << "\n";
      EXPECT_NE(played.output.find(line.str()), std::string::npos) << line.str() << played.output;
    }
    for (int channel = 0; channel < 2; ++channel) {
      const auto ardour = readFloatWav(folder.file(std::string(phase) + "-" + std::to_string(channel + 1) + ".wav"));
      expectSameSound(ardour, ours[static_cast<std::size_t>(channel)],
                      std::string(row.key) + " channel " + std::to_string(channel + 1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Instruments, ArdourVst3, testing::Values(Instrument::classic, Instrument::refined),
                         [](const testing::TestParamInfo<Instrument>& info) { return instrumentInfo(info.param).key; });

}  // namespace
}  // namespace kv30::faces
