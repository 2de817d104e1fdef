// The command line of kv30-render, read into one record. Every value is checked here, so a
// bad command line gets one clear message before anything is loaded or written.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/global_options.h"
#include "engine/instrument.h"
#include "host/audio_file.h"

namespace kv30::render {

// The five global options as the command line names them, in the order of their numbers
// (1 Tuning .. 5 TremoloMode); the ranges are the options' own (engine/global_options.h).
struct GlobalOptionFlag {
  const char* flag;
  int minimum;
  int maximum;
};
inline constexpr std::array<GlobalOptionFlag, kOptionCount> kGlobalOptionFlags = {{
    {"--tuning", 1, optionMaximum(OptionId::Tuning)},
    {"--velocity-curve", 1, optionMaximum(OptionId::Dynamics)},
    {"--wood-noise", 1, optionMaximum(OptionId::WoodLevel)},
    {"--pedal-noise", 1, optionMaximum(OptionId::PedalLevel)},
    {"--tremolo-mode", 1, optionMaximum(OptionId::TremoloMode)},
}};

struct ParameterSetting {
  std::string name;  // as the plug-in names it; checked against the plug-in later
  float value;       // 0..1
};

struct RenderCommand {
  std::vector<std::string> inputs;              // MIDI files, or folders whose .mid/.midi files are taken
  std::string output;                           // -o: the one output file ("-": standard output)
  std::string outputFolder;                     // -O: one NAME.wav (.flac, .rf64) per input
  std::string pluginPath;                       // empty: the KV30 module of this build
  std::optional<Instrument> model;              // --model: that instrument's module beside the plug-in
  int sampleRate = 48000;                       // Hz
  int blockFrames = 512;                        // host block size
  double tailSeconds = 30.0;                    // longest tail after the piece
  int jobs = 0;                                 // files rendered at once; 0: one per processor
  std::vector<std::string> formatWords;         // --format, in command-line order
  double quality = -1.0;                        // --quality 0..1 for MP3, Ogg, Opus, FLAC; <0: default
  std::optional<double> normalizePeakDb;        // dBFS the render's peak is scaled to
  std::optional<double> normalizeLoudnessLufs;  // LUFS its integrated loudness is scaled to
  std::vector<ParameterSetting> settings;       // --set, in command-line order
  std::string preset;                           // --preset: applied before the --set values
  std::string scaleFile;                        // --scale: a Scala .scl tuning instead of --tuning
  std::string keyboardMapFile;                  // --keyboard-map: its .kbm mapping
  std::string scaleText;                        // the two files' text, read before rendering
  std::string keyboardMapText;
  std::array<std::optional<int>, 5> globalOptions;  // --tuning .. --tremolo-mode
  bool preroll = true;                              // let the instance settle before time zero
  bool listParameters = false;
  bool listPresets = false;
  bool help = false;
};

// The output format: from the output file's extension (WAV for a folder, standard output, a
// name without an extension or an existing FIFO or device), then each --format word in turn.
host::AudioFormat outputFormat(const RenderCommand& command);

// Why the -o name gives no format: an extension that names none, without a --format word that
// chooses the container. Empty when it is good (no extension and FIFOs are WAV).
std::string outputNameProblem(const RenderCommand& command);

struct CommandLineResult {
  RenderCommand command;
  std::string error;  // empty when the command line is good
};

CommandLineResult parseCommandLine(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace kv30::render
