// kv30-play's window on X11: a top-level window holding the plug-in's editor (its child, as in
// any Linux host) and, beneath it, a bar of our own drawn with Xlib. Clicking a field of the bar
// steps through its choices; every change is applied at once where it can be (MIDI inputs,
// channel, outputs, pedal polarity, panic) and written to the settings file; the audio device,
// rate, buffer and instrument apply at the next start.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "engine/instrument.h"
#include "kv30_version.h"
#include "play/play_settings.h"
#include "play/play_window.h"

namespace kv30::play {

namespace {

constexpr int kBarHeight = 52;
constexpr int kRowHeight = 26;
constexpr int kIdleRateHz = 30;
constexpr int kRates[] = {44100, 48000, 88200, 96000};
constexpr int kBuffers[] = {64, 128, 256, 512, 1024};

struct Field {
  enum Kind { Device, Rate, Buffer, MidiIn, Channel, Outputs, Instrument, Meter, Cpu, Panic, Pedal, Version } kind;
  int row;
  int x;
  int width;
};

const Field kFields[] = {
    {Field::Device, 0, 4, 150},     {Field::Rate, 0, 158, 90},    {Field::Buffer, 0, 252, 150},
    {Field::MidiIn, 0, 406, 230},   {Field::Channel, 0, 640, 70}, {Field::Outputs, 0, 714, 200},
    {Field::Instrument, 1, 4, 150}, {Field::Meter, 1, 158, 194},  {Field::Cpu, 1, 356, 80},
    {Field::Panic, 1, 440, 70},     {Field::Pedal, 1, 514, 130},  {Field::Version, 1, 648, 120},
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

class Window {
 public:
  explicit Window(WindowContext& context) : c_(context) {}

  std::string run(double seconds) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return "cannot open the X display (is DISPLAY set?); --no-window plays without it";
    vst::AEffect* effect = c_.instance.effect();
    int width = 780, height = 0;
    vst::ERect* rect = nullptr;
    const bool hasEditor = (effect->flags & vst::effFlagsHasEditor) != 0;
    if (hasEditor && c_.instance.dispatch(vst::effEditGetRect, 0, 0, &rect) && rect != nullptr &&
        rect->right > rect->left && rect->bottom > rect->top) {
      width = std::max(width, rect->right - rect->left);
      height = rect->bottom - rect->top;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height + kBarHeight), 0, BlackPixel(display_, screen),
                                  BlackPixel(display_, screen));
    const std::string title = "KV30 " + std::string(KV30_RELEASE_VERSION);
    XStoreName(display_, window_, title.c_str());
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height + kBarHeight;
    XSetWMNormalHints(display_, window_, hints);
    XFree(hints);
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &deleteWindow_, 1);
    bar_ = XCreateSimpleWindow(display_, window_, 0, height, static_cast<unsigned>(width), kBarHeight, 0,
                               BlackPixel(display_, screen), 0x202020);
    XSelectInput(display_, bar_, ExposureMask | ButtonPressMask);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, bar_);
    XMapWindow(display_, window_);
    for (XEvent event;;) {
      XNextEvent(display_, &event);
      if (event.type == MapNotify && event.xmap.window == window_) break;
    }
    gc_ = XCreateGC(display_, bar_, 0, nullptr);
    playing_ = c_.instance.effectName();
    if (hasEditor) c_.instance.dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(window_));

    const auto tick = std::chrono::microseconds(1000000 / kIdleRateHz);
    const auto started = std::chrono::steady_clock::now();
    auto lastReconnect = started;
    for (bool running = true; running;) {
      const auto next = std::chrono::steady_clock::now() + tick;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_)
          running = false;
        else if (event.type == ButtonPress && event.xbutton.window == bar_)
          click(event.xbutton.x, event.xbutton.y);
      }
      if (hasEditor) c_.instance.dispatch(vst::effEditIdle);
      const float peak = c_.engine.takePeak();
      level_ = std::max(peak, level_ * 0.8f);  // falls by about 30 dB a second
      draw();
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReconnect >= std::chrono::seconds(1)) {
        c_.backend.connectMidiInputs();
        lastReconnect = now;
      }
      if (seconds > 0.0 && std::chrono::duration<double>(now - started).count() >= seconds) running = false;
      if (c_.stopRequested.load()) running = false;
      std::this_thread::sleep_until(next);
    }
    if (hasEditor) c_.instance.dispatch(vst::effEditClose);
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    save();
    return {};
  }

 private:
  // The instrument the settings name (the next start plays it): the loaded one when none is named.
  std::string chosenName() const {
    const std::optional<Instrument> chosen = instrumentByKey(c_.command.instrument);
    return chosen ? instrumentInfo(*chosen).displayName : playing_;
  }

  void save() {
    std::string error;
    if (!writeSettings(settingsPath(), c_.command, error)) std::fprintf(stderr, "kv30-play: %s\n", error.c_str());
  }

  // Steps the clicked field to its next choice.
  void click(int x, int y) {
    const int row = y / kRowHeight;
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
          if (ports.size() < 2) break;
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
    }
  }

  void text(const Field& field, const std::string& words, unsigned long colour = 0xE0E0E0) {
    XSetForeground(display_, gc_, 0x303030);
    XFillRectangle(display_, bar_, gc_, field.x, field.row * kRowHeight + 3, static_cast<unsigned>(field.width),
                   kRowHeight - 6);
    XSetForeground(display_, gc_, colour);
    XDrawString(display_, bar_, gc_, field.x + 4, field.row * kRowHeight + 17, words.c_str(),
                static_cast<int>(words.size()));
  }

  void draw() {
    const PlayCommand& command = c_.command;
    const int rate = c_.backend.sampleRate();
    const int period = c_.backend.periodFrames();
    const bool jack = std::string(c_.backend.name()) == "jack";
    for (const Field& field : kFields) {
      switch (field.kind) {
        case Field::Device:
          text(field, std::string(c_.backend.name()) + " " +
                          (command.audio.device.empty() ? "default" : command.audio.device));
          break;
        case Field::Rate:
          text(field,
               std::to_string(rate) + " Hz" +
                   (!jack && command.audio.sampleRate != rate ? " > " + std::to_string(command.audio.sampleRate) : ""));
          break;
        case Field::Buffer: {
          char line[96];
          std::snprintf(line, sizeof line, "%d fr, %.1f ms out", period,
                        1000.0 * c_.backend.outputLatencyFrames() / rate);
          text(field, line);
          break;
        }
        case Field::MidiIn:
          text(field, "MIDI: " + (command.audio.midiInputs.empty() ? std::string("none")
                                                                   : shortName(command.audio.midiInputs[0])));
          break;
        case Field::Channel:
          text(field, command.channel == 0 ? "Ch all" : "Ch " + std::to_string(command.channel));
          break;
        case Field::Outputs:
          text(field, "Out: " + (command.audio.outputs.empty() ? std::string("default")
                                                               : shortName(command.audio.outputs[0])));
          break;
        case Field::Instrument: text(field, playing_ + (chosenName() == playing_ ? "" : " > " + chosenName())); break;
        case Field::Meter: {
          text(field, "");
          const double db = level_ > 0.0f ? 20.0 * std::log10(level_) : -90.0;
          const int filled = static_cast<int>(std::clamp((db + 60.0) / 60.0, 0.0, 1.0) * (field.width - 8));
          XSetForeground(display_, gc_, db > -1.0 ? 0xE04040 : db > -12.0 ? 0xE0C040 : 0x40C060);
          XFillRectangle(display_, bar_, gc_, field.x + 4, field.row * kRowHeight + 8, static_cast<unsigned>(filled),
                         10);
          break;
        }
        case Field::Cpu: {
          char line[32];
          std::snprintf(line, sizeof line, "CPU %3.0f%%", 100.0 * c_.engine.cpuLoad());
          text(field, line);
          break;
        }
        case Field::Panic: text(field, "PANIC", 0xFF8080); break;
        case Field::Pedal: text(field, command.flipSustain ? "Pedal: flipped" : "Pedal: normal"); break;
        case Field::Version: text(field, "KV30 " + std::string(KV30_RELEASE_VERSION), 0x909090); break;
      }
    }
    XFlush(display_);
  }

  WindowContext& c_;
  Display* display_ = nullptr;
  ::Window window_ = 0;
  ::Window bar_ = 0;
  GC gc_ = nullptr;
  Atom deleteWindow_ = 0;
  float level_ = 0.0f;
  std::string playing_;  // the loaded instrument's name
};

}  // namespace

std::string runWindow(WindowContext& context) {
  Window window(context);
  return window.run(context.command.seconds.value_or(0.0));
}

}  // namespace kv30::play
