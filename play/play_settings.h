// The settings kv30-play remembers between runs: a small text file, one "key = value" line per
// setting, each key an option of the command line without its dashes. Read at start, written
// when the window changes a setting and when it closes. Never touched by the audio thread.
#pragma once

#include <string>
#include <vector>

#include "play/play_options.h"

namespace kv30::play {

// $XDG_CONFIG_HOME/kv30/kv30-play.conf (~/.config when unset; %APPDATA%\KV30 on Windows).
std::string settingsPath();

// The user's music folder: XDG_MUSIC_DIR (the environment, then ~/.config/user-dirs.dirs),
// else ~/Music; %USERPROFILE%\Music on Windows. The window's takes and MIDI files live there
// unless the settings name other folders.
std::string musicFolder();

// The file's settings as command-line options ("--channel", "3", ...); empty when there is no
// file. Lines that are not settings are skipped and named in `warnings`; so is a file that is
// not a regular one (a FIFO, a device, a folder: opened without blocking, never read) or is
// larger than 64 KiB, whose settings are then all left at their defaults.
std::vector<std::string> readSettings(const std::string& path, std::vector<std::string>& warnings);

// Writes the remembered settings of `command` (through a temporary, renamed when complete).
bool writeSettings(const std::string& path, const PlayCommand& command, std::string& error);

}  // namespace kv30::play
