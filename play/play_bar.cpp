/*
 * Keeps the state behind the bar's cells, turns clicks into settings changes, and runs the take
 * recorder and the MIDI file player. One table of fields drives both click() and cells(), so what
 * is drawn and what reacts to the mouse share their columns. Recorded sound comes from the engine
 * through a ring that drainTake() empties into the take's file. A MIDI file goes the other way, as
 * a list of events stamped with engine frames. tick() has to keep running, since it drains the
 * ring, frees file lists the engine has dropped, notices a file's end and tells the window when to
 * close.
 */
#include "play/play_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <ctime>
#include <filesystem>

#include "engine/instrument.h"
#include "kv30_version.h"
#include "play/play_settings.h"
#include "render/midi_file.h"

namespace kv30::play {

namespace {

// The steps of a click on the rate and buffer fields. A value from elsewhere that is not listed
// here is still shown and used; the next click moves it to the first entry.
constexpr int kRates[] = {44100, 48000, 88200, 96000};
constexpr int kBuffers[] = {64, 128, 256, 512, 1024};

// A place in the bar: the row counts from the top, x and width are pixels. For a new kind, add an
// entry to kFields and a case in cells(); without a case in click() it is display only.
struct Field {
  enum Kind {
    Device,
    Rate,
    Buffer,
    MidiIn,
    Channel,
    Outputs,
    Instrument,
    Meter,
    Cpu,
    Panic,
    Pedal,
    Version,
    Record,
    Take,
    File,
    Play,
    Position
  } kind;
  int row;
  int x;
  int width;
};

// Three rows that fit the editor's width: where the sound goes, where the notes come from, and
// what is playing.
const Field kFields[] = {
    {Field::Device, 0, 4, 180},     {Field::Rate, 0, 188, 96},     {Field::Buffer, 0, 288, 228},
    {Field::MidiIn, 1, 4, 250},     {Field::Channel, 1, 258, 60},  {Field::Outputs, 1, 322, 194},
    {Field::Instrument, 2, 4, 140}, {Field::Meter, 2, 148, 100},   {Field::Cpu, 2, 252, 66},
    {Field::Panic, 2, 322, 56},     {Field::Pedal, 2, 382, 94},    {Field::Version, 2, 480, 36},
    {Field::Record, 3, 4, 64},      {Field::Take, 3, 72, 130},     {Field::File, 3, 206, 170},
    {Field::Play, 3, 380, 50},      {Field::Position, 3, 434, 82},
};

// A file player's events start this long after the click: the period being rendered keeps its
// events, and the notes begin together.
constexpr double kFileLeadSeconds = 0.1;

// Minutes and seconds, rounded down: 125.9 becomes "2:05". Negative times show as "0:00", which
// the position field relies on during the lead before a file's first frame.
std::string clockText(double seconds) {
  const long whole = static_cast<long>(std::max(seconds, 0.0));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string folderOr(const std::string& folder) { return folder.empty() ? musicFolder() : folder; }

// The choice after the current one, wrapping at the end: for kRates, 96000 is at index 3, (3 + 1)
// % 4 is 0, so 44100 follows. A value not in the list gives the first choice.
template <class T, std::size_t N>
T nextOf(const T (&choices)[N], T current) {
  for (std::size_t i = 0; i < N; ++i)
    if (choices[i] == current) return choices[(i + 1) % N];
  return choices[0];
}

// Keeps the end of a long name, where ports of the same device tend to differ. A name of 30
// characters becomes three dots and its last 23, so 26 at most.
std::string shortName(const std::string& port) {
  return port.size() > 26 ? "..." + port.substr(port.size() - 23) : port;
}

}  // namespace

PlayBar::PlayBar(WindowContext& context)
    : c_(context),
      playingInstance_(&context.instance),
      playing_(context.instance.effectName()),
      lastReconnect_(std::chrono::steady_clock::now()) {
  c_.engine.setRecording(false);  // until the record button starts a take
  // Has to come before the start-up file below: playFile() looks names up in this list.
  listMidiFiles();
  if (c_.command.takeAtStart)
    if (std::string failed = startTake(); !failed.empty()) std::fprintf(stderr, "kv30-play: %s\n", failed.c_str());
  if (!c_.command.playAtStart.empty())
    if (std::string failed = playFile(c_.command.playAtStart); !failed.empty())
      std::fprintf(stderr, "kv30-play: %s\n", failed.c_str());
}

PlayBar::~PlayBar() {
  // endTake() still needs the engine, the backend and the take writer behind c_, so these must
  // outlive the bar.
  if (take_) endTake();
  stopFile();
}

// The .mid and .midi files of the MIDI folder, by name.
void PlayBar::listMidiFiles() {
  files_.clear();
  // With an error code, a folder that is missing or cannot be opened gives an empty list instead
  // of an exception.
  std::error_code error;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folderOr(c_.command.midiFolder), error)) {
    std::string extension = entry.path().extension().string();
    // Lower-cases ASCII letters by hand, so "SONG.MID" is found whatever the locale.
    for (char& ch : extension) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if ((extension == ".mid" || extension == ".midi") && entry.is_regular_file(error))
      files_.push_back(entry.path().filename().string());
  }
  std::sort(files_.begin(), files_.end());
  // The selection is an index, so a list that has become shorter could leave it past the end. With
  // an empty list it is 0, which is no valid index either: test files_.empty() before using it.
  if (selected_ >= files_.size()) selected_ = 0;
}

// Opens the file first and lets the engine record last, so no frame arrives without a place to go.
// On failure take_ stays false and takePath_ still names the earlier take. Calling it during a
// take does nothing and counts as success.
std::string PlayBar::startTake() {
  if (take_) return {};
  if (c_.takes == nullptr || c_.recording == nullptr) return problem_ = "this build records no takes";
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
  const std::string folder = folderOr(c_.command.recordFolder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::string path =
      (std::filesystem::path(folder) / ("KV30 " + std::string(stamp) + "." + c_.command.takeFormat)).string();
  // The stamp counts whole seconds, so a second take within the same second gets " (2)", the next
  // " (3)".
  for (int n = 2; std::filesystem::exists(path, error); ++n)  // never over an earlier take
    path = (std::filesystem::path(folder) /
            ("KV30 " + std::string(stamp) + " (" + std::to_string(n) + ")." + c_.command.takeFormat))
               .string();
  // The engine checks its recording flag once a period, so a period under way when the last take
  // ended may have pushed frames after the final drain. They must not open the new take.
  StereoFrame stale{};
  while (c_.recording->pop(stale)) {
  }
  if (std::string failed = c_.takes->begin(path, c_.backend.sampleRate()); !failed.empty()) return problem_ = failed;
  problem_.clear();
  takePath_ = path;
  takeFrames_ = 0;
  take_ = true;
  c_.engine.setRecording(true);
  return {};
}

// Moves everything waiting in the ring to the file, splitting stereo frames into two channels.
// With 10000 frames waiting it writes 4096, 4096 and 1808, then finds nothing and returns.
// takeFrames_ grows after a successful write, so it counts frames the writer accepted.
std::string PlayBar::drainTake() {
  if (!take_ || c_.recording == nullptr) return {};
  constexpr int kChunk = 4096;
  float left[kChunk], right[kChunk];
  for (;;) {
    int n = 0;
    StereoFrame frame{};
    while (n < kChunk && c_.recording->pop(frame)) {
      left[n] = frame.left;
      right[n] = frame.right;
      ++n;
    }
    if (n == 0) return {};
    const float* channels[2] = {left, right};
    if (std::string failed = c_.takes->write(channels, n); !failed.empty()) return failed;
    takeFrames_ += n;
  }
}

// The take ends at the period the button was pressed in: what the engine recorded until then.
std::string PlayBar::endTake() {
  if (!take_) return {};
  // Recording goes off before the drain; otherwise the engine would keep filling the ring while it
  // is being emptied.
  c_.engine.setRecording(false);
  std::string failed = drainTake();
  const std::string finished = c_.takes->finish();
  take_ = false;
  // finish() is called even after a failed write, and the earlier error is the one reported, being
  // nearer the cause.
  if (failed.empty()) failed = finished;
  if (!failed.empty()) return problem_ = failed;
  std::fprintf(stderr, "kv30-play: take written: %s (%.1f s)\n", takePath_.c_str(),
               static_cast<double>(takeFrames_) / c_.backend.sampleRate());
  return {};
}

// Takes a bare file name that must be in files_ exactly as listed, not a path. The selection moves
// to it, so the file field shows what was asked for even if reading it fails.
std::string PlayBar::playFile(const std::string& name) {
  const auto found = std::find(files_.begin(), files_.end(), name);
  if (found == files_.end()) return problem_ = "no MIDI file '" + name + "' in " + folderOr(c_.command.midiFolder);
  selected_ = static_cast<std::size_t>(found - files_.begin());
  const render::MidiReadResult read =
      render::readMidiFile((std::filesystem::path(folderOr(c_.command.midiFolder)) / name).string());
  if (!read.error.empty()) return problem_ = read.error;
  const int rate = c_.backend.sampleRate();
  // Engine frames count from the engine's start, so the file's time 0 becomes an absolute frame.
  // At 48000 Hz the lead is 4800 frames; an event half a second into the file then lands 28800
  // frames after the present count.
  fileStart_ = c_.engine.framesRendered() + std::llround(kFileLeadSeconds * rate);
  // Beyond the length shown, a value above 0 is this class's sign that a file is playing; the play
  // button and its label go by it.
  fileFrames_ = std::llround(read.file->lengthSeconds() * rate);
  auto events = std::make_unique<std::vector<host::TimedMidi>>();
  render::MidiEventCursor cursor = read.file->events();
  for (render::TimedMidiEvent event; cursor.next(event);)
    events->push_back(
        {fileStart_ + std::llround(event.seconds * rate), event.bytes[0], event.bytes[1], event.bytes[2]});
  if (events->empty()) events->push_back({fileStart_, 0xB0, 123, 0});  // a file without notes still "plays"
  // The list now belongs to the engine, which walks it in order and stops at the first event past
  // the period; it must therefore be sorted by frame. The list it replaces comes back through
  // takeRetiredFile().
  c_.engine.playFile(std::move(events));
  problem_.clear();
  return {};
}

// Stops the file where it is: the notes it holds end, its pedal comes up.
void PlayBar::stopFile() {
  // With nothing playing, no messages are sent, so closing the window does not disturb notes
  // played from a keyboard.
  if (fileFrames_ == 0 && !c_.engine.filePlaying()) return;
  // The engine has no separate stop call: an empty list replaces the current one at a coming
  // period and leaves no events to play.
  c_.engine.playFile(std::make_unique<std::vector<host::TimedMidi>>());
  for (unsigned char channel = 0; channel < 16; ++channel) {
    c_.engine.post(static_cast<unsigned char>(0xB0 | channel), 64, 0);
    c_.engine.post(static_cast<unsigned char>(0xB0 | channel), 123, 0);
  }
  fileFrames_ = 0;
}

std::string PlayBar::title() const { return "KV30 " + std::string(KV30_RELEASE_VERSION); }

bool PlayBar::tick() {
  if (std::string failed = drainTake(); !failed.empty()) {
    problem_ = failed;
    c_.engine.setRecording(false);
    take_ = false;
  }
  c_.engine.takeRetiredFile();  // freed here, never on the audio thread
  if (c_.switcher != nullptr) c_.switcher->collect();
  // The last test covers the start: until the engine has picked up the new list, filePlaying() may
  // still be false, and without the comparison the file would count as over before its first
  // frame.
  if (fileFrames_ > 0 && !c_.engine.filePlaying() && c_.engine.framesRendered() > fileStart_) fileFrames_ = 0;
  // Reading the peak also resets it, so this is the loudest sample since the previous tick. A
  // second reader would take peaks away from the meter.
  const float peak = c_.engine.takePeak();
  level_ = std::max(peak, level_ * 0.8f);  // at 30 ticks a second: falls by about 30 dB a second
  const auto now = std::chrono::steady_clock::now();
  // Sources that were absent or unplugged are picked up here, within about a second of their
  // return.
  if (now - lastReconnect_ >= std::chrono::seconds(1)) {
    c_.backend.connectMidiInputs();
    lastReconnect_ = now;
  }
  // --seconds counts the sound played, not the time passed: a server that stalls plays no less.
  const double seconds = c_.command.seconds.value_or(0.0);
  // No limit, or one of 0, never ends the run. Ten seconds at 48000 Hz end it at frame 480000.
  if (seconds > 0.0 && c_.engine.framesRendered() >= std::llround(seconds * c_.backend.sampleRate())) return false;
  return !c_.stopRequested.load() && c_.backend.lost().empty();
}

// The instrument the settings name (the next start plays it): the loaded one when none is named.
std::string PlayBar::chosenName() const {
  // An unknown or empty key falls back to the playing name, so the instrument field then shows no
  // pending change.
  const std::optional<Instrument> chosen = instrumentByKey(c_.command.instrument);
  return chosen ? instrumentInfo(*chosen).displayName : playing_;
}

void PlayBar::save() {
  std::string error;
  if (!writeSettings(settingsPath(), c_.command, error)) std::fprintf(stderr, "kv30-play: %s\n", error.c_str());
}

void PlayBar::click(int x, int y) {
  // Uses the full row height, so the thin margin above and below a drawn box reacts too: y = 60
  // gives 60 / 26 = row 2. The gaps between fields in a row match nothing, and nothing is saved.
  const int row = y / kBarRowHeight;
  for (const Field& field : kFields) {
    if (field.row != row || x < field.x || x >= field.x + field.width) continue;
    PlayCommand& command = c_.command;
    switch (field.kind) {
      // Rate and buffer change just the settings here; the running backend keeps its own until the
      // next start.
      case Field::Rate: command.audio.sampleRate = nextOf(kRates, command.audio.sampleRate); break;
      case Field::Buffer: command.audio.bufferFrames = nextOf(kBuffers, command.audio.bufferFrames); break;
      case Field::MidiIn: {
        // none -> each source there is -> all -> none
        std::vector<std::string> choices = {"none"};
        for (const std::string& name : c_.backend.midiInputNames()) choices.push_back(name);
        choices.push_back("all");
        // Stepping goes by the first input alone: a list of several from the command line is
        // replaced by a single choice. A source that has since disappeared leads back to "none".
        const std::string current = command.audio.midiInputs.empty() ? "none" : command.audio.midiInputs[0];
        auto at = std::find(choices.begin(), choices.end(), current);
        const std::string next = at == choices.end() || at + 1 == choices.end() ? choices[0] : *(at + 1);
        command.audio.midiInputs = next == "none" ? std::vector<std::string>{} : std::vector<std::string>{next};
        c_.backend.setMidiInputs(command.audio.midiInputs);
        break;
      }
      case Field::Channel:
        // 0 lets all channels through and 1 to 16 select one, so there are 17 states: (16 + 1) %
        // 17 is 0 again.
        command.channel = (command.channel + 1) % 17;
        c_.engine.setChannelFilter(command.channel);
        break;
      case Field::Outputs: {
        const std::vector<std::string> ports = c_.backend.outputNames();
        if (ports.size() < 2) return;
        std::size_t first = 0;
        if (!command.audio.outputs.empty()) {
          auto at = std::find(ports.begin(), ports.end(), command.audio.outputs[0]);
          // Steps by pairs. With six ports and the current pair starting at index 2, first becomes
          // 4 and ports 4 and 5 are chosen; the next click gives 6, which the check below turns
          // back to 0. With an odd number of ports the last is never offered as a left side.
          first = at == ports.end() ? 0 : static_cast<std::size_t>(at - ports.begin()) + 2;
        }
        if (first + 1 >= ports.size()) first = 0;
        command.audio.outputs = {ports[first], ports[first + 1]};
        c_.backend.setOutputs(command.audio.outputs);
        break;
      }
      case Field::Instrument: {  // at once where the window can switch, else at the next start
        // With a switcher the step starts from what is really playing; without one, from the name
        // in the settings, so repeated clicks move on although the sound stays the same.
        const std::optional<Instrument> current = c_.switcher != nullptr
                                                      ? instrumentByUniqueId(playingInstance_->effect()->uniqueID)
                                                      : instrumentByKey(command.instrument);
        const int next = current ? (static_cast<int>(*current) + 1) % kInstrumentCount : 1;
        const InstrumentInfo& chosen = kInstruments[static_cast<std::size_t>(next)];
        if (c_.switcher != nullptr) {
          std::string error;
          host::Instance* now = c_.switcher->switchTo(chosen.id, error);
          // A failed switch leaves the old instance, its name and the saved setting untouched, and
          // the reason appears in the take field.
          if (now == nullptr) {
            problem_ = error;
            return;
          }
          playingInstance_ = now;
          playing_ = now->effectName();
          problem_.clear();
        }
        command.instrument = chosen.key;
        break;
      }
      case Field::Panic: c_.engine.panic(); break;
      // The recorder and player buttons return without saving, as they change no setting. Their
      // returned errors can be dropped here because the functions also store them in problem_.
      case Field::Record:
        if (take_)
          endTake();
        else
          startTake();
        return;
      case Field::File:
        listMidiFiles();
        // A file already playing goes on; the new selection counts from the next press of play.
        // The folder was just read again, so newly added files can be reached.
        if (!files_.empty()) selected_ = (selected_ + 1) % files_.size();
        return;
      case Field::Play:
        if (fileFrames_ > 0)
          stopFile();
        else if (!files_.empty())
          playFile(files_[selected_]);
        return;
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
    // The box is inset by 3 pixels above and below: row 2 starts at 2 * 26 + 3 = 55 and is 20
    // high.
    BarCell cell{field.x, field.row * kBarRowHeight + 3, field.width, kBarRowHeight - 6, {}, 0xE0E0E0};
    switch (field.kind) {
      case Field::Device:
        cell.text =
            std::string(c_.backend.name()) + " " + (command.audio.device.empty() ? "default" : command.audio.device);
        break;
      case Field::Rate:
        // A chosen rate that differs from the running one follows after ">", except on JACK, where
        // the server sets the rate.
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
        // Maps -60..0 dB onto the box less 8 pixels. A level of 0.1 is -20 dB, so 40/60 of 92
        // pixels, 61, are filled. Silence takes -90 because the logarithm of 0 is not finite, and
        // the clamp makes it an empty bar.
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
      case Field::Record:
        cell.text = take_ ? "STOP REC" : "REC";
        cell.colour = take_ ? 0xFF5050 : 0xE08080;
        break;
      case Field::Take:
        // An error hides the take's time and name until a take, a file or an instrument switch
        // succeeds and clears it.
        if (!problem_.empty()) {
          cell.text = problem_.substr(0, 20);
          cell.colour = 0xFF8080;
        } else if (take_) {
          cell.text = "Take " + clockText(static_cast<double>(takeFrames_) / rate);
        } else {
          cell.text = takePath_.empty() ? "No take" : shortName(std::filesystem::path(takePath_).filename().string());
          cell.text = cell.text.substr(0, 20);
        }
        break;
      case Field::File:
        cell.text = files_.empty() ? "No MIDI files" : ("File: " + files_[selected_]).substr(0, 27);
        break;
      case Field::Play: cell.text = fileFrames_ > 0 ? "STOP" : "PLAY"; break;
      case Field::Position: {
        // Negative during the lead after the click, which clockText() shows as "0:00".
        const double at = fileFrames_ > 0 ? static_cast<double>(c_.engine.framesRendered() - fileStart_) / rate : 0.0;
        cell.text = clockText(at) + " / " + clockText(static_cast<double>(fileFrames_) / rate);
        break;
      }
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

}  // namespace kv30::play
