// kv30-play's window: the instrument's own editor with a bar beneath it (audio device, rate,
// buffer, MIDI inputs and channel, outputs, instrument, level meter, CPU load, panic, sustain
// polarity, version). Runs on the main thread until the window is closed or a stop is asked.
#pragma once

#include <atomic>
#include <string>

#include "engine/instrument.h"
#include "host/host.h"
#include "play/audio_backend.h"
#include "play/play_engine.h"
#include "play/play_options.h"

namespace kv30::play {

// Writes the window's takes (recordings started and stopped with its button) as carefully as
// kv30-render writes: a temporary beside the target, renamed when complete. Main thread.
class TakeWriter {
 public:
  virtual ~TakeWriter() = default;
  // Each returns an empty string or the error.
  virtual std::string begin(const std::string& path, int sampleRate) = 0;
  virtual std::string write(const float* const* channels, int frames) = 0;
  virtual std::string finish() = 0;
};

// Switches the instrument while it plays (the window's instrument field), on the main thread.
class InstrumentSwitch {
 public:
  virtual ~InstrumentSwitch() = default;
  // Loads `instrument` and has the engine cross-fade it in: the instance that plays now, or
  // null with `error` set (the one playing plays on).
  virtual host::Instance* switchTo(Instrument instrument, std::string& error) = 0;
  // Frees the instance the engine has handed back after its fade (each tick of the window).
  virtual void collect() = 0;
};

struct WindowContext {
  PlayCommand& command;  // the settings shown; changes are written to the settings file
  AudioBackend& backend;
  PlayEngine& engine;
  host::Instance& instance;
  const std::atomic<bool>& stopRequested;      // set by a signal handler: close the window
  SpscRing<StereoFrame>* recording = nullptr;  // what the engine records; null: no takes
  TakeWriter* takes = nullptr;                 // null: this build writes no audio files
  InstrumentSwitch* switcher = nullptr;        // null: a chosen instrument plays at the next start
};

// Empty when the window ran and was closed, else why it could not open.
std::string runWindow(WindowContext& context);

}  // namespace kv30::play
