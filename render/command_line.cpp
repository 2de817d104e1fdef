/*
 * Turns the argument vector into one RenderCommand, or into a single message that says what is
 * wrong. A single pass records the options and checks each value by itself; the rules that tie
 * options together run after it, because options may come in any order. The helpers report by
 * value: an empty string means good, and the first problem ends the parse. The output format is
 * not stored but derived by outputFormat from the output name and the kept --format words, so the
 * closing checks can run only once both are known. The file system is asked only for the kind of
 * the output path; nothing is opened here.
 */
#include "render/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kv30::render {

// The ranges and defaults here are plain text, separate from the checks in parseCommandLine, the
// limits in kGlobalOptionFlags and the defaults in RenderCommand. A changed limit has to be
// changed here as well, or the help contradicts the parser.
const char* const kUsage =
    "usage: kv30-render IN.mid -o OUT.wav [options]\n"
    "       kv30-render IN.mid|FOLDER... -O OUTDIR [--jobs N] [options]\n"
    "       kv30-render --list-params [--plugin KV30.so]\n"
    "       kv30-render --list-presets [--model classic|refined]\n"
    "Renders Standard MIDI Files (format 0 or 1) through the KV30 plug-in into stereo audio files.\n"
    "  -o OUT.wav              output file (written under a temporary name, renamed when complete);\n"
    "                          '-' writes to standard output; a FIFO or device is written in place\n"
    "  -O OUTDIR               render every input (and every .mid in a folder) to OUTDIR/NAME.wav\n"
    "  --jobs N                files rendered at once with -O, 1..64 (default: one per processor)\n"
    "  --rate HZ               sample rate, 8000..192000 (default 48000)\n"
    "  --block FRAMES          host block size, 1..8192 (default 512); events travel with their offset\n"
    "                          in the block, and every block size gives the same file\n"
    "  --preset NAME           start from a factory or user preset (see --list-presets); --set values\n"
    "                          apply after it\n"
    "  --set \"NAME=VALUE\"      set a parameter by its name to 0..1 (repeatable; see --list-params)\n"
    "  --tuning N              1..7 stretch tuning A=437..443 Hz, 8..14 equal temperament (default: options file)\n"
    "  --velocity-curve N      1 linear, 2 natural, 3 hard, 4 very hard\n"
    "  --wood-noise N          key noise level 1..5 (-6, -3, 0, +3, +6 dB)\n"
    "  --pedal-noise N         pedal noise level 1..5\n"
    "  --tremolo-mode N        1 mono, 2 stereo\n"
    "                          (these five apply to this render only; the options file is left alone)\n"
    "  --scale FILE.scl        tune to a Scala scale instead of --tuning (the standard mapping: key 69\n"
    "                          at 440 Hz, key 60 degree 0); keys the strings cannot hold at the rate\n"
    "                          sound nothing, and are named\n"
    "  --keyboard-map FILE.kbm the scale's Scala keyboard mapping (reference key and frequency, keys\n"
    "                          mapped and unmapped)\n"
    "  --tail SECONDS          longest tail after the piece, 0..600 (default 30); the tail ends\n"
    "                          earlier once the output stays below -100 dBFS for half a second\n"
    "  --format F              float32 (default), pcm24, pcm16 (TPDF dither); wav, rf64; flac, flac24,\n"
    "                          flac16; mp3, ogg (Vorbis), opus (repeatable). Default: from the\n"
    "                          extension (.wav, .rf64, .flac, .mp3, .ogg, .opus; WAV without one);\n"
    "                          WAV past 4 GiB is written as RF64. MP3 takes rates up to 48000 Hz,\n"
    "                          Opus 8000, 12000, 16000, 24000 or 48000 Hz\n"
    "  --quality Q             0..1 (1 best) for mp3 (bit rate), ogg (VBR quality), opus (bit rate);\n"
    "                          for flac only the effort (it stays lossless); default: each codec's own\n"
    "  --normalize-peak DB     scale the whole render so its peak is DB dBFS (-60..0)\n"
    "  --normalize-loudness L  scale the whole render to L LUFS integrated loudness (-70..0)\n"
    "  --no-preroll            start the file at the instance's resume; by default the instance first\n"
    "                          runs 2 s unheard, as in a host, so the file starts silent\n"
    "  --plugin PATH           the module to load (default: KV30.so of this build)\n"
    "  --model classic|refined the instrument: its module beside --plugin's (KV30.so, KV30 Refined.so);\n"
    "                          without --model the plug-in module plays as it is (default Classic)\n"
    "  --list-params           print the plug-in's parameters and their default values\n"
    "  --list-presets          print the instrument's factory presets and the user's presets (kept in\n"
    "                          ~/.config/kv30/presets, or $XDG_CONFIG_HOME/kv30/presets)\n"
    "Exit status: 0 every file rendered, 1 an input, the plug-in or an output failed, 2 bad command line.\n";

namespace {

// True only when the entire text is one decimal number that fits a long: "48000" passes, while
// "48k", "+5", " 5" and an empty text do not. For "48k" the value is already set to 48 when false
// comes back, so callers must test the result before they use the number.
bool parseWhole(const std::string& text, long& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

bool parseReal(const std::string& text, double& value) {
  // strtod skips leading white space by itself, which the end check below would not notice, so "
  // 0.5" is refused here. The cast matters because isspace is undefined for negative char values.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* stop = nullptr;
  value = std::strtod(text.c_str(), &stop);
  // strtod also reads "inf" and "nan" and turns "1e999" into infinity. Refusing these lets callers
  // rely on two plain comparisons for a range, which a NaN would slip through.
  return stop == text.c_str() + text.size() && std::isfinite(value);
}

std::string readSetting(const std::string& text, ParameterSetting& setting) {
  // The split is at the last equals sign, so a name may itself contain one: "A=B=0.5" gives the
  // name "A=B" and the value 0.5. A text that starts with its only equals sign has no name and is
  // refused.
  const std::size_t equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) return "--set needs NAME=VALUE, got '" + text + "'";
  setting.name = text.substr(0, equals);
  double value = 0.0;
  if (!parseReal(text.substr(equals + 1), value))
    return "--set " + setting.name + ": '" + text.substr(equals + 1) + "' is not a number";
  if (value < 0.0 || value > 1.0)
    return "--set " + setting.name + ": value " + text.substr(equals + 1) + " is out of range 0..1";
  setting.value = static_cast<float>(value);
  return {};
}

// An existing output that is no regular file or folder (a FIFO, a device): written in place.
bool isStream(const std::string& path) {
  struct stat status {};
  // The mode is read only if stat succeeds, so a path that does not exist yet is no stream. stat
  // follows symbolic links, so a link to a FIFO counts as one.
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// The parser asks this before it looks at a value, so a new option with a value needs an entry
// here as well as its own branch. Without the entry it is reported as unknown; without the branch
// its value is swallowed silently. Names must match in full, so "--rate=48000" is unknown.
bool takesValue(const std::string& argument) {
  for (const char* option :
       {"-o", "-O", "--plugin", "--model", "--rate", "--block", "--tail", "--format", "--set", "--jobs",
        "--normalize-peak", "--normalize-loudness", "--quality", "--preset", "--scale", "--keyboard-map"})
    if (argument == option) return true;
  for (const GlobalOptionFlag& flag : kGlobalOptionFlags)
    if (argument == flag.flag) return true;
  return false;
}

}  // namespace

CommandLineResult parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLineResult result;
  RenderCommand& command = result.command;
  // Returns a copy of the result with the message set. The command in it keeps whatever was read
  // before the error, so callers must look at the error first.
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Help ends the parse at once, skipping later arguments and the combined checks. An error
    // earlier on the line still wins, and in "-o --help" the word is the value of -o and never
    // gets here.
    if (argument == "--help" || argument == "-h") {
      command.help = true;
      return result;
    }
    if (argument == "--list-params") {
      command.listParameters = true;
      continue;
    }
    if (argument == "--list-presets") {
      command.listPresets = true;
      continue;
    }
    if (argument == "--no-preroll") {
      command.preroll = false;
      continue;
    }
    // A lone "-" or an empty argument counts as an input. There is no "--" separator, so a file
    // whose name starts with a dash has to be given with a path, such as "./-a.mid".
    if (argument.size() < 2 || argument[0] != '-') {
      command.inputs.push_back(argument);
      continue;
    }
    if (!takesValue(argument)) return fail("unknown option " + argument);
    if (i + 1 >= arguments.size()) return fail(argument + " needs a value");
    // The next argument is taken as it stands, even with a leading dash; "--normalize-peak -3" and
    // "-o -" depend on that.
    const std::string& value = arguments[++i];
    long whole = 0;
    double real = 0.0;
    // Tried for every value, including names and paths. Failure means nothing until a branch that
    // needs a whole number tests isWhole.
    const bool isWhole = parseWhole(value, whole);
    auto bad = [&](const char* range) {
      return fail("bad value for " + argument + ": '" + value + "' (" + range + ")");
    };

    bool matchedOption = false;
    // The position in kGlobalOptionFlags is also the slot in globalOptions, so the order of that
    // table must not change on its own: slot 0 is --tuning, which the check against --scale relies
    // on.
    for (std::size_t o = 0; o < kGlobalOptionFlags.size(); ++o) {
      const GlobalOptionFlag& flag = kGlobalOptionFlags[o];
      if (argument != flag.flag) continue;
      if (!isWhole || whole < flag.minimum || whole > flag.maximum)
        return fail("bad value for " + argument + ": '" + value + "' (" + std::to_string(flag.minimum) + ".." +
                    std::to_string(flag.maximum) + ")");
      command.globalOptions[o] = static_cast<int>(whole);
      matchedOption = true;
    }
    if (matchedOption) continue;

    if (argument == "-o") {
      command.output = value;
    } else if (argument == "-O") {
      command.outputFolder = value;
    } else if (argument == "--jobs") {
      // 0 is refused although it is the default in RenderCommand, where it stands for one job per
      // processor; that choice is made by leaving the option out.
      if (!isWhole || whole < 1 || whole > 64) return bad("1..64");
      command.jobs = static_cast<int>(whole);
    } else if (argument == "--normalize-peak") {
      if (!parseReal(value, real) || real < -60.0 || real > 0.0) return bad("-60..0 dBFS");
      command.normalizePeakDb = real;
    } else if (argument == "--normalize-loudness") {
      if (!parseReal(value, real) || real < -70.0 || real > 0.0) return bad("-70..0 LUFS");
      command.normalizeLoudnessLufs = real;
    } else if (argument == "--plugin") {
      command.pluginPath = value;
    } else if (argument == "--model") {
      command.model = instrumentByKey(value);
      if (!command.model) return bad(kInstrumentKeyList);
    } else if (argument == "--rate") {
      if (!isWhole || whole < 8000 || whole > 192000) return bad("8000..192000");
      command.sampleRate = static_cast<int>(whole);
    } else if (argument == "--block") {
      if (!isWhole || whole < 1 || whole > 8192) return bad("1..8192");
      command.blockFrames = static_cast<int>(whole);
    } else if (argument == "--tail") {
      if (!parseReal(value, real) || real < 0.0 || real > 600.0) return bad("0..600 seconds");
      command.tailSeconds = real;
    } else if (argument == "--format") {
      // This format is scratch, used only to test the word. The word itself is kept and applied
      // again in outputFormat, since the starting format depends on an -o that may come later on
      // the line.
      host::AudioFormat format;
      if (!host::applyFormatName(value, format))
        return bad("float32, pcm24, pcm16, wav, rf64, flac, flac24, flac16, mp3, ogg or opus");
      command.formatWords.push_back(value);
    } else if (argument == "--quality") {
      if (!parseReal(value, real) || real < 0.0 || real > 1.0) return bad("0..1");
      command.quality = real;
    } else if (argument == "--scale") {
      command.scaleFile = value;
    } else if (argument == "--keyboard-map") {
      command.keyboardMapFile = value;
    } else if (argument == "--preset") {
      if (value.empty()) return bad("a preset's name; see --list-presets");
      command.preset = value;
    } else if (argument == "--set") {
      ParameterSetting setting;
      // Settings are appended without merging, so a name given twice stays in the list twice, in
      // command-line order.
      if (std::string error = readSetting(value, setting); !error.empty()) return fail(error);
      command.settings.push_back(setting);
    }
  }
  // Listing needs neither input nor output, so it leaves before those checks, but only after the
  // whole line was read, so that --plugin and --model count wherever they stand.
  if (command.listParameters || command.listPresets) return result;
  if (command.inputs.empty()) return fail("no input MIDI file given");
  // Emptiness stands for "not given", so -o with an empty value ends up here too.
  if (command.output.empty() && command.outputFolder.empty())
    return fail("no output given (-o OUT.wav, or -O OUTDIR for several files)");
  if (!command.output.empty() && !command.outputFolder.empty()) return fail("-o and -O exclude each other");
  if (!command.output.empty() && command.inputs.size() > 1)
    return fail("more than one input file with -o; use -O OUTDIR to render each to a file of its own");
  if (!command.keyboardMapFile.empty() && command.scaleFile.empty())
    return fail("--keyboard-map needs a --scale to map");
  if (!command.scaleFile.empty() && command.globalOptions[0]) return fail("--scale and --tuning exclude each other");
  // Tests whether both were given, not their values: a target of 0 dB still counts as given.
  if (command.normalizePeakDb && command.normalizeLoudnessLufs)
    return fail("--normalize-peak and --normalize-loudness exclude each other");
  // An existing file is first checked against the input and the module (by the render job).
  struct stat existing {};
  // With -O the output name is empty, so stat fails and outputNameProblem returns at once without
  // a complaint.
  if (stat(command.output.c_str(), &existing) != 0)
    if (std::string problem = outputNameProblem(command); !problem.empty()) return fail(problem);
  const host::AudioFormat format = outputFormat(command);
  if (std::string problem = host::formatProblem(format); !problem.empty()) return fail(problem);
  // Has to wait until here, as the rates allowed depend on the format, which -o and --format
  // settle together.
  if (std::string problem = host::rateProblem(format, command.sampleRate); !problem.empty())
    return fail(problem + " (use --rate)");
  return result;
}

std::string outputNameProblem(const RenderCommand& command) {
  const bool containerChosen = std::any_of(command.formatWords.begin(), command.formatWords.end(),
                                           [](const std::string& word) { return host::namesContainer(word); });
  if (command.output.empty() || command.output == "-" || containerChosen || isStream(command.output) ||
      !host::hasUnknownExtension(command.output))
    return {};
  return "'" + command.output + "': unknown extension; name the file " + host::knownExtensions() +
         " (or none for WAV), or choose with --format";
}

host::AudioFormat outputFormat(const RenderCommand& command) {
  // A FIFO or device keeps the default format whatever its name says: an existing FIFO called
  // "out.flac" is not treated as FLAC unless --format asks for it.
  host::AudioFormat format = command.output.empty() || command.output == "-" || isStream(command.output)
                                 ? host::AudioFormat{}
                                 : host::formatForPath(command.output);
  // The words apply in order on top of the extension's format, so a later one can override an
  // earlier one. The result is ignored because parseCommandLine keeps only words that passed the
  // same call.
  for (const std::string& word : command.formatWords) host::applyFormatName(word, format);
  format.quality = command.quality;
  return format;
}

}  // namespace kv30::render
