// kv30-bench-pieces: renders MIDI files through the engine at 48 kHz, as kv30-render drives the
// plug-in (events at block starts, blocks cut at event times, at most 512 frames), and prints
// per file the CPU seconds per second of audio, the average number of listed voices and the
// serial floor: the cost of what cannot run in parallel for that piece, the shared voice
// lowpass stepped once per listed voice and sample plus the master chain every sample.
//
//   kv30-bench-pieces [--repeat N] [--no-floor] [--seconds S] [--keys] FILE.mid...
//
// The audio rendered is the piece plus two seconds, or its first S seconds. Output, one line per file:
//   name audio_s cpu_s cpu_per_audio listed_voices floor_cpu_per_audio
// --keys adds, per file, where the voices' time goes (read at every block start, untimed): the
// share of samples in which some exciter plays (the voice lowpass then steps through the list
// off its rest cycle), the listed voices on average in those samples and the others, and per
// key the seconds it is listed, its exciter plays and a string's gate is open.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/denormal_guard.h"
#include "engine/parameters.h"
#include "engine/piano_engine.h"
#include "render/midi_file.h"

namespace kv30 {
namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
constexpr double kTailSeconds = 2.0;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Sequence {
  std::vector<render::TimedMidiEvent> events;  // in time order
  double lengthSeconds = 0.0;
};

struct Block {
  int frames;
  int listedVoices;
};

// Where one piece's voice time goes, in samples (--keys).
struct KeyTimes {
  long long listed[kKeyCount] = {};
  long long exciting[kKeyCount] = {};
  long long gateOpen[kKeyCount] = {};
  long long excitedSamples = 0;  // some listed exciter plays
  long long listedWhileExcited = 0;
  long long listedOtherwise = 0;
};

void countKeys(const ClassicVoices& voices, int frames, KeyTimes& times) {
  bool anyExciting = false;
  for (int n = 0; n < voices.renderCount(); ++n) {
    const int key = voices.renderList()[n];
    times.listed[key] += frames;
    if (voices.key(key).exciter.playing()) {
      times.exciting[key] += frames;
      anyExciting = true;
    }
    if (voices.stringState(key, StringSide::kFirst).gateOpen() ||
        voices.stringState(key, StringSide::kSecond).gateOpen())
      times.gateOpen[key] += frames;
  }
  if (anyExciting) {
    times.excitedSamples += frames;
    times.listedWhileExcited += static_cast<long long>(voices.renderCount()) * frames;
  } else {
    times.listedOtherwise += static_cast<long long>(voices.renderCount()) * frames;
  }
}

void printKeys(const KeyTimes& times, long long total) {
  const long long other = total - times.excitedSamples;
  std::printf("  samples with an exciter playing %.1f %%, listed voices then %.1f, otherwise %.1f\n",
              100.0 * static_cast<double>(times.excitedSamples) / static_cast<double>(total),
              times.excitedSamples > 0
                  ? static_cast<double>(times.listedWhileExcited) / static_cast<double>(times.excitedSamples)
                  : 0.0,
              other > 0 ? static_cast<double>(times.listedOtherwise) / static_cast<double>(other) : 0.0);
  std::printf("  %4s %9s %9s %9s   (seconds)\n", "key", "listed", "exciter", "gate open");
  for (int key = kHighestKey; key >= kLowestKey; --key) {
    if (times.listed[key] == 0) continue;
    std::printf("  %4d %9.1f %9.1f %9.1f\n", key, static_cast<double>(times.listed[key]) / kRate,
                static_cast<double>(times.exciting[key]) / kRate, static_cast<double>(times.gateOpen[key]) / kRate);
  }
}

struct PieceRun {
  double audioSeconds = 0.0;
  double cpu = 0.0;
  double listedVoices = 0.0;  // average over samples
  std::vector<Block> blocks;
};

PieceRun renderPiece(const Sequence& sequence, double maxSeconds, KeyTimes* keys = nullptr) {
  PieceRun run;
  auto engine = std::make_unique<PianoEngine>();
  engine->resume(kRate, GlobalOptions{}, kDefaultParameterValues.data());
  const auto frameOf = [](double seconds) { return static_cast<long long>(seconds * kRate + 0.5); };
  long long songEnd = frameOf(sequence.lengthSeconds);
  if (!sequence.events.empty()) songEnd = std::max(songEnd, frameOf(sequence.events.back().seconds));
  long long total = songEnd + frameOf(kTailSeconds);
  if (maxSeconds > 0.0) total = std::min(total, frameOf(maxSeconds));
  std::vector<float> left(kBlock), right(kBlock);
  std::vector<MidiMessage> messages;
  run.blocks.reserve(static_cast<std::size_t>(total / 64 + sequence.events.size() + 16));
  std::size_t next = 0;
  long long listedSum = 0;
  double pausedCpu = 0.0;
  const double start = cpuSeconds();
  for (long long at = 0; at < total;) {
    messages.clear();
    while (next < sequence.events.size() && frameOf(sequence.events[next].seconds) <= at) {
      MidiMessage m;
      std::memcpy(m.data, sequence.events[next].bytes, 3);
      messages.push_back(m);
      ++next;
    }
    if (!messages.empty()) engine->processEvents(messages.data(), static_cast<int>(messages.size()));
    long long end = std::min(at + kBlock, total);
    if (next < sequence.events.size()) end = std::min(end, frameOf(sequence.events[next].seconds));
    const int frames = static_cast<int>(end - at);
    const int listed = engine->classicVoices().renderCount();
    if (keys != nullptr) {
      const double paused = cpuSeconds();
      countKeys(engine->classicVoices(), frames, *keys);
      pausedCpu += cpuSeconds() - paused;
    }
    engine->process(left.data(), right.data(), frames);
    run.blocks.push_back({frames, listed});
    listedSum += static_cast<long long>(listed) * frames;
    at = end;
  }
  run.cpu = cpuSeconds() - start - pausedCpu;
  run.audioSeconds = static_cast<double>(total) / kRate;
  run.listedVoices = static_cast<double>(listedSum) / static_cast<double>(total);
  return run;
}

// The serial part alone: the voice lowpass stepped once per listed voice in every sample, and
// the master chain (with the sympathetic send fed back) once per sample.
double serialFloor(const PieceRun& run) {
  auto chain = std::make_unique<MasterChain>();
  chain->setup(kRate, 1.0f);
  EngineValues values;
  for (int index = 0; index < kNumParams; ++index) {
    applyParameterToEngine(index, kDefaultParameterValues[index], 1.0f, values, *chain);
  }
  ResonantLowpass voiceLowpass;
  voiceLowpass.setup(0.75f, 0.8f);
  const DenormalGuard guard;
  float sink = 0.0f, e = 0.001f;
  constexpr int kChainBlock = 256;  // as the engine runs the stages after the send
  float m[kChainBlock];
  float outLeft[kChainBlock], outRight[kChainBlock];
  const double start = cpuSeconds();
  for (const Block& block : run.blocks) {
    for (int first = 0; first < block.frames; first += kChainBlock) {
      const int count = std::min(kChainBlock, block.frames - first);
      for (int n = 0; n < count; ++n) {
        float sum = chain->sympatheticSend;
        for (int v = 0; v < block.listedVoices; ++v) sum += voiceLowpass.lowpass(e);
        e = -e;
        m[n] = chain->stepToSend(sum * 0.01f, NoiseInputs{}, 1.5f, values);
      }
      chain->finishBlock(m, count, kTremoloModeMono, values, outLeft, outRight);
      sink += outLeft[0] + outRight[count - 1];
    }
  }
  const double cpu = cpuSeconds() - start;
  if (sink == 12345.0f) std::puts("");  // keeps the loop
  return cpu;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace
}  // namespace kv30

int main(int argc, char** argv) {
  using namespace kv30;
  int repeat = 1;
  double maxSeconds = 0.0;
  bool floor = true;
  bool keys = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--no-floor")
      floor = false;
    else if (arg == "--keys")
      keys = true;
    else if (arg == "--seconds" && i + 1 < argc)
      maxSeconds = std::atof(argv[++i]);
    else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "kv30-bench-pieces: unknown option %s\n", arg.c_str());
      return 2;
    } else
      files.push_back(arg);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kv30-bench-pieces [--repeat N] [--no-floor] [--seconds S] [--keys] FILE.mid...\n");
    return 2;
  }
  std::printf("%-12s %8s %8s %10s %7s %10s\n", "piece", "audio_s", "cpu_s", "cpu/audio", "listed", "floor");
  for (const std::string& file : files) {
    const render::MidiReadResult read = render::readMidiFile(file);
    if (!read.error.empty()) {
      std::fprintf(stderr, "kv30-bench-pieces: %s: %s\n", file.c_str(), read.error.c_str());
      return 1;
    }
    Sequence sequence;
    sequence.events = read.file->allEvents();
    sequence.lengthSeconds = read.file->lengthSeconds();
    PieceRun best;
    for (int r = 0; r < repeat; ++r) {
      PieceRun run = renderPiece(sequence, maxSeconds);
      if (r == 0 || run.cpu < best.cpu) best = std::move(run);
    }
    double floorCpu = 0.0;
    if (floor) {
      floorCpu = serialFloor(best);
      for (int r = 1; r < repeat; ++r) floorCpu = std::min(floorCpu, serialFloor(best));
    }
    std::printf("%-12s %8.2f %8.4f %10.5f %7.1f %10.5f\n", baseName(file).c_str(), best.audioSeconds, best.cpu,
                best.cpu / best.audioSeconds, best.listedVoices, floorCpu / best.audioSeconds);
    if (keys) {
      KeyTimes times;
      const PieceRun counted = renderPiece(sequence, maxSeconds, &times);
      printKeys(times, static_cast<long long>(counted.audioSeconds * kRate + 0.5));
    }
    std::fflush(stdout);
  }
  return 0;
}
