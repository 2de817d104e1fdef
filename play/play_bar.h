// The bar beneath the editor in kv30-play's window, whatever draws it (Xlib, GDI): its fields,
// what each shows, what a click on it does, and the window's clock (editor idle, MIDI reconnects,
// the --seconds limit). Clicking a field steps through its choices; every change is applied at
// once where it can be (MIDI inputs, channel, outputs, pedal polarity, panic) and written to the
// settings file; the audio device, rate, buffer and instrument apply at the next start. The
// fourth row is a recorder and a MIDI file player: the record button starts and ends a take
// (a file named by the date and time in the record folder), the file field steps through the
// MIDI files of the MIDI folder, the play button plays or stops it, and the position shows
// where it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "play/play_window.h"

namespace kv30::play {

constexpr int kBarRowHeight = 26;
constexpr int kBarHeight = 4 * kBarRowHeight;
constexpr int kBarMinWidth = 520;  // the editor's width
constexpr int kWindowIdleRateHz = 30;

// One field as drawn: a dark box with a line of text, or (the level meter) a filled bar.
struct BarCell {
  int x, y, width, height;  // the box, in the bar's own coordinates
  std::string text;
  std::uint32_t colour;  // 0xRRGGBB of the text or the meter's fill
  int meterWidth = -1;   // the meter's filled width in pixels; -1 for a text field
};

constexpr std::uint32_t kBarBackground = 0x202020;
constexpr std::uint32_t kBarBox = 0x303030;

class PlayBar {
 public:
  explicit PlayBar(WindowContext& context);

  ~PlayBar();  // a take still running is finished and kept

  // Main thread, once per tick of the window's clock: takes the engine's peak, writes what a
  // take recorded, reconnects MIDI inputs once a second. False once the window should close
  // (--seconds of sound played, a stop signal, the server or device gone).
  bool tick();
  // A click at (x, y) in the bar steps that field; the settings file is rewritten.
  void click(int x, int y);
  std::vector<BarCell> cells() const;
  std::string title() const;
  // The recorder and the file player, as the buttons drive them (also from the command line's
  // --take and --play). Empty strings, or what went wrong (shown in the bar as well).
  std::string startTake();
  std::string endTake();
  bool takeRunning() const { return take_; }
  const std::string& lastTake() const { return takePath_; }  // the file of the take last started
  std::string playFile(const std::string& name);
  void stopFile();
  const std::vector<std::string>& midiFiles() const { return files_; }  // the MIDI folder's, by name
  // The instance that plays now (switched by the instrument field); its editor is the window's.
  host::Instance& instance() const { return *playingInstance_; }
  // Writes the settings file (each change does; the window also does when it closes, so the
  // command line's settings are remembered).
  void save();

 private:
  std::string chosenName() const;
  void listMidiFiles();
  std::string drainTake();

  WindowContext& c_;
  host::Instance* playingInstance_;
  // The recorder.
  bool take_ = false;
  std::string takePath_;
  std::int64_t takeFrames_ = 0;
  std::string problem_;  // the last error of the recorder or player, shown in its field
  // The file player.
  std::vector<std::string> files_;
  std::size_t selected_ = 0;
  std::int64_t fileStart_ = 0;   // engine frame of the file's time 0
  std::int64_t fileFrames_ = 0;  // its length
  std::string playing_;          // the loaded instrument's name
  float level_ = 0.0f;
  std::chrono::steady_clock::time_point lastReconnect_;
};

}  // namespace kv30::play
