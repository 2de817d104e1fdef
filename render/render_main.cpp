// kv30-render: renders a Standard MIDI File through the KV30 plug-in, loaded from its module
// and driven through its AEffect record exactly as a host drives it (events, then audio, block
// after block), into a WAV file.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "plugin/vendor_requests.h"
#include "render/command_line.h"
#include "render/midi_file.h"
#include "render/render_loop.h"
#include "render/wav_output.h"

namespace kv30::render {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr double kMaxPieceSeconds = 4 * 3600.0;  // longer means a broken time base, not music

// The temporary output, removed if the user interrupts the render (async-signal-safe unlink).
char interruptedOutput[4096] = {};

void removeOutputAndExit(int signalNumber) {
  if (interruptedOutput[0] != '\0') unlink(interruptedOutput);
  _exit(128 + signalNumber);
}

int failWith(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "kv30-render: %s\n", message.c_str());
  return status;
}

// The module of this build: beside the tool's own folder (build/<preset>/plugin/KV30.so), or in
// the tool's folder itself.
std::string defaultPluginPath() {
  std::error_code error;
  const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "KV30.so";
  for (const std::filesystem::path& candidate :
       {tool.parent_path().parent_path() / "plugin" / "KV30.so", tool.parent_path() / "KV30.so"}) {
    if (std::filesystem::exists(candidate, error)) return candidate.string();
  }
  return (tool.parent_path().parent_path() / "plugin" / "KV30.so").string();
}

// The plug-in instance as the block loop sees it.
class HostedPlugin : public BlockProcessor {
 public:
  explicit HostedPlugin(host::Instance& instance) : instance_(instance) {}

  void processEvents(const TimedMidiEvent* events, int count) override {
    std::vector<host::TimedMidi> block;
    block.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) block.push_back({0, events[i].bytes[0], events[i].bytes[1], events[i].bytes[2]});
    instance_.sendMidi(block, 0);  // every event at the block's first sample
  }

  void processReplacing(float* left, float* right, int frames) override {
    float* outputs[2] = {left, right};
    float* inputs[2] = {nullptr, nullptr};
    vst::AEffect* effect = instance_.effect();
    effect->processReplacing(effect, inputs, outputs, frames);
  }

 private:
  host::Instance& instance_;
};

// A progress bar on stderr, redrawn at most a few times a second.
class ProgressBar {
 public:
  ProgressBar(bool enabled, double songSeconds, int sampleRate)
      : enabled_(enabled), songSeconds_(songSeconds), sampleRate_(sampleRate) {}

  void update(std::int64_t frames, bool inTail) {
    if (!enabled_) return;
    const double seconds = static_cast<double>(frames) / sampleRate_;
    const double share = songSeconds_ > 0.0 ? std::fmin(1.0, seconds / songSeconds_) : 1.0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(share * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    if (inTail)
      std::fprintf(stderr, "\r[%s] tail %6.1f s          ", bar, seconds - songSeconds_);
    else
      std::fprintf(stderr, "\r[%s] %3d%% %6.1f / %.1f s", bar, static_cast<int>(share * 100.0), seconds, songSeconds_);
    std::fflush(stderr);
  }

  void clear() {
    if (enabled_) std::fprintf(stderr, "\r%60s\r", "");
  }

 private:
  bool enabled_;
  double songSeconds_;
  int sampleRate_;
};

int listParameters(host::Instance& instance) {
  const vst::AEffect* effect = instance.effect();
  std::printf("%-4s %-24s %s\n", "#", "name", "default");
  for (int i = 0; i < effect->numParams; ++i)
    std::printf("%-4d %-24s %s\n", i, instance.parameterName(i).c_str(), instance.parameterDisplay(i).c_str());
  return 0;
}

// Finds each --set name among the plug-in's parameters; an empty string or the error.
std::string resolveSettings(host::Instance& instance, const std::vector<ParameterSetting>& settings,
                            std::vector<int>& indices) {
  const int count = instance.effect()->numParams;
  for (const ParameterSetting& setting : settings) {
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
      if (instance.parameterName(i) == setting.name) found = i;
    if (found < 0) return "unknown parameter '" + setting.name + "' (kv30-render --list-params shows the names)";
    indices.push_back(found);
  }
  return {};
}

std::string decibels(float level) {
  if (!(level > 0.0f)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level));
  return text;
}

int run(const RenderCommand& command) {
  // 1. The input, before anything is loaded or written.
  MidiSequence sequence;
  if (!command.listParameters) {
    MidiReadResult read = readMidiFile(command.input);
    if (!read.error.empty()) return failWith(read.error);
    sequence = std::move(read.sequence);
    if (sequence.lengthSeconds > kMaxPieceSeconds)
      return failWith("'" + command.input + "' lasts " + std::to_string(static_cast<long long>(sequence.lengthSeconds)) +
                      " s; kv30-render renders pieces of at most 4 hours");
  }

  // 2. The plug-in: loaded, created and told to keep its options to itself.
  std::string error;
  const std::string pluginPath = command.pluginPath.empty() ? defaultPluginPath() : command.pluginPath;
  std::unique_ptr<host::Module> module = host::Module::load(pluginPath, error);
  if (!module) return failWith("cannot load the plug-in '" + pluginPath + "': " + error);
  host::HostSettings settings;
  settings.sampleRate = static_cast<float>(command.sampleRate);
  settings.blockSize = command.blockFrames;
  std::unique_ptr<host::Instance> instance = host::Instance::create(*module, settings, error);
  if (!instance) return failWith("the plug-in '" + pluginPath + "' gives no instance: " + error);
  if (instance->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 0) != 1)
    return failWith("'" + pluginPath + "' is not the KV30 plug-in");
  if (command.listParameters) return listParameters(*instance);
  for (std::size_t o = 0; o < command.globalOptions.size(); ++o) {
    if (command.globalOptions[o])
      instance->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, static_cast<vst::VstIntPtr>(o + 1), nullptr,
                         static_cast<float>(*command.globalOptions[o]));
  }
  std::vector<int> settingIndices;
  if (std::string unknown = resolveSettings(*instance, command.settings, settingIndices); !unknown.empty())
    return failWith(unknown);

  // 3. The output, under a temporary name until it is complete.
  WavOutput output;
  if (std::string failed = output.open(command.output, command.sampleRate, command.format); !failed.empty())
    return failWith(failed);
  std::snprintf(interruptedOutput, sizeof interruptedOutput, "%s", output.temporaryPath().c_str());
  signal(SIGINT, removeOutputAndExit);
  signal(SIGTERM, removeOutputAndExit);

  // 4. Switch on (rate, block size, resume), then the parameters: requests before the first
  // resume would be dropped.
  instance->start();
  for (std::size_t i = 0; i < command.settings.size(); ++i) {
    vst::AEffect* effect = instance->effect();
    effect->setParameter(effect, settingIndices[i], command.settings[i].value);
  }

  // 5. Render.
  RenderSettings renderSettings;
  renderSettings.sampleRate = command.sampleRate;
  renderSettings.maxBlockFrames = command.blockFrames;
  renderSettings.tailLimitSeconds = command.tailSeconds;
  HostedPlugin plugin(*instance);
  ProgressBar progress(isatty(STDERR_FILENO) != 0, sequence.lengthSeconds, command.sampleRate);
  std::string writeError;
  const auto started = std::chrono::steady_clock::now();
  const RenderStats stats = renderSequence(
      sequence, renderSettings, plugin,
      [&](const float* left, const float* right, int frames) {
        writeError = output.write(left, right, frames);
        return writeError.empty();
      },
      [&](std::int64_t frames, bool inTail) { progress.update(frames, inTail); });
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.clear();
  instance.reset();  // suspend and close, as a host does when it is done

  // 6. Keep the result only when it is whole and sound.
  if (!writeError.empty()) return failWith(writeError);
  if (stats.nonFinite > 0) {
    output.abandon();
    return failWith("the plug-in produced " + std::to_string(stats.nonFinite) + " non-finite samples; no output written");
  }
  if (std::string failed = output.finish(); !failed.empty()) return failWith(failed);
  interruptedOutput[0] = '\0';

  const double seconds = static_cast<double>(stats.frames) / command.sampleRate;
  const double tail = static_cast<double>(stats.frames - stats.songFrames) / command.sampleRate;
  std::fprintf(stderr, "%s: %.2f s (%.2f s tail%s) at %d Hz, peak %s, %.1fx real time\n", command.output.c_str(),
               seconds, tail, stats.tailCutShort ? ", cut at --tail" : "", command.sampleRate,
               decibels(stats.peak).c_str(), wallSeconds > 0.0 ? seconds / wallSeconds : 0.0);
  return 0;
}

}  // namespace
}  // namespace kv30::render

int main(int argc, char** argv) {
  using namespace kv30::render;
  const CommandLineResult parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.command.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kv30-render: %s\n%s", parsed.error.c_str(), kUsage);
    return kExitUsage;
  }
  return run(parsed.command);
}
