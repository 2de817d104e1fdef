// kv30-sound-probe: renders short performances through the whole engine (Classic or Refined)
// for the sound measurements (sound_table.py). Jobs come on standard input, one block each:
//
//   job <output.f32> <classic|refined> <rate Hz> <tuning 1..14> <seconds>
//   param <index> <value 0..1>                 (any number: the default program's value replaced)
//   ev <seconds> <status> <data1> <data2>      (any number, in time order)
//   end
//
// With --design it prints each key's strings' designed tuning instead, one line per key and
// instrument: "<classic|refined> <key> <designed T60 of partial 1 in s> <cents of each string>"
// (equal temperament, A = 440 Hz, default Model Decay).
// Each job writes the mean of the two channels as raw 32-bit floats. The default program with
// Reverb Level 0 and the default options (but the tuning) are used.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/instrument.h"
#include "engine/piano_engine.h"
#include "engine/refined_voices.h"

namespace {

struct Event {
  double seconds = 0.0;
  kv30::MidiMessage message;
};

struct Job {
  std::string output;
  kv30::Instrument instrument = kv30::Instrument::classic;
  float rate = 48000.0f;
  int tuning = kv30::kDefaultTuningType;
  double seconds = 1.0;
  std::vector<Event> events;
  std::vector<std::pair<int, float>> parameters;
};

bool render(const Job& job) {
  auto engine = std::make_unique<kv30::PianoEngine>(job.instrument);
  kv30::GlobalOptions options;
  options[kv30::OptionId::Tuning] = job.tuning;
  float values[kv30::kNumParams];
  for (int i = 0; i < kv30::kNumParams; ++i) values[i] = kv30::kDefaultParameterValues[i];
  values[kv30::kReverbLevel] = 0.0f;
  for (const auto& [index, value] : job.parameters) values[index] = value;
  if (!engine->resume(job.rate, options, values)) return false;
  const long total = static_cast<long>(job.seconds * job.rate);
  std::vector<float> mono(static_cast<std::size_t>(total));
  constexpr int kBlock = 256;
  float left[kBlock];
  float right[kBlock];
  std::size_t next = 0;
  for (long done = 0; done < total;) {
    std::vector<kv30::MidiMessage> due;
    while (next < job.events.size() && static_cast<long>(job.events[next].seconds * job.rate) <= done)
      due.push_back(job.events[next++].message);
    engine->processEvents(due.data(), static_cast<int>(due.size()));
    long count = total - done < kBlock ? total - done : kBlock;
    if (next < job.events.size()) {
      const long at = static_cast<long>(job.events[next].seconds * job.rate);
      if (at - done < count) count = at - done;
    }
    engine->process(left, right, static_cast<int>(count));
    for (long n = 0; n < count; ++n) mono[static_cast<std::size_t>(done + n)] = 0.5f * (left[n] + right[n]);
    done += count;
  }
  std::ofstream out(job.output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(mono.data()), static_cast<std::streamsize>(mono.size() * sizeof(float)));
  return static_cast<bool>(out);
}

void printDesign() {
  kv30::TuningTable table;
  kv30::computeTuningTable(table, 11, 48000.0f);
  for (int k = kv30::kLowestKey; k <= kv30::kHighestKey; ++k) {
    const double t60 = kv30::designedFirstPartialT60(k, table.frequency[k], 1.0f);
    std::printf("classic %d %.4f 0 %.3f\n", k, t60, 1200.0 * std::log2(1.0 + kv30::keyModelTable[k].detune));
    const kv30::RefinedKeyDesign d = kv30::refinedKeyDesign(k);
    std::printf("refined %d %.4f", k, t60);
    for (int s = 0; s < d.strings; ++s) std::printf(" %.3f", d.detuneCents[s]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--design") {
    printDesign();
    return 0;
  }
  std::string line;
  Job job;
  bool open = false;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "job") {
      job = Job{};
      std::string model;
      in >> job.output >> model >> job.rate >> job.tuning >> job.seconds;
      const auto instrument = kv30::instrumentByKey(model);
      if (!in || !instrument) {
        std::cerr << "kv30-sound-probe: bad job line: " << line << "\n";
        return 2;
      }
      job.instrument = *instrument;
      open = true;
    } else if (word == "ev" && open) {
      Event e;
      int status = 0, d1 = 0, d2 = 0;
      in >> e.seconds >> status >> d1 >> d2;
      if (!in) {
        std::cerr << "kv30-sound-probe: bad event line: " << line << "\n";
        return 2;
      }
      e.message.data[0] = static_cast<unsigned char>(status);
      e.message.data[1] = static_cast<unsigned char>(d1);
      e.message.data[2] = static_cast<unsigned char>(d2);
      job.events.push_back(e);
    } else if (word == "param" && open) {
      int index = -1;
      float value = 0.0f;
      in >> index >> value;
      if (!in || index < 0 || index >= kv30::kNumParams) {
        std::cerr << "kv30-sound-probe: bad parameter line: " << line << "\n";
        return 2;
      }
      job.parameters.emplace_back(index, value);
    } else if (word == "end" && open) {
      if (!render(job)) {
        std::cerr << "kv30-sound-probe: cannot render " << job.output << "\n";
        return 1;
      }
      open = false;
    } else if (!word.empty()) {
      std::cerr << "kv30-sound-probe: unknown line: " << line << "\n";
      return 2;
    }
  }
  return 0;
}
