#include "render/render_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/tuning.h"
#include "host/audio_file.h"
#include "host/block_loop.h"
#include "host/interrupted_outputs.h"
#include "host/temporary_file.h"
#include "plugin/vendor_requests.h"
#include "render/levels.h"
#include "render/midi_file.h"

namespace kv30::render {

namespace {

constexpr double kMaxPieceSeconds = 4 * 3600.0;  // longer means a broken time base, not music
constexpr int kChannels = 2;

// Plug-in entry, constructor and destructor run one at a time: a host creates and closes
// instances on one thread, so a module need not expect anything else there.
std::mutex lifecycleMutex;

// The events of a MIDI file as frames at the render's rate.
class MidiFileEvents : public host::EventSource {
 public:
  MidiFileEvents(const MidiFile& file, int sampleRate) : cursor_(file.events()), sampleRate_(sampleRate) {}
  bool next(host::TimedMidi& event) override {
    TimedMidiEvent midi;
    if (!cursor_.next(midi)) return false;
    event = {frameOf(midi.seconds, sampleRate_), midi.bytes[0], midi.bytes[1], midi.bytes[2]};
    const bool noteOn = (midi.bytes[0] & 0xF0) == 0x90 && midi.bytes[2] > 0;
    if (noteOn && (midi.bytes[1] < kLowestKey || midi.bytes[1] > kHighestKey)) ++notesOutsideKeys_;
    return true;
  }
  std::int64_t notesOutsideKeys() const { return notesOutsideKeys_; }

 private:
  MidiEventCursor cursor_;
  int sampleRate_;
  std::int64_t notesOutsideKeys_ = 0;
};

// "E1" for key 28: the octave that starts at C, middle C (60) being C4.
std::string keyName(int key) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return kNames[key % 12] + std::to_string(key / 12 - 1);
}

// Interleaved float frames in an unnamed file of $TMPDIR: the first pass of a normalised render.
class FloatSpool {
 public:
  FloatSpool() : descriptor_(host::makeScratchFile("first-pass", error_)) {}
  ~FloatSpool() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  FloatSpool(const FloatSpool&) = delete;
  FloatSpool& operator=(const FloatSpool&) = delete;

  const std::string& error() const { return error_; }

  bool append(const float* const* channels, int frames) {
    buffer_.resize(static_cast<std::size_t>(frames * kChannels));
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < kChannels; ++c) buffer_[static_cast<std::size_t>(i * kChannels + c)] = channels[c][i];
    return writeAll(buffer_.data(), buffer_.size() * sizeof(float));
  }

  // Hands the frames back in order, one pointer per channel, in blocks of at most 4096 frames.
  template <class Sink>
  std::string replay(Sink&& sink) {
    if (lseek(descriptor_, 0, SEEK_SET) != 0) return "cannot read back the first pass";
    constexpr int kFrames = 4096;
    std::vector<float> interleaved(kFrames * kChannels);
    std::vector<float> left(kFrames), right(kFrames);
    const float* channels[kChannels] = {left.data(), right.data()};
    while (true) {
      const ssize_t got = read(descriptor_, interleaved.data(), interleaved.size() * sizeof(float));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::string("cannot read back the first pass: ") + std::strerror(errno);
      const int frames = static_cast<int>(static_cast<std::size_t>(got) / (sizeof(float) * kChannels));
      if (frames == 0) return {};
      for (int i = 0; i < frames; ++i) {
        left[static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(2 * i)];
        right[static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(2 * i + 1)];
      }
      if (std::string error = sink(channels, frames); !error.empty()) return error;
    }
  }

 private:
  bool writeAll(const void* data, std::size_t bytes) {
    const char* at = static_cast<const char*>(data);
    while (bytes > 0) {
      const ssize_t wrote = ::write(descriptor_, at, bytes);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      at += wrote;
      bytes -= static_cast<std::size_t>(wrote);
    }
    return true;
  }

  std::string error_;
  int descriptor_ = -1;
  std::vector<float> buffer_;
};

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

struct InstanceCloser {
  void operator()(host::Instance* instance) const {
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    delete instance;  // suspend and close, as a host does when it is done
  }
};
using OwnedInstance = std::unique_ptr<host::Instance, InstanceCloser>;

// Loudness normalisation corrects its gain until the gated measure of the scaled render is this
// close to the target: the absolute gate (-70 LUFS) lets other blocks through as the gain
// changes, so one measurement and one gain can miss by a few LU on short or quiet material.
constexpr double kLoudnessToleranceLu = 0.01;
constexpr int kMaxLoudnessPasses = 8;

// The gain of the second pass, into result.gain (and result.levelNote when none can be found).
std::string chooseNormalisingGain(const RenderCommand& command, const LevelMeter& rendered, FloatSpool& firstPass,
                                  JobResult& result) {
  const float silence = host::BlockLoopSettings{}.silenceThreshold;
  result.gain = 1.0f;
  if (command.normalizePeakDb) {
    if (rendered.peak() < silence) {
      result.levelNote = "the render is silent (peak below -100 dBFS); written without gain";
      return {};
    }
    result.gain = gainForPeak(rendered.peak(), *command.normalizePeakDb);
    return {};
  }
  const double target = *command.normalizeLoudnessLufs;
  const double measured = rendered.integratedLufs();
  if (!std::isfinite(measured)) {
    result.levelNote = "nothing in the render is above the -70 LUFS gate, so it has no loudness; written without gain";
    return {};
  }
  double gain = gainForLoudness(measured, target);
  for (int pass = 0; pass < kMaxLoudnessPasses; ++pass) {
    LevelMeter scaled(kChannels, command.sampleRate);
    const float trial = static_cast<float>(gain);
    if (std::string failed = firstPass.replay([&](const float* const* channels, int frames) {
          scaled.add(channels, frames, trial);
          return std::string();
        });
        !failed.empty())
      return failed;
    const double reached = scaled.integratedLufs();
    if (!std::isfinite(reached)) break;
    if (std::fabs(target - reached) <= kLoudnessToleranceLu) break;
    gain *= std::pow(10.0, (target - reached) / 20.0);
  }
  result.gain = static_cast<float>(gain);
  return {};
}

}  // namespace

std::string notesOutsideKeysNote(std::int64_t count) {
  if (count == 0) return {};
  return std::to_string(count) + (count == 1 ? " note" : " notes") + " outside keys " + std::to_string(kLowestKey) +
         ".." + std::to_string(kHighestKey) + " (" + keyName(kLowestKey) + ".." + keyName(kHighestKey) + ")" +
         (count == 1 ? " was" : " were") + " not played";
}

std::int64_t frameOf(double seconds, int sampleRate) {
  return static_cast<std::int64_t>(std::llround(seconds * sampleRate));
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

JobResult renderFile(const host::Module& module, const RenderCommand& command, const std::string& input,
                     const std::string& output, int slot, const JobProgress& progress) {
  JobResult result;
  result.input = input;
  result.output = output;
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  // 1. The input and the output's place, before anything is loaded or written.
  MidiReadResult read = readMidiFile(input);
  if (!read.error.empty()) return fail(read.error);
  const MidiFile& midi = *read.file;
  if (midi.lengthSeconds() > kMaxPieceSeconds)
    return fail("'" + input + "' lasts " + std::to_string(static_cast<long long>(midi.lengthSeconds())) +
                " s; kv30-render renders pieces of at most 4 hours");
  if (output != "-" && sameFile(output, input)) return fail("the output '" + output + "' is the input file itself");
  if (output != "-" && sameFile(output, module.path()))
    return fail("the output '" + output + "' is the plug-in module itself");
  if (output == command.output)
    if (std::string problem = outputNameProblem(command); !problem.empty()) return fail(problem);

  // 2. The plug-in: created and told to keep its options to itself.
  host::HostSettings hostSettings;
  hostSettings.sampleRate = static_cast<float>(command.sampleRate);
  hostSettings.blockSize = command.blockFrames;
  std::string error;
  OwnedInstance instance;
  {
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    instance.reset(host::Instance::create(module, hostSettings, error).release());
  }
  if (!instance) return fail("the plug-in '" + module.path() + "' gives no instance: " + error);
  if (instance->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 0) != 1)
    return fail("'" + module.path() + "' is not the KV30 plug-in");
  for (std::size_t o = 0; o < command.globalOptions.size(); ++o) {
    if (command.globalOptions[o])
      instance->dispatch(vst::effVendorSpecific, kVendorInstanceOptions, static_cast<vst::VstIntPtr>(o + 1), nullptr,
                         static_cast<float>(*command.globalOptions[o]));
  }
  if (!command.scaleText.empty()) {
    const char* texts[2] = {command.scaleText.c_str(), command.keyboardMapText.c_str()};
    if (instance->dispatch(vst::effVendorSpecific, kVendorScaleTuning, 1, texts) != 1)
      return fail("the plug-in refused the scale '" + command.scaleFile + "'");
  }
  std::vector<int> settingIndices;
  if (std::string unknown = resolveSettings(*instance, command.settings, settingIndices); !unknown.empty())
    return fail(unknown);

  // 3. The output, under a temporary name until it is complete.
  // The longest render possible: the piece and the whole tail limit (for the WAV header's size).
  const std::int64_t lengthFrames = frameOf(midi.lengthSeconds(), command.sampleRate);
  const std::int64_t maxFrames =
      lengthFrames + static_cast<std::int64_t>(std::ceil(command.tailSeconds * command.sampleRate));
  host::AudioFile file;
  if (std::string failed =
          host::openRemembered(file, slot, output, command.sampleRate, kChannels, outputFormat(command), maxFrames);
      !failed.empty())
    return fail(failed);
  struct Forget {
    int slot;
    ~Forget() { host::forgetTemporary(slot); }
  } forget{slot};
  const bool normalising = command.normalizePeakDb || command.normalizeLoudnessLufs;
  std::unique_ptr<FloatSpool> firstPass;
  if (normalising) {
    firstPass = std::make_unique<FloatSpool>();
    if (!firstPass->error().empty()) return fail(firstPass->error());
  }

  // 4. Switch on (rate, block size, resume), then the parameters: requests before the first
  // resume would be dropped.
  {
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    instance->start();
  }
  for (std::size_t i = 0; i < command.settings.size(); ++i) {
    vst::AEffect* effect = instance->effect();
    effect->setParameter(effect, settingIndices[i], command.settings[i].value);
  }

  // 5. Render: straight into the file, or into the first pass when normalising.
  host::BlockLoopSettings loop;
  loop.sampleRate = command.sampleRate;
  loop.blockFrames = command.blockFrames;
  loop.lengthFrames = lengthFrames;
  loop.tailLimitSeconds = command.tailSeconds;
  loop.prerollSeconds = command.preroll ? host::kPrerollSeconds : 0.0;
  MidiFileEvents events(midi, command.sampleRate);
  host::InstanceProcessor plugin(*instance, command.blockFrames);
  LevelMeter written(kChannels, command.sampleRate);
  LevelMeter rendered(kChannels, command.sampleRate);
  std::string writeError;
  const auto started = std::chrono::steady_clock::now();
  const host::BlockLoopStats stats = host::runBlockLoop(
      events, loop, plugin,
      [&](const float* const* channels, int frames) {
        if (normalising) {
          rendered.add(channels, frames);
          if (!firstPass->append(channels, frames))
            writeError = "cannot write the first pass: " + std::string(std::strerror(errno));
        } else {
          written.add(channels, frames);
          writeError = file.write(channels, frames);
        }
        return writeError.empty();
      },
      [&](std::int64_t frames, bool inTail) {
        if (progress) progress(frames, midi.lengthSeconds(), inTail);
      });
  instance.reset();
  if (!writeError.empty()) return fail(writeError);
  if (stats.nonFinite > 0)
    return fail("the plug-in produced " + std::to_string(stats.nonFinite) + " non-finite samples; no output written");

  // 6. The second pass: the whole render scaled by one gain.
  if (normalising) {
    if (std::string noGain = chooseNormalisingGain(command, rendered, *firstPass, result); !noGain.empty())
      return fail(noGain);
    std::vector<float> left, right;
    const std::string failed = firstPass->replay([&](const float* const* channels, int frames) {
      left.assign(channels[0], channels[0] + frames);
      right.assign(channels[1], channels[1] + frames);
      for (float& sample : left) sample *= result.gain;
      for (float& sample : right) sample *= result.gain;
      const float* scaled[kChannels] = {left.data(), right.data()};
      written.add(scaled, frames);
      return file.write(scaled, frames);
    });
    if (!failed.empty()) return fail(failed);
  }

  // 7. Keep the result only when it is whole.
  if (std::string failed = file.finish(); !failed.empty()) return fail(failed);
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.seconds = static_cast<double>(stats.frames) / command.sampleRate;
  result.tailSeconds = static_cast<double>(stats.frames - stats.lengthFrames) / command.sampleRate;
  result.tailCutShort = stats.tailCutShort;
  result.peak = written.peak();
  result.loudnessLufs = written.integratedLufs();
  result.clippedSamples = written.clippedSamples();
  result.notesOutsideKeys = events.notesOutsideKeys();
  return result;
}

}  // namespace kv30::render
