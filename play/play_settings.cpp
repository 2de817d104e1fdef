/*
 * Keeps the remembered options in a text file of "key = value" lines and works out the default
 * paths for settings and music. readSettings turns the lines into the arguments parsePlayCommand
 * understands and leaves checking the values to that parser, while writeSettings produces the same
 * lines from a PlayCommand. Both that reader and musicFolder load their file through
 * readSettingsText, which limits kind and size. Saving goes through a temporary file that is
 * renamed over the old one.
 */
#include "play/play_settings.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv30::play {

namespace {

namespace fs = std::filesystem;

// Keys that are remembered; the rest of the options belong to one run only.
constexpr std::size_t kLongestSettingsFile = 64 * 1024;  // a few hundred bytes are written

// Each key must be an option's flag without its dashes, since readSettings puts "--" in front of
// it. Remembering another option takes an entry here and a line in writeSettings; a switch also
// needs its own case in readSettings.
constexpr const char* kRemembered[] = {"backend", "device",        "rate",        "buffer",
                                       "midi-in", "channel",       "outputs",     "flip-sustain",
                                       "model",   "record-folder", "take-format", "midi-folder"};

// Carriage returns count as blanks because getline leaves them on lines that end in CRLF. Blanks
// inside the text stay, so folder names with spaces survive.
std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The reverse of commaList: {"a", "b"} becomes "a,b". An item that itself contains a comma would
// be split when read back.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

#ifndef _WIN32
const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}
#endif

// The whole settings file, read only when it is a regular file of a sensible size: a FIFO, a
// device or a folder in its place would block or never end. False with `problem` saying why
// when there is something there that cannot be read; false and no problem when nothing is.
bool readSettingsText(const std::string& path, std::string& text, std::string& problem) {
#ifdef _WIN32
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return false;
  if (!fs::is_regular_file(status)) {
    problem = "not a regular file";
    return false;
  }
  if (fs::file_size(path, error) > kLongestSettingsFile) {
    problem = "larger than " + std::to_string(kLongestSettingsFile / 1024) + " KiB";
    return false;
  }
  // Binary mode leaves carriage returns in the text; trim takes them off line by line.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream whole;
  whole << file.rdbuf();
  text = whole.str();
  return true;
#else
  // Opening without blocking: a FIFO opened for reading would otherwise wait for a writer.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    // A missing file is the normal first run and gives no problem text; other failures, such as
    // denied permission, are reported.
    if (errno != ENOENT) problem = std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Asks about the open descriptor and not the path, so the file that is checked is the one that
  // is read, even if the name is replaced meanwhile.
  if (fstat(descriptor, &info) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = fileKind(info.st_mode);
  } else if (static_cast<std::size_t>(info.st_size) > kLongestSettingsFile) {
    problem = "larger than " + std::to_string(kLongestSettingsFile / 1024) + " KiB";
  } else {
    char buffer[4096];
    // The limit is tested again while reading, because the file can grow after fstat. Reading
    // stops once the text is past 64 KiB, so it holds at most 4 KiB more than that.
    for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) != 0 && text.size() <= kLongestSettingsFile;) {
      // A signal interrupted the read before any data came; `continue` goes back to the loop
      // condition, which reads again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        problem = std::strerror(errno);
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
    if (problem.empty() && text.size() > kLongestSettingsFile)
      problem = "larger than " + std::to_string(kLongestSettingsFile / 1024) + " KiB";
  }
  // Every branch after a successful open ends up here, so a new check should set `problem` and not
  // return early, or the descriptor leaks.
  close(descriptor);
  return problem.empty();
#endif
}

}  // namespace

std::string settingsPath() {
#ifdef _WIN32
  const char* appData = std::getenv("APPDATA");
  return std::string(appData != nullptr ? appData : ".") + "\\KV30\\kv30-play.conf";
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG convention asks, and ~/.config is
  // used.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/kv30/kv30-play.conf";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/kv30/kv30-play.conf";
#endif
}

// Tries the environment variable, then the desktop's user-dirs.dirs, then Music in the home
// folder. The result is only a path: nothing here checks that it exists or creates it.
std::string musicFolder() {
#ifdef _WIN32
  const char* profile = std::getenv("USERPROFILE");
  return std::string(profile != nullptr ? profile : ".") + "\\Music";
#else
  const char* home = std::getenv("HOME");
  const std::string homeFolder = home != nullptr ? home : ".";
  auto expanded = [&](std::string value) {
    // With HOME=/home/u, "$HOME/Music" loses its first 5 characters and becomes "/home/u/Music". A
    // "$HOME" further inside the value is left alone.
    if (value.rfind("$HOME", 0) == 0) value = homeFolder + value.substr(5);
    return value;
  };
  if (const char* music = std::getenv("XDG_MUSIC_DIR"); music != nullptr && music[0] != '\0') return expanded(music);
  // The desktop's own file of user folders: XDG_MUSIC_DIR="$HOME/Music"
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string dirs =
      (config != nullptr && config[0] == '/' ? std::string(config) : homeFolder + "/.config") + "/user-dirs.dirs";
  std::string text, problem;
  // `problem` is deliberately not passed on: without a readable file the default folder below is
  // used.
  if (readSettingsText(dirs, text, problem)) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      line = trim(line);
      if (line.rfind("XDG_MUSIC_DIR=", 0) != 0) continue;
      // 14 is the length of "XDG_MUSIC_DIR=".
      std::string value = line.substr(14);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!value.empty()) return expanded(value);
    }
  }
  return homeFolder + "/Music";
#endif
}

// Problems become warnings and do not stop the start: a bad line is skipped and the rest is still
// used. A missing file gives an empty list and no warning.
std::vector<std::string> readSettings(const std::string& path, std::vector<std::string>& warnings) {
  std::vector<std::string> arguments;
  std::string text, problem;
  if (!readSettingsText(path, text, problem)) {
    if (!problem.empty()) warnings.push_back(path + ": " + problem + "; not read, the defaults are used");
    return arguments;
  }
  std::istringstream file(text);
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    // Blank and comment lines are counted too, so the number in a warning matches what an editor
    // shows.
    ++number;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first '=', so a value may contain more of them. Without one, the key is the
    // whole line and the check below rejects it.
    const std::size_t equals = line.find('=');
    const std::string key = trim(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : trim(line.substr(equals + 1));
    bool known = false;
    for (const char* remembered : kRemembered) known = known || key == remembered;
    if (!known || equals == std::string::npos) {
      warnings.push_back(path + ":" + std::to_string(number) + ": not a setting, skipped: " + line);
      continue;
    }
    if (key == "flip-sustain") {
      // This option is a switch, so the value must not follow as an argument: the parser would
      // take "yes" for an unknown option. Anything other than "yes" counts as no.
      arguments.push_back(value == "yes" ? "--flip-sustain" : "--no-flip-sustain");
    } else if (!value.empty()) {
      // "rate = 48000" becomes the two arguments "--rate" and "48000". A key with an empty value
      // adds nothing, which leaves the default in force.
      arguments.push_back("--" + key);
      arguments.push_back(value);
    }
  }
  return arguments;
}

bool writeSettings(const std::string& path, const PlayCommand& command, std::string& error) {
  std::error_code problem;
  // What is not a regular file was not read either: it stays as it is.
  if (const fs::file_status status = fs::status(path, problem); fs::exists(status) && !fs::is_regular_file(status)) {
    error = "'" + path + "' is not a regular file; the settings are not written";
    return false;
  }
  // A failure here is not examined, as it shows up when the temporary file cannot be opened.
  fs::create_directories(fs::path(path).parent_path(), problem);
  // Lies in the same folder as the target, so the rename stays within one file system.
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << "# kv30-play settings, written by kv30-play (any option of kv30-play --help without its dashes)\n";
    if (!command.backend.empty()) file << "backend = " << command.backend << "\n";
    if (!command.audio.device.empty()) file << "device = " << command.audio.device << "\n";
    file << "rate = " << command.audio.sampleRate << "\n";
    file << "buffer = " << command.audio.bufferFrames << "\n";
    // "none" has to be spelled out: an empty value would be skipped on reading and the default
    // sources would come back.
    file << "midi-in = " << (command.audio.midiInputs.empty() ? "none" : joined(command.audio.midiInputs)) << "\n";
    file << "channel = " << command.channel << "\n";
    if (!command.audio.outputs.empty()) file << "outputs = " << joined(command.audio.outputs) << "\n";
    file << "flip-sustain = " << (command.flipSustain ? "yes" : "no") << "\n";
    if (!command.instrument.empty()) file << "model = " << command.instrument << "\n";
    if (!command.recordFolder.empty()) file << "record-folder = " << command.recordFolder << "\n";
    file << "take-format = " << command.takeFormat << "\n";
    if (!command.midiFolder.empty()) file << "midi-folder = " << command.midiFolder << "\n";
    // Pushes buffered text out before the stream is tested, so a full disk is noticed while the
    // old settings are still in place. The end of the block then closes the file ahead of the
    // rename.
    file.flush();
    if (!file) {
      error = "cannot write '" + temporary + "'";
      return false;
    }
  }
  fs::rename(temporary, path, problem);
  if (problem) {
    error = "cannot replace '" + path + "': " + problem.message();
    return false;
  }
  return true;
}

}  // namespace kv30::play
