// kv30-play's window: the instrument's own editor with a bar beneath it (audio device, rate,
// buffer, MIDI inputs and channel, outputs, instrument, level meter, CPU load, panic, sustain
// polarity, version). Runs on the main thread until the window is closed or a stop is asked.
#pragma once

#include <atomic>
#include <string>

#include "host/host.h"
#include "play/audio_backend.h"
#include "play/play_engine.h"
#include "play/play_options.h"

namespace kv30::play {

struct WindowContext {
  PlayCommand& command;  // the settings shown; changes are written to the settings file
  AudioBackend& backend;
  PlayEngine& engine;
  host::Instance& instance;
  const std::atomic<bool>& stopRequested;  // set by a signal handler: close the window
};

// Empty when the window ran and was closed, else why it could not open.
std::string runWindow(WindowContext& context);

}  // namespace kv30::play
