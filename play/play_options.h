// kv30-play's command line: one table of options from which the parser, --help and the manual
// page are all made, so they cannot drift apart.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "play/audio_backend.h"

namespace kv30::play {

struct PlayCommand {
  std::string backend;             // empty: the first that opens (JACK, then RtAudio)
  AudioSettings audio;             // device, rate, buffer, MIDI inputs, outputs
  int channel = 0;                 // MIDI channel filter: 0 every channel, 1..16 only that one
  bool flipSustain = false;        // the pedal sends 0 when pressed
  std::string instrument;          // empty: KV30
  std::string preset;              // a factory or user preset to start from; empty: the default program
  std::string pluginPath;          // empty: the instrument's module beside the tool
  std::string midiFile;            // headless: play this file ...
  std::string record;              // ... and/or record the output to this file
  std::optional<double> seconds;   // stop after this long (any mode)
  std::string recordFolder;        // the window's takes go here; empty: the user's music folder
  std::string takeFormat = "wav";  // wav or flac
  std::string midiFolder;          // the window's file player lists the MIDI files here; empty: likewise
  bool takeAtStart = false;        // the window starts a take at once
  std::string playAtStart;         // the window plays this file of the MIDI folder at once
  std::string screenshot;          // the window's picture is saved here (PNG) when it closes
  double tailSeconds = 30.0;       // longest tail after a file's last event
  bool noWindow = false;
  bool listDevices = false;
  bool help = false;
  bool version = false;
  bool manPage = false;
};

struct PlayCommandResult {
  PlayCommand command;
  std::string error;  // empty when the command line is good
};

// Reads the arguments in order (a later option wins over an earlier one): the settings file's
// lines come first as options of their own (settingsArguments), then the command line.
PlayCommandResult parsePlayCommand(const std::vector<std::string>& arguments);

// The --help text, made from the option table.
std::string playHelp();

}  // namespace kv30::play
