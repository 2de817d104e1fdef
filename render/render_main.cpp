// kv30-render: renders Standard MIDI Files through the KV30 plug-in, loaded from its module and
// driven through its AEffect record exactly as a host drives it (events, then audio, block
// after block), into audio files: one file with -o, or a whole set in parallel with -O.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/piano_engine.h"
#include "engine/scala_tuning.h"
#include "host/host.h"
#include "host/instrument_module.h"
#include "host/interrupted_outputs.h"
#include "host/manual_page.h"
#include "kv30_version.h"
#include "options/options_file.h"
#include "options/presets.h"
#include "plugin/vendor_requests.h"
#include "render/command_line.h"
#include "render/levels.h"
#include "render/render_job.h"

namespace kv30::render {
namespace {

namespace fs = std::filesystem;

// 1 stands for a run that failed, even if only one file of a set did; 2 is kept for command lines
// that cannot be used.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Returns the status it was given, so a caller can report and leave in one statement.
int failWith(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "kv30-render: %s\n", message.c_str());
  return status;
}

// The module of this build: beside the tool's own folder (build/<preset>/plugin/KV30.so), in
// the tool's folder itself, or where the release archives install it (PREFIX/lib/vst).
std::string defaultPluginPath() {
  std::error_code error;
  // The link leads to the running binary, so the search depends neither on the working directory
  // nor on how the tool was called.
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  if (error) return "KV30.so";
  // The order decides when several exist. For a tool at /opt/kv30/bin/kv30-render these are
  // /opt/kv30/plugin/KV30.so, /opt/kv30/bin/KV30.so and /opt/kv30/lib/vst/KV30.so.
  for (const fs::path& candidate :
       {tool.parent_path().parent_path() / "plugin" / "KV30.so", tool.parent_path() / "KV30.so",
        tool.parent_path().parent_path() / "lib" / "vst" / "KV30.so"}) {
    if (fs::exists(candidate, error)) return candidate.string();
  }
  // With no candidate present the first one is returned anyway, so that the load error in run()
  // names a full path.
  return (tool.parent_path().parent_path() / "plugin" / "KV30.so").string();
}

// A progress bar on stderr, redrawn at most a few times a second.
class ProgressBar {
 public:
  // renderOne enables the bar only when stderr is a terminal; otherwise update() and clear() do
  // nothing and no carriage returns end up in a log.
  ProgressBar(bool enabled, int sampleRate) : enabled_(enabled), sampleRate_(sampleRate) {}

  void update(std::int64_t frames, double songSeconds, bool inTail) {
    if (!enabled_) return;
    const double seconds = static_cast<double>(frames) / sampleRate_;
    // Capped at 1 because the tail runs past the piece; a piece of length 0 counts as done. At
    // 48000 Hz, 720000 frames are 15 s, which in a 60 s piece gives a share of 0.25: 7 of 30 marks
    // and 25%.
    const double share = songSeconds > 0.0 ? std::fmin(1.0, seconds / songSeconds) : 1.0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(share * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    // A carriage return erases nothing, so the tail text ends in blanks that cover what is left of
    // the longer percentage text.
    if (inTail)
      std::fprintf(stderr, "\r[%s] tail %6.1f s          ", bar, seconds - songSeconds);
    else
      std::fprintf(stderr, "\r[%s] %3d%% %6.1f / %.1f s", bar, static_cast<int>(share * 100.0), seconds, songSeconds);
    std::fflush(stderr);
    // The line just drawn has no newline yet; clear() takes this mark back before it wipes the
    // line.
    host::setProgressLineOpen(true);
  }

  void clear() {
    if (!enabled_) return;
    host::setProgressLineOpen(false);
    // The field of 60 columns covers the bar and its times, and the second return puts the cursor
    // back at the start for the next message.
    std::fprintf(stderr, "\r%60s\r", "");
  }

 private:
  bool enabled_;
  int sampleRate_;
};

std::string decibels(double level, const char* unit = "dBFS") {
  char text[32];
  // Written as a negated comparison so that NaN takes this branch too, along with zero and
  // negative levels, which have no logarithm.
  if (!(level > 0.0)) return std::string("-inf ") + unit;
  std::snprintf(text, sizeof text, "%+.1f %s", toDecibels(level), unit);
  return text;
}

std::string loudness(double lufs) {
  if (!std::isfinite(lufs)) return "-inf LUFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f LUFS", lufs);
  return text;
}

bool fixedPoint(const RenderCommand& command) {
  // Every encoding but Float32 counts as fixed point here. A further floating-point encoding would
  // have to be added, or clippingNote would report its peaks as clipped.
  return outputFormat(command).encoding != host::SampleEncoding::Float32;
}

// What a render above 0 dBFS means for its file; empty when it stayed below.
std::string clippingNote(const RenderCommand& command, const JobResult& job) {
  if (job.clippedSamples == 0) return {};
  // Fixed-point samples beyond full scale are lost in the file, so this note says how to avoid
  // them; float32 keeps them, so the other one only warns about a later conversion.
  if (fixedPoint(command))
    return "clipped: " + std::to_string(job.clippedSamples) + " samples beyond 0 dBFS (peak " + decibels(job.peak) +
           "); lower Piano Volume or use --normalize-peak";
  return "peak " + decibels(job.peak) + " above 0 dBFS (" + std::to_string(job.clippedSamples) +
         " samples; kept in float32, but they clip when converted to fixed point)";
}

int listParameters(const host::Module& module) {
  std::string error;
  std::unique_ptr<host::Instance> instance = host::Instance::create(module, host::HostSettings{}, error);
  if (!instance) return failWith("the plug-in '" + module.path() + "' gives no instance: " + error);
  // Index 0 of this request serves as the identity check: any answer but 1 means another plug-in.
  // moduleInstrument and renderFile ask the same before they use the instance.
  if (instance->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 0) != 1)
    return failWith("'" + module.path() + "' is not the KV30 plug-in");
  vst::AEffect* effect = instance->effect();
  // The default as --set takes it (0..1), then as the plug-in shows it (Refined: in its unit).
  std::printf("%-4s %-24s %-9s %s\n", "#", "name", "default", "shown as");
  // The instance is new and run() comes here before it applies a preset, so getParameter still
  // gives the defaults.
  for (int i = 0; i < effect->numParams; ++i) {
    const std::string label = instance->parameterLabel(i);
    // Strings made for this call live until printf returns, so their c_str() pointers hold. The
    // blank before the unit is printed only when there is a unit.
    std::printf("%-4d %-24s %-9f %s%s%s\n", i, instance->parameterName(i).c_str(),
                static_cast<double>(effect->getParameter(effect, i)), instance->parameterDisplay(i).c_str(),
                label.empty() ? "" : " ", label.c_str());
  }
  return 0;
}

// The instrument the module plays (through one instance that writes no options file).
std::optional<Instrument> moduleInstrument(const host::Module& module, std::string& error) {
  std::unique_ptr<host::Instance> instance = host::Instance::create(module, host::HostSettings{}, error);
  if (!instance) {
    // `error` comes in holding the reason from create() and is wrapped, not replaced.
    error = "the plug-in '" + module.path() + "' gives no instance: " + error;
    return std::nullopt;
  }
  // Stays empty when the module refuses the request; that case and an unknown unique ID end in the
  // same message below.
  std::optional<Instrument> instrument;
  if (instance->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 0) == 1)
    instrument = instrumentByUniqueId(instance->effect()->uniqueID);
  if (!instrument) error = "'" + module.path() + "' is not the KV30 plug-in";
  return instrument;
}

// A preset file that cannot be used costs a warning, not the run: the callers go on with the
// presets that did load. The warnings go to stderr, apart from the list on stdout.
void reportPresetProblems(const PresetLibrary& library) {
  for (const std::string& problem : library.problems)
    std::fprintf(stderr, "kv30-render: skipped a preset file: %s\n", problem.c_str());
}

int listPresets(Instrument instrument) {
  const PresetLibrary library = presetLibrary(instrument, userPresetFolder());
  reportPresetProblems(library);
  std::printf("%s presets:\n", instrumentInfo(instrument).displayName);
  for (const Preset& preset : library.presets) {
    const FactoryPreset* row = preset.factory ? factoryPresetByName(preset.name) : nullptr;
    // The text built for a user preset is a temporary that lives until the end of this statement,
    // long enough for printf.
    std::printf("  %-24s %s\n", preset.name.c_str(), row ? row->character : ("user preset, " + preset.path).c_str());
  }
  return 0;
}

// The preset's values as --set entries ahead of the command's own; false (with the message
// and the names there are) for an unknown name.
bool applyPresetSettings(Instrument instrument, RenderCommand& command, std::string& error) {
  const PresetLibrary library = presetLibrary(instrument, userPresetFolder());
  reportPresetProblems(library);
  const Preset* preset = findPreset(library, command.preset);
  // Leaves before command.settings is touched, so a failed call does not change the command's
  // settings.
  if (preset == nullptr) {
    error = unknownPresetMessage(library, command.preset, instrument);
    return false;
  }
  std::vector<ParameterSetting> settings;
  // Position i in the preset's values belongs to name i of kParameterNames, so both must keep the
  // same order. The names are turned into plug-in indices later, by resolveSettings in the job.
  for (std::size_t i = 0; i < preset->values.size(); ++i) settings.push_back({kParameterNames[i], preset->values[i]});
  // renderFile sets the entries in list order, so the later one wins: with 0.4 from the preset and
  // 0.7 from --set for the same name, the parameter ends at 0.7.
  settings.insert(settings.end(), command.settings.begin(), command.settings.end());
  command.settings = std::move(settings);
  return true;
}

// "C#4" for key 61.
std::string keyName(int key) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // For key 61, 61 % 12 = 1 gives "C#" and 61 / 12 - 1 = 4 the octave. Keys must not be negative,
  // or the remainder would index before the table.
  return kNames[key % 12] + std::to_string(key / 12 - 1);
}

// Reads the --scale and --keyboard-map files into the command, checks them as the plug-in will
// and says which playable keys will sound nothing. False with the message for a file refused.
bool readScaleFiles(Instrument instrument, RenderCommand& command, std::string& error) {
  constexpr std::size_t kMaxTuningFileBytes = 1 << 20;
  for (auto [path, text] : {std::pair<const std::string*, std::string*>{&command.scaleFile, &command.scaleText},
                            {&command.keyboardMapFile, &command.keyboardMapText}}) {
    // A file that was not named leaves its text as it was; the keyboard map is optional.
    if (path->empty()) continue;
    // The limit passed is one byte above the largest size allowed, so that a file of 1048577 bytes
    // can be told from one of exactly 1048576, which still passes.
    if (!readSmallTextFile(*path, kMaxTuningFileBytes + 1, *text)) {
      error = "cannot read '" + *path + "'";
      return false;
    }
    if (text->size() > kMaxTuningFileBytes) {
      error = "'" + *path + "' is too large for a tuning file";
      return false;
    }
  }
  // Parsed without asking whether a scale was named: run() calls this function only when one was.
  const auto scale = parseScalaScale(command.scaleText);
  if (!scale.value) {
    error = "'" + command.scaleFile + "': " + scale.error;
    return false;
  }
  // Without a map file the default mapping is used.
  KeyboardMapping mapping;
  if (!command.keyboardMapFile.empty()) {
    const auto read = parseKeyboardMapping(command.keyboardMapText);
    if (!read.value) {
      error = "'" + command.keyboardMapFile + "': " + read.error;
      return false;
    }
    mapping = *read.value;
  }
  // renderFile hands both texts to the plug-in as they were read, so it is their raw sizes that
  // count, together. The limit per file above only bounds the reading.
  if (command.scaleText.size() + command.keyboardMapText.size() > kMaxStoredTuningBytes) {
    error = "the scale and its mapping are too large (more than 48 KiB together)";
    return false;
  }
  const KeyTuning keys = keyTuningFor(scalaKeyFrequencies(*scale.value, mapping));
  std::string unmapped, outside;
  for (int key = kLowestKey; key <= kHighestKey; ++key) {
    const float hz = keys.frequency[static_cast<std::size_t>(key)];
    // Only picks the list; the key is added below if it turns out silent. A frequency of 0 marks
    // an unmapped key, and the test below then skips the pitch check for it.
    std::string& list = hz == 0.0f ? unmapped : outside;
    if (hz == 0.0f || !PianoEngine::keyFrequencyFits(instrument, key, hz, static_cast<float>(command.sampleRate)))
      list += (list.empty() ? "" : ", ") + std::to_string(key) + " (" + keyName(key) + ")";
  }
  // Silent keys are reported but do not stop the render, since the piece may not use them.
  if (!unmapped.empty())
    std::fprintf(stderr, "kv30-render: keys the mapping leaves unmapped sound nothing: %s\n", unmapped.c_str());
  if (!outside.empty())
    std::fprintf(stderr,
                 "kv30-render: keys whose pitch their strings cannot hold (20 Hz .. 0.45 x %d Hz, and no deeper than "
                 "the strings reach) sound nothing: %s\n",
                 command.sampleRate, outside.c_str());
  return true;
}

int renderOne(const host::Module& module, const RenderCommand& command) {
  // Asked before the render starts, so that no time is spent on audio that would only fill the
  // screen with bytes.
  if (command.output == "-" && isatty(STDOUT_FILENO) != 0)
    return failWith("standard output is a terminal; redirect it to a file or a pipe to use -o -");
  ProgressBar bar(isatty(STDERR_FILENO) != 0, command.sampleRate);
  const JobResult job = renderFile(
      module, command, command.inputs[0], command.output, 0,
      [&](std::int64_t frames, double songSeconds, bool inTail) { bar.update(frames, songSeconds, inTail); });
  // Needed on success and failure alike, or the next message would be written onto the bar's line.
  bar.clear();
  if (!job.ok()) return failWith(job.error);
  const std::string shown = command.output == "-" ? "standard output" : command.output;
  // The report goes to stderr because stdout may be carrying the audio. The gain appears only when
  // it is not exactly 1, the value a job keeps when it applies none. 60 s rendered in 4 s shows as
  // 15.0x.
  std::fprintf(stderr, "%s: %.2f s (%.2f s tail%s) at %d Hz, peak %s, %s%s, %.1fx real time\n", shown.c_str(),
               job.seconds, job.tailSeconds, job.tailCutShort ? ", cut at --tail" : "", command.sampleRate,
               decibels(job.peak).c_str(), loudness(job.loudnessLufs).c_str(),
               job.gain != 1.0f ? (", gain " + decibels(job.gain, "dB")).c_str() : "",
               job.wallSeconds > 0.0 ? job.seconds / job.wallSeconds : 0.0);
  if (std::string note = clippingNote(command, job); !note.empty())
    std::fprintf(stderr, "kv30-render: %s\n", note.c_str());
  for (const std::string& note : {job.levelNote, notesOutsideKeysNote(job.notesOutsideKeys)})
    if (!note.empty()) std::fprintf(stderr, "kv30-render: %s\n", note.c_str());
  return 0;
}

// Why a folder entry named like a MIDI file is no file to render; "" when it is one (a regular
// file, or a link that leads to one).
std::string whyNotRendered(const std::string& path) {
  struct stat named {};
  struct stat target {};
  // lstat looks at the entry itself and stat at what it leads to. With the entry known to exist,
  // ENOENT from stat means a link whose target is missing.
  if (lstat(path.c_str(), &named) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (stat(path.c_str(), &target) != 0) {
    if (errno == ELOOP) return "a loop of symbolic links";
    if (errno == ENOENT) return "a symbolic link to nothing";
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  // These tests look at the target, so a link to a regular file is accepted. A FIFO has to be
  // refused here: opening one for reading can block until something writes to it.
  if (S_ISREG(target.st_mode)) return {};
  if (S_ISDIR(target.st_mode)) return "a folder";
  if (S_ISFIFO(target.st_mode)) return "a FIFO";
  return "not a regular file";
}

// The inputs with folders replaced by their .mid and .midi files (sorted by name). Entries with
// such a name that are no file to render are left out, each with its reason in `skipped`.
std::vector<std::string> expandInputs(const std::vector<std::string>& inputs, std::vector<std::string>& skipped,
                                      std::string& error) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code failed;
    // With an error code this does not throw, and it is false for a path that does not exist.
    if (!fs::is_directory(input, failed)) {
      files.push_back(input);  // a missing file is reported by its own job
      continue;
    }
    std::vector<std::string> found;
    std::vector<std::string> passed;
    // Both the constructor and increment() report through `failed` instead of throwing. The loop
    // stops at the first error, and the check after it tells that from a normal end.
    for (fs::directory_iterator entry(input, failed), end; !failed && entry != end; entry.increment(failed)) {
      std::string extension = entry->path().extension().string();
      // Makes SONG.MID match as well. The lambda takes an unsigned char because tolower is
      // undefined for negative values other than EOF. A file named just ".mid" has no extension
      // and is passed over.
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (extension != ".mid" && extension != ".midi") continue;
      const std::string path = entry->path().string();
      if (std::string reason = whyNotRendered(path); !reason.empty())
        passed.push_back("skipped '" + path + "': " + reason);
      else
        found.push_back(path);
    }
    // A listing that broke off is not used in part: the whole call fails.
    if (failed) {
      error = "cannot read the folder '" + input + "': " + failed.message();
      return {};
    }
    std::sort(passed.begin(), passed.end());
    // Added before the test for an empty folder, so that the caller can still show why nothing in
    // it was usable.
    skipped.insert(skipped.end(), passed.begin(), passed.end());
    if (found.empty()) {
      error = "the folder '" + input + "' holds no .mid files to render";
      return {};
    }
    // A directory is listed in no particular order; sorting makes the job order and the summary
    // repeatable. Only the files of one folder are sorted, and the inputs keep the order they were
    // given in.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

int renderMany(const host::Module& module, const RenderCommand& command) {
  std::string error;
  std::vector<std::string> skipped;
  const std::vector<std::string> inputs = expandInputs(command.inputs, skipped, error);
  // Printed before the error is looked at, as these lines may explain it.
  for (const std::string& line : skipped) std::fprintf(stderr, "kv30-render: %s\n", line.c_str());
  if (!error.empty()) return failWith(error);
  std::error_code failed;
  // The error code is not examined: what counts is whether the folder is there afterwards, whoever
  // made it.
  fs::create_directories(command.outputFolder, failed);
  if (!fs::is_directory(command.outputFolder))
    return failWith("cannot make the output folder '" + command.outputFolder + "'");

  // OUTDIR/NAME.ext for each input; two inputs must not meet in one output.
  const char* extension = host::extensionFor(outputFormat(command));
  std::vector<std::string> outputs;
  std::map<std::string, std::string> claimed;
  for (const std::string& input : inputs) {
    const std::string output = (fs::path(command.outputFolder) / fs::path(input).stem()).string() + extension;
    // emplace does not overwrite, so `at` still holds the input that claimed the name first.
    // a/song.mid and b/song.midi meet here, as does one file given twice. The run ends before any
    // job starts, so no two jobs write to one output.
    if (auto [at, fresh] = claimed.emplace(output, input); !fresh)
      return failWith("'" + at->second + "' and '" + input + "' would both be rendered to '" + output + "'");
    outputs.push_back(output);
  }

  // hardware_concurrency() may return 0 when the number is unknown; at least one worker is needed.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // No more workers than files: 3 files on 8 cores give 3 jobs, also when more were asked for.
  const int jobs = std::min(static_cast<int>(inputs.size()), command.jobs > 0 ? command.jobs : cores);
  std::fprintf(stderr, "kv30-render: %zu files, %d at a time\n", inputs.size(), jobs);
  // Sized in full before the threads start and never resized, so each worker can fill its own
  // element without a lock. The threads are joined before anything else reads them.
  std::vector<JobResult> results(inputs.size());
  std::atomic<std::size_t> nextFile{0};
  std::atomic<int> finished{0};
  std::mutex printing;
  const auto started = std::chrono::steady_clock::now();
  auto worker = [&](int slot) {
    // fetch_add returns the value before the addition, so each index goes to exactly one worker. A
    // worker ends when it draws an index past the last file.
    for (std::size_t i; (i = nextFile.fetch_add(1)) < inputs.size();) {
      {
        std::lock_guard<std::mutex> lock(printing);
        std::fprintf(stderr, "started %s -> %s\n", inputs[i].c_str(), outputs[i].c_str());
      }
      // Runs without the printing lock, or the jobs would wait for one another. A slot belongs to
      // one thread, so it never stands for two running jobs.
      results[i] = renderFile(module, command, inputs[i], outputs[i], slot);
      const JobResult& job = results[i];
      std::lock_guard<std::mutex> lock(printing);
      // Counted under the printing lock, so the numbers appear in rising order and a job's notes
      // stay right below its line.
      const int done = ++finished;
      if (job.ok()) {
        std::fprintf(stderr, "[%d/%zu] %s -> %s: %.1f s, peak %s, %s, %.1fx real time\n", done, inputs.size(),
                     job.input.c_str(), job.output.c_str(), job.seconds, decibels(job.peak).c_str(),
                     loudness(job.loudnessLufs).c_str(), job.wallSeconds > 0.0 ? job.seconds / job.wallSeconds : 0.0);
        for (const std::string& note :
             {clippingNote(command, job), job.levelNote, notesOutsideKeysNote(job.notesOutsideKeys)})
          if (!note.empty())
            std::fprintf(stderr, "[%d/%zu] %s: %s\n", done, inputs.size(), job.input.c_str(), note.c_str());
      } else {
        // A failed file does not stop the others; its message is kept in `results` and shown again
        // in the summary.
        std::fprintf(stderr, "[%d/%zu] %s: FAILED: %s\n", done, inputs.size(), job.input.c_str(), job.error.c_str());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int slot = 0; slot < jobs; ++slot) threads.emplace_back(worker, slot);
  // The workers hold references to this function's locals, so it must not go on to return before
  // each thread has ended.
  for (std::thread& thread : threads) thread.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The summary: one row per file in input order.
  std::size_t width = 4;
  // Starts from 4, the length of the heading "file", and grows to the longest name, counted in
  // bytes.
  for (const std::string& input : inputs) width = std::max(width, fs::path(input).filename().string().size());
  std::printf("%-*s %9s %11s %10s %9s %8s  %s\n", static_cast<int>(width), "file", "seconds", "peak dBFS", "LUFS",
              "gain dB", "clipped", "result");
  int failures = 0;
  for (const JobResult& job : results) {
    const std::string name = fs::path(job.input).filename().string();
    if (!job.ok()) {
      ++failures;
      // Dashes fill the same column widths as a successful row, so the table stays aligned.
      std::printf("%-*s %9s %11s %10s %9s %8s  failed: %s\n", static_cast<int>(width), name.c_str(), "-", "-", "-", "-",
                  "-", job.error.c_str());
      continue;
    }
    char peak[16], lufs[16];
    std::snprintf(peak, sizeof peak, "%.1f", toDecibels(job.peak));
    std::snprintf(lufs, sizeof lufs, "%.1f", job.loudnessLufs);
    // A peak of 0 or a loudness that is not finite has no number to show, so "-inf" replaces the
    // text formatted above.
    std::printf("%-*s %9.1f %11s %10s %9.1f %8lld  %s\n", static_cast<int>(width), name.c_str(), job.seconds,
                job.peak > 0.0f ? peak : "-inf", std::isfinite(job.loudnessLufs) ? lufs : "-inf", toDecibels(job.gain),
                static_cast<long long>(job.clippedSamples), job.output.c_str());
  }
  std::printf("%zu rendered, %d failed, %.1f s with %d jobs\n", inputs.size() - static_cast<std::size_t>(failures),
              failures, wall, jobs);
  // One failed file is enough for a failing status, though the files that were rendered stay in
  // place.
  return failures == 0 ? 0 : kExitFailure;
}

int run(const RenderCommand& command) {
  std::string error;
  const std::string pluginPath = command.pluginPath.empty() ? defaultPluginPath() : command.pluginPath;
  // Held until this function returns, so the module outlives every instance made from it below.
  std::unique_ptr<host::Module> module = host::loadInstrumentModule(pluginPath, command.model, error);
  if (!module) return failWith("cannot load the plug-in '" + pluginPath + "': " + error);
  if (command.listParameters) return listParameters(*module);
  // The preset's values and the texts of the tuning files are added to this copy; `command` itself
  // is const.
  RenderCommand chosen = command;
  // Finding out the instrument takes an instance of its own, so it is done only for the options
  // that depend on it.
  if (command.listPresets || !command.preset.empty() || !command.scaleFile.empty()) {
    const std::optional<Instrument> instrument = moduleInstrument(*module, error);
    if (!instrument) return failWith(error);
    if (command.listPresets) return listPresets(*instrument);
    if (!command.preset.empty() && !applyPresetSettings(*instrument, chosen, error)) return failWith(error);
    if (!command.scaleFile.empty() && !readScaleFiles(*instrument, chosen, error)) return failWith(error);
  }
  // Set up before a job opens its first output. An empty `output` is what marks a run with an
  // output folder, here and on the next line.
  host::removeOutputsOnEndingSignals("kv30-render", chosen.output.empty());
  return chosen.output.empty() ? renderMany(*module, chosen) : renderOne(*module, chosen);
}

}  // namespace
}  // namespace kv30::render

int main(int argc, char** argv) {
  using namespace kv30::render;
  // Looked for among all the arguments before any parsing, so these two work even beside options
  // that would be refused.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--version") {
      std::printf("kv30-render %s\n", KV30_RELEASE_VERSION);
      return 0;
    } else if (std::string(argv[i]) == "--manpage") {  // for the build: the manual page from the help
      std::fputs(kv30::host::manualPage("kv30-render", KV30_RELEASE_VERSION,
                                        "render Standard MIDI Files through the KV30 instrument", kUsage)
                     .c_str(),
                 stdout);
      return 0;
    }
  const CommandLineResult parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // Tested before the parse error, so asking for help works on a faulty command line too.
  if (parsed.command.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Comes before the error check so that a bare call shows the whole usage text instead of a
  // one-line message; it goes to stderr because nothing was asked for.
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kv30-render: %s\nTry 'kv30-render --help' for the options.\n", parsed.error.c_str());
    return kExitUsage;
  }
  return run(parsed.command);
}
