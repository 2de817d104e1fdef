// kv30-host render PATH [options]: plays one note through a module and reports the levels.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#if !defined(_WIN32)
#include "host/audio_file.h"
#endif
#include "host/host.h"
#include "host/instrument_module.h"

namespace kv30::host {
namespace {

constexpr const char* kUsage =
    "usage: kv30-host render PATH [--note KEY] [--velocity 1..127] [--hold SECONDS]\n"
    "                             [--seconds SECONDS] [--rate HZ] [--block FRAMES] [-o OUT.wav]\n"
    "                             [--model classic|refined]\n"
    "  plays KEY (default 60) at the velocity (default 100) for --hold seconds (default 1),\n"
    "  renders --seconds in all (default 2) and prints each output's peak and RMS level.\n"
    "  Fails when an output holds a non-finite sample. --model plays that instrument's module\n"
    "  beside PATH.\n";

// The initial values are the defaults for options left out. parseOptions() stores a number only
// after its range check, so runRender() can narrow them without checking again.
struct RenderOptions {
  std::string path;
  // Empty means that no file is written.
  std::string output;
  std::optional<Instrument> model;  // none: the module at path as it is
  long note = 60;
  long velocity = 100;
  double holdSeconds = 1.0;
  double totalSeconds = 2.0;
  double sampleRate = 48000.0;
  long blockSize = 512;
};

// Reads the command line; an empty string on success, else the message to print.
std::string parseOptions(const std::vector<std::string>& args, RenderOptions& options) {
  // The path may stand before, between or after the options. When an option is repeated, the last
  // one wins.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') {
      if (!options.path.empty()) return "more than one module path: " + arg;
      options.path = arg;
      continue;
    }
    // Checked before the name is, so an unknown option in last place is told it needs a value.
    if (i + 1 >= args.size()) return arg + " needs a value";
    const std::string& value = args[++i];
    // Both readings are tried up front so that the branches below can test presence and range
    // together. "60.5" leaves integer empty, so --note refuses it while --hold accepts it.
    auto integer = parseInteger(value);
    auto number = parseNumber(value);
    std::string modelError;
    if (arg == "-o") {
      options.output = value;
    } else if (arg == "--model") {
      options.model = parseModel(value, modelError);
      if (!options.model) return modelError;
    } else if (arg == "--note" && integer && *integer >= 0 && *integer <= 127) {
      options.note = *integer;
    } else if (arg == "--velocity" && integer && *integer >= 1 && *integer <= 127) {
      options.velocity = *integer;
    } else if (arg == "--hold" && number && *number >= 0.0 && *number <= 600.0) {
      options.holdSeconds = *number;
    } else if (arg == "--seconds" && number && *number > 0.0 && *number <= 600.0) {
      options.totalSeconds = *number;
    } else if (arg == "--rate" && number && *number >= 8000.0 && *number <= 384000.0) {
      options.sampleRate = *number;
    } else if (arg == "--block" && integer && *integer >= 1 && *integer <= 65536) {
      options.blockSize = *integer;
    } else if (arg == "-o" || arg == "--note" || arg == "--velocity" || arg == "--hold" || arg == "--seconds" ||
               arg == "--rate" || arg == "--block") {
      // Reached when the name is known but its test failed, such as --note 128, which gives "bad
      // value for --note: 128".
      return "bad value for " + arg + ": " + value;
    } else {
      return "unknown option " + arg;
    }
  }
  if (options.path.empty()) return "no module path given";
  return {};
}

// Full scale, 1.0, is 0 dB and 0.5 is about -6.0 dB. Silence has no logarithm, so it's given as
// minus infinity.
double toDecibels(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY; }

int runRender(const std::vector<std::string>& args) {
  RenderOptions options;
  if (std::string problem = parseOptions(args, options); !problem.empty()) {
    std::fprintf(stderr, "kv30-host render: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
  }
  std::string error;
  auto module = loadInstrumentModule(options.path, options.model, error);
  if (!module) {
    std::fprintf(stderr, "kv30-host: %s\n", error.c_str());
    return kExitFailure;
  }
  HostSettings settings;
  settings.sampleRate = static_cast<float>(options.sampleRate);
  settings.blockSize = static_cast<std::int32_t>(options.blockSize);
  auto instance = Instance::create(*module, settings, error);
  if (!instance) {
    std::fprintf(stderr, "kv30-host: %s\n", error.c_str());
    return kExitFailure;
  }
  instance->start();
  // With the defaults, 2 s at 48000 Hz gives 96000 frames and the release falls on frame 48000.
  // Rounding keeps a product just under a whole number from losing a frame.
  const auto frames = static_cast<std::int64_t>(std::llround(options.totalSeconds * options.sampleRate));
  const auto release = static_cast<std::int64_t>(std::llround(options.holdSeconds * options.sampleRate));
  const auto key = static_cast<unsigned char>(options.note);
  // A note-on and a note-off on the first MIDI channel, in time order. --hold may exceed
  // --seconds, which puts the note-off beyond the last rendered frame.
  std::vector<TimedMidi> events = {{0, 0x90, key, static_cast<unsigned char>(options.velocity)},
                                   {release, 0x80, key, 0}};
  std::vector<std::vector<float>> outputs = instance->render(events, frames);
  // Ends the plug-in before the levels are worked out; outputs holds its own samples and doesn't
  // need it any more.
  instance.reset();
  if (outputs.empty()) {
    std::fprintf(stderr, "kv30-host: %s has no outputs or no processReplacing\n", options.path.c_str());
    return kExitFailure;
  }

  bool allFinite = true;
  for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
    double peak = 0.0;
    double sumSquares = 0.0;
    long nonFinite = 0;
    for (float sample : outputs[channel]) {
      // One NaN would spoil the sum for the whole channel, so such samples are counted and left
      // out of peak and sum.
      if (!std::isfinite(sample)) {
        ++nonFinite;
        continue;
      }
      peak = std::fmax(peak, std::fabs(sample));
      // Widened before multiplying, so the square is formed in double. A steady signal of 0.5 ends
      // with peak and RMS both at -6.0 dBFS.
      sumSquares += static_cast<double>(sample) * sample;
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(outputs[channel].size()));
    std::printf("output %zu: peak %.1f dBFS, rms %.1f dBFS, non-finite samples %ld\n", channel, toDecibels(peak),
                toDecibels(rms), nonFinite);
    // Only remembered here, so the remaining channels still get their line before the command
    // fails.
    allFinite = allFinite && nonFinite == 0;
  }
  if (!options.output.empty()) {
#if defined(_WIN32)
    std::fprintf(stderr, "kv30-host: this build writes no audio files (-o needs libsndfile)\n");
    return kExitFailure;
#else
    // The format follows the extension: .wav (float32), .rf64, .flac (24 bits).
    std::vector<const float*> channels;
    // These pointers borrow from outputs, which must stay unchanged until the file is written.
    for (const auto& output : outputs) channels.push_back(output.data());
    // An empty string means success. The length is taken from the first channel and applies to
    // them all.
    error = writeAudioFile(options.output, channels.data(), static_cast<int>(channels.size()),
                           static_cast<std::int64_t>(outputs[0].size()), static_cast<int>(options.sampleRate),
                           formatForPath(options.output));
    if (!error.empty()) {
      std::fprintf(stderr, "kv30-host: %s\n", error.c_str());
      return kExitFailure;
    }
    std::printf("wrote %s\n", options.output.c_str());
#endif
  }
  // Comes after the file is written, so a render with non-finite samples fails but still leaves
  // its output behind.
  if (!allFinite) {
    std::fprintf(stderr, "kv30-host: the module wrote non-finite samples\n");
    return kExitFailure;
  }
  return kExitOk;
}

const Registration registration({"render", "render PATH [--note KEY] [-o OUT.wav] ...",
                                 "play one note and print each output's level", runRender});

}  // namespace
}  // namespace kv30::host
