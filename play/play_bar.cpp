#include "play/play_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "engine/instrument.h"
#include "kv30_version.h"
#include "play/play_settings.h"

namespace kv30::play {

namespace {

constexpr int kRates[] = {44100, 48000, 88200, 96000};
constexpr int kBuffers[] = {64, 128, 256, 512, 1024};

struct Field {
  enum Kind { Device, Rate, Buffer, MidiIn, Channel, Outputs, Instrument, Meter, Cpu, Panic, Pedal, Version } kind;
  int row;
  int x;
  int width;
};

// Three rows that fit the editor's width: where the sound goes, where the notes come from, and
// what is playing.
const Field kFields[] = {
    {Field::Device, 0, 4, 180},     {Field::Rate, 0, 188, 96},    {Field::Buffer, 0, 288, 228},
    {Field::MidiIn, 1, 4, 250},     {Field::Channel, 1, 258, 60}, {Field::Outputs, 1, 322, 194},
    {Field::Instrument, 2, 4, 140}, {Field::Meter, 2, 148, 100},  {Field::Cpu, 2, 252, 66},
    {Field::Panic, 2, 322, 56},     {Field::Pedal, 2, 382, 94},   {Field::Version, 2, 480, 36},
};

template <class T, std::size_t N>
T nextOf(const T (&choices)[N], T current) {
  for (std::size_t i = 0; i < N; ++i)
    if (choices[i] == current) return choices[(i + 1) % N];
  return choices[0];
}

std::string shortName(const std::string& port) {
  return port.size() > 26 ? "..." + port.substr(port.size() - 23) : port;
}

}  // namespace

PlayBar::PlayBar(WindowContext& context)
    : c_(context), playing_(context.instance.effectName()), lastReconnect_(std::chrono::steady_clock::now()) {}

std::string PlayBar::title() const { return "KV30 " + std::string(KV30_RELEASE_VERSION); }

bool PlayBar::tick() {
  const float peak = c_.engine.takePeak();
  level_ = std::max(peak, level_ * 0.8f);  // at 30 ticks a second: falls by about 30 dB a second
  const auto now = std::chrono::steady_clock::now();
  if (now - lastReconnect_ >= std::chrono::seconds(1)) {
    c_.backend.connectMidiInputs();
    lastReconnect_ = now;
  }
  // --seconds counts the sound played, not the time passed: a server that stalls plays no less.
  const double seconds = c_.command.seconds.value_or(0.0);
  if (seconds > 0.0 && c_.engine.framesRendered() >= std::llround(seconds * c_.backend.sampleRate())) return false;
  return !c_.stopRequested.load() && c_.backend.lost().empty();
}

// The instrument the settings name (the next start plays it): the loaded one when none is named.
std::string PlayBar::chosenName() const {
  const std::optional<Instrument> chosen = instrumentByKey(c_.command.instrument);
  return chosen ? instrumentInfo(*chosen).displayName : playing_;
}

void PlayBar::save() {
  std::string error;
  if (!writeSettings(settingsPath(), c_.command, error)) std::fprintf(stderr, "kv30-play: %s\n", error.c_str());
}

void PlayBar::click(int x, int y) {
  const int row = y / kBarRowHeight;
  for (const Field& field : kFields) {
    if (field.row != row || x < field.x || x >= field.x + field.width) continue;
    PlayCommand& command = c_.command;
    switch (field.kind) {
      case Field::Rate: command.audio.sampleRate = nextOf(kRates, command.audio.sampleRate); break;
      case Field::Buffer: command.audio.bufferFrames = nextOf(kBuffers, command.audio.bufferFrames); break;
      case Field::MidiIn: {
        // none -> each source there is -> all -> none
        std::vector<std::string> choices = {"none"};
        for (const std::string& name : c_.backend.midiInputNames()) choices.push_back(name);
        choices.push_back("all");
        const std::string current = command.audio.midiInputs.empty() ? "none" : command.audio.midiInputs[0];
        auto at = std::find(choices.begin(), choices.end(), current);
        const std::string next = at == choices.end() || at + 1 == choices.end() ? choices[0] : *(at + 1);
        command.audio.midiInputs = next == "none" ? std::vector<std::string>{} : std::vector<std::string>{next};
        c_.backend.setMidiInputs(command.audio.midiInputs);
        break;
      }
      case Field::Channel:
        command.channel = (command.channel + 1) % 17;
        c_.engine.setChannelFilter(command.channel);
        break;
      case Field::Outputs: {
        const std::vector<std::string> ports = c_.backend.outputNames();
        if (ports.size() < 2) return;
        std::size_t first = 0;
        if (!command.audio.outputs.empty()) {
          auto at = std::find(ports.begin(), ports.end(), command.audio.outputs[0]);
          first = at == ports.end() ? 0 : static_cast<std::size_t>(at - ports.begin()) + 2;
        }
        if (first + 1 >= ports.size()) first = 0;
        command.audio.outputs = {ports[first], ports[first + 1]};
        c_.backend.setOutputs(command.audio.outputs);
        break;
      }
      case Field::Instrument: {  // applies at the next start
        const std::optional<Instrument> current = instrumentByKey(command.instrument);
        const int next = current ? (static_cast<int>(*current) + 1) % kInstrumentCount : 1;
        command.instrument = kInstruments[static_cast<std::size_t>(next)].key;
        break;
      }
      case Field::Panic: c_.engine.panic(); break;
      case Field::Pedal:
        command.flipSustain = !command.flipSustain;
        c_.engine.setSustainFlipped(command.flipSustain);
        break;
      default: return;
    }
    save();
    return;
  }
}

std::vector<BarCell> PlayBar::cells() const {
  const PlayCommand& command = c_.command;
  const int rate = c_.backend.sampleRate();
  const int period = c_.backend.periodFrames();
  const bool jack = std::string(c_.backend.name()) == "jack";
  std::vector<BarCell> cells;
  for (const Field& field : kFields) {
    BarCell cell{field.x, field.row * kBarRowHeight + 3, field.width, kBarRowHeight - 6, {}, 0xE0E0E0};
    switch (field.kind) {
      case Field::Device:
        cell.text =
            std::string(c_.backend.name()) + " " + (command.audio.device.empty() ? "default" : command.audio.device);
        break;
      case Field::Rate:
        cell.text = std::to_string(rate) + " Hz" +
                    (!jack && command.audio.sampleRate != rate ? " > " + std::to_string(command.audio.sampleRate) : "");
        break;
      case Field::Buffer: {
        char line[96];
        std::snprintf(line, sizeof line, "%d fr, %.1f ms out", period,
                      1000.0 * c_.backend.outputLatencyFrames() / rate);
        cell.text = line;
        break;
      }
      case Field::MidiIn:
        cell.text = "MIDI: " +
                    (command.audio.midiInputs.empty() ? std::string("none") : shortName(command.audio.midiInputs[0]));
        break;
      case Field::Channel: cell.text = command.channel == 0 ? "Ch all" : "Ch " + std::to_string(command.channel); break;
      case Field::Outputs:
        cell.text =
            "Out: " + (command.audio.outputs.empty() ? std::string("default") : shortName(command.audio.outputs[0]));
        break;
      case Field::Instrument: cell.text = playing_ + (chosenName() == playing_ ? "" : " > " + chosenName()); break;
      case Field::Meter: {
        const double db = level_ > 0.0f ? 20.0 * std::log10(level_) : -90.0;
        cell.meterWidth = static_cast<int>(std::clamp((db + 60.0) / 60.0, 0.0, 1.0) * (field.width - 8));
        cell.colour = db > -1.0 ? 0xE04040 : db > -12.0 ? 0xE0C040 : 0x40C060;
        break;
      }
      case Field::Cpu: {
        char line[32];
        std::snprintf(line, sizeof line, "CPU %3.0f%%", 100.0 * c_.engine.cpuLoad());
        cell.text = line;
        break;
      }
      case Field::Panic:
        cell.text = "PANIC";
        cell.colour = 0xFF8080;
        break;
      case Field::Pedal: cell.text = command.flipSustain ? "Pedal: flipped" : "Pedal: normal"; break;
      case Field::Version:  // the title bar says "KV30 " and the version too
        cell.text = KV30_RELEASE_VERSION;
        cell.colour = 0x909090;
        break;
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

}  // namespace kv30::play
