/*
 * Finds, reads and writes the small file of settings that kv30-play keeps between runs.
 * readSettings turns its lines into command-line options without judging their values, which is
 * left to parsePlayCommand, and writeSettings produces lines that readSettings understands. A new
 * setting therefore needs its key in kRemembered, a line in writeSettings and an option of the
 * same name.
 */
#include "play/play_settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv30::play {

namespace {

namespace fs = std::filesystem;

// Keys that are remembered; the rest of the options belong to one run only.
constexpr const char* kRemembered[] = {"backend", "device",  "rate",         "buffer", "midi-in",
                                       "channel", "outputs", "flip-sustain", "model"};

// Carriage returns count as blanks too, so a file with Windows line ends reads the same.
std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

}  // namespace

std::string settingsPath() {
#ifdef _WIN32
  const char* appData = std::getenv("APPDATA");
  return std::string(appData != nullptr ? appData : ".") + "\\KV30\\kv30-play.conf";
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is accepted here; an unset, empty or relative value falls through to
  // HOME.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/kv30/kv30-play.conf";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/kv30/kv30-play.conf";
#endif
}

std::vector<std::string> readSettings(const std::string& path, std::vector<std::string>& warnings) {
  std::vector<std::string> arguments;
  std::ifstream file(path);
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first equals sign, so a value may contain others: "device = a=b" gives the
    // value "a=b". Without one, substr takes the whole line as the key and the line is reported
    // below.
    const std::size_t equals = line.find('=');
    const std::string key = trim(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : trim(line.substr(equals + 1));
    bool known = false;
    for (const char* remembered : kRemembered) known = known || key == remembered;
    if (!known || equals == std::string::npos) {
      warnings.push_back(path + ":" + std::to_string(number) + ": not a setting, skipped: " + line);
      continue;
    }
    // The one setting that maps to a pair of switches instead of an option with a value. Anything
    // but "yes" means no, whereas the other keys are passed over when their value is empty.
    if (key == "flip-sustain") {
      arguments.push_back(value == "yes" ? "--flip-sustain" : "--no-flip-sustain");
    } else if (!value.empty()) {
      arguments.push_back("--" + key);
      arguments.push_back(value);
    }
  }
  return arguments;
}

bool writeSettings(const std::string& path, const PlayCommand& command, std::string& error) {
  std::error_code problem;
  // A failure here isn't reported by itself: opening the temporary file then fails and gives the
  // error.
  fs::create_directories(fs::path(path).parent_path(), problem);
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << "# kv30-play settings, written by kv30-play (any option of kv30-play --help without its dashes)\n";
    if (!command.backend.empty()) file << "backend = " << command.backend << "\n";
    if (!command.audio.device.empty()) file << "device = " << command.audio.device << "\n";
    file << "rate = " << command.audio.sampleRate << "\n";
    file << "buffer = " << command.audio.bufferFrames << "\n";
    // An empty list is written as "none" because readSettings ignores an empty value, which would
    // lose the choice.
    file << "midi-in = " << (command.audio.midiInputs.empty() ? "none" : joined(command.audio.midiInputs)) << "\n";
    file << "channel = " << command.channel << "\n";
    if (!command.audio.outputs.empty()) file << "outputs = " << joined(command.audio.outputs) << "\n";
    file << "flip-sustain = " << (command.flipSustain ? "yes" : "no") << "\n";
    if (!command.instrument.empty()) file << "model = " << command.instrument << "\n";
    // Flushing first brings out write errors, such as a full disk, before the check. The enclosing
    // block then closes the file ahead of the rename.
    file.flush();
    if (!file) {
      error = "cannot write '" + temporary + "'";
      return false;
    }
  }
  // The temporary lies in the same folder, so this is a plain rename and the old settings stay
  // whole until the new file is complete.
  fs::rename(temporary, path, problem);
  if (problem) {
    error = "cannot replace '" + path + "': " + problem.message();
    return false;
  }
  return true;
}

}  // namespace kv30::play
