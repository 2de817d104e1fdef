/*
 * Turns kv30-play's arguments into a PlayCommand and prints the help, both driven by the kOptions
 * table. parsePlayCommand looks each argument up by its flag, takes the following argument when
 * the row names a value, and lets the row's apply function check and store it. The first problem
 * ends parsing and is returned in result.error, so the command is to be used only when that string
 * is empty. After the last argument the audio names are checked once more against the limits of
 * the chosen backend. playHelp walks the same rows in table order.
 */
#include "play/play_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/instrument.h"

namespace kv30::play {

namespace {

// The whole text must be digits, with an optional minus: from_chars takes neither leading blanks
// nor a plus sign, and `stop == end` refuses trailing characters, so "48000Hz" fails at the H.
// Empty text and numbers too large for a long come back as an error code. Both limits are
// inclusive.
bool wholeNumber(const std::string& text, long minimum, long maximum, long& value) {
  const char* end = text.data() + text.size();
  auto [stop, problem] = std::from_chars(text.data(), end, value);
  return problem == std::errc() && stop == end && value >= minimum && value <= maximum;
}

// Relies on strtod, so forms such as "2.5" and "1e3" are accepted, and the end pointer shows
// whether all of the text was used. isfinite turns away "inf", "nan" and overflow such as "1e999".
// `value` is overwritten even when the answer is false.
bool realNumber(const std::string& text, double minimum, double maximum, double& value) {
  // For empty text strtod returns 0 with its end pointer at the start, which is also the end.
  // Without this line an empty --tail would therefore pass as 0.
  if (text.empty()) return false;
  char* stop = nullptr;
  value = std::strtod(text.c_str(), &stop);
  return stop == text.c_str() + text.size() && std::isfinite(value) && value >= minimum && value <= maximum;
}

// Empty items are dropped, so "a,,b" gives {a, b}, and empty text gives an empty list. Blanks
// around an item stay part of it. For "a," the last round starts at text.size(), where substr is
// still valid and yields an empty item.
std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// One row per option. `value` names the option's argument (null for a switch); `apply` checks
// and stores it, answering an empty string or what is wrong.
struct OptionRow {
  // The flag is compared whole, dashes included. Whether `value` is null also decides if the
  // parser consumes the next argument, so a row that reads its argument in `apply` must name it
  // here. The lambdas in the table capture nothing, which is what lets them convert to this plain
  // function pointer.
  const char* flag;
  const char* value;
  const char* help;
  std::string (*apply)(PlayCommand& command, const std::string& value);
};

// Row order is the order of the --help text, and a newline inside a help string starts a
// continuation line that playHelp indents. A new option needs a row here and a field in
// PlayCommand for its lambda to fill. Flags must stay unique, as the lookup expects one match.
const OptionRow kOptions[] = {
    {"--midi-file", "FILE",
     "play a Standard MIDI File into the running engine, each event at its own sample after\n"
     "the same pre-roll as kv30-render, then stop once its sound has died away",
     [](PlayCommand& c, const std::string& v) {
       c.midiFile = v;
       return std::string();
     }},
    {"--record", "FILE", "record the output (from the end of the pre-roll) to a WAV, RF64 or FLAC file",
     [](PlayCommand& c, const std::string& v) {
       c.record = v;
       return std::string();
     }},
    {"--seconds", "S", "stop after S seconds (0.1..86400)",
     [](PlayCommand& c, const std::string& v) {
       // Parsed into a local first, so the optional stays unset unless the number is in range.
       double s = 0;
       if (!realNumber(v, 0.1, 86400.0, s)) return std::string("0.1..86400");
       c.seconds = s;
       return std::string();
     }},
    {"--tail", "S", "longest tail after the file's last event, 0..600 seconds (default 30)",
     [](PlayCommand& c, const std::string& v) {
       // Here the number goes straight into the command, even one out of range such as 700; the
       // returned problem text then makes the parser stop with an error.
       return realNumber(v, 0.0, 600.0, c.tailSeconds) ? std::string() : std::string("0..600");
     }},
    {"--backend", "NAME", "jack or rtaudio (default: JACK when a server runs, else RtAudio)",
     [](PlayCommand& c, const std::string& v) {
       // The accepted names come from the build itself, so a backend that was not compiled in is
       // refused here and not when it is opened. The comparison is exact, including case.
       const std::vector<std::string> names = backendNames();
       if (std::find(names.begin(), names.end(), v) == names.end()) return std::string("not in this build");
       c.backend = v;
       return std::string();
     }},
    {"--device", "NAME", "audio device (JACK: the server's name; RtAudio: the device's name or number)",
     [](PlayCommand& c, const std::string& v) {
       c.audio.device = v;
       return std::string();
     }},
    {"--rate", "HZ", "sample rate where the backend lets us choose, 22050..192000 (JACK: the server's)",
     [](PlayCommand& c, const std::string& v) {
       // The range is checked on the long, so the later cast to int cannot change the number. A
       // refused value leaves the earlier rate in place.
       long n = 0;
       if (!wholeNumber(v, 22050, 192000, n)) return std::string("22050..192000");
       c.audio.sampleRate = static_cast<int>(n);
       return std::string();
     }},
    {"--buffer", "FRAMES", "period length where the backend lets us choose, 16..8192 (JACK: the server's)",
     [](PlayCommand& c, const std::string& v) {
       long n = 0;
       if (!wholeNumber(v, 16, 8192, n)) return std::string("16..8192");
       c.audio.bufferFrames = static_cast<int>(n);
       return std::string();
     }},
    {"--midi-in", "PORTS",
     "MIDI sources to connect, comma-separated ('all': every hardware source;\n"
     "'none': no source); connected again whenever they come back",
     [](PlayCommand& c, const std::string& v) {
       // An empty list is how "no source" is stored, and writeSettings turns it back into "none".
       // The word "all" gets no special handling at this point and is kept as an ordinary item.
       c.audio.midiInputs = v == "none" ? std::vector<std::string>{} : commaList(v);
       return std::string();
     }},
    {"--channel", "N", "MIDI channel to play, 1..16, or 0 for every channel (default 0)",
     [](PlayCommand& c, const std::string& v) {
       // 0 lies inside the range because it stands for no filtering; 1 to 16 are channel numbers
       // as a user counts them.
       long n = 0;
       if (!wholeNumber(v, 0, 16, n)) return std::string("0..16");
       c.channel = static_cast<int>(n);
       return std::string();
     }},
    {"--outputs", "L,R", "the two playback ports (or one, for both sides) to connect to (default: the first two)",
     [](PlayCommand& c, const std::string& v) {
       c.audio.outputs = commaList(v);
       // Counted after empty items are dropped: "L,,R" is two ports and passes, "a,b,c" is three
       // and is refused.
       return c.audio.outputs.size() <= 2 ? std::string() : std::string("at most two ports");
     }},
    {"--flip-sustain", nullptr, "the sustain pedal sends 0 when pressed: play it the other way round",
     [](PlayCommand& c, const std::string&) {
       c.flipSustain = true;
       return std::string();
     }},
    {"--no-flip-sustain", nullptr, "the sustain pedal sends 127 when pressed (the usual way)",
     [](PlayCommand& c, const std::string&) {
       // The opposite switch is needed because settings arrive as options too: it lets the command
       // line undo a remembered --flip-sustain, and readSettings emits it for a stored "no".
       c.flipSustain = false;
       return std::string();
     }},
    {"--model", "NAME",
     "the instrument: classic (KV30, the default) or refined (KV30 Refined), its module\n"
     "beside the tool's (or beside --plugin's)",
     [](PlayCommand& c, const std::string& v) {
       // The key is checked while parsing, so an unknown instrument is reported as a bad command
       // line, with the key list as the explanation.
       if (!instrumentByKey(v)) return std::string(kInstrumentKeyList);
       c.instrument = v;
       return std::string();
     }},
    {"--preset", "NAME",
     "start from a factory or user preset of the instrument (kv30-render --list-presets lists\n"
     "them); an unknown name is refused with the names there are",
     [](PlayCommand& c, const std::string& v) {
       // An empty preset field already means that no preset was asked for, so an empty name would
       // otherwise be ignored silently. Whether the preset exists is not checked here.
       if (v.empty()) return std::string("a preset's name");
       c.preset = v;
       return std::string();
     }},
    {"--plugin", "PATH", "the module to load (default: KV30.so beside the tool, or in ../lib/vst)",
     [](PlayCommand& c, const std::string& v) {
       c.pluginPath = v;
       return std::string();
     }},
    {"--client-name", "NAME", "the JACK client's name (default kv30-play)",
     [](PlayCommand& c, const std::string& v) {
       c.audio.clientName = v;
       return std::string();
     }},
    {"--no-window", nullptr, "play without the window (until Ctrl-C or --seconds)",
     [](PlayCommand& c, const std::string&) {
       c.noWindow = true;
       return std::string();
     }},
    {"--record-folder", "DIR", "where the window's record button writes its takes (default: your music folder)",
     [](PlayCommand& c, const std::string& v) {
       c.recordFolder = v;
       return std::string();
     }},
    {"--take-format", "FORMAT", "the takes' format: wav (32-bit float) or flac (24-bit); default wav",
     [](PlayCommand& c, const std::string& v) {
       // The match is case-sensitive: "WAV" is refused.
       if (v != "wav" && v != "flac") return std::string("wav or flac");
       c.takeFormat = v;
       return std::string();
     }},
    {"--midi-folder", "DIR", "the MIDI files the window's player offers (default: your music folder)",
     [](PlayCommand& c, const std::string& v) {
       c.midiFolder = v;
       return std::string();
     }},
    {"--take", nullptr, "the window starts recording a take at once (as its record button does)",
     [](PlayCommand& c, const std::string&) {
       c.takeAtStart = true;
       return std::string();
     }},
    {"--play", "FILE", "the window plays this MIDI file of the MIDI folder at once (as its play button does)",
     [](PlayCommand& c, const std::string& v) {
       c.playAtStart = v;
       return std::string();
     }},
    {"--screenshot", "FILE.png", "save the window's picture as PNG when it closes (with --seconds: at the end; X11)",
     [](PlayCommand& c, const std::string& v) {
       c.screenshot = v;
       return std::string();
     }},
    {"--verbose", nullptr, "let the sound libraries (ALSA, PulseAudio, JACK) print their own messages",
     [](PlayCommand& c, const std::string&) {
       c.audio.verbose = true;
       return std::string();
     }},
    {"--list-devices", nullptr, "list the backends, audio outputs and MIDI sources there are now, then exit",
     [](PlayCommand& c, const std::string&) {
       c.listDevices = true;
       return std::string();
     }},
    {"--version", nullptr, "print the version and exit",
     [](PlayCommand& c, const std::string&) {
       c.version = true;
       return std::string();
     }},
    {"--help", nullptr, "print this help and exit",
     [](PlayCommand& c, const std::string&) {
       c.help = true;
       return std::string();
     }},
};

}  // namespace

// --help and --version only set flags, and parsing goes on after them, so a bad option later in
// the line still yields an error. The caller has to look at `error` first and at the flags
// afterwards.
PlayCommandResult parsePlayCommand(const std::vector<std::string>& arguments) {
  PlayCommandResult result;
  PlayCommand& command = result.command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h") {
      command.help = true;
      continue;
    }
    if (argument == "--manpage") {  // for the build: the manual page from the same table
      command.manPage = true;
      continue;
    }
    const OptionRow* row = nullptr;
    // Only a whole flag matches, so "--rate=48000" is an unknown option; the value has to be an
    // argument of its own.
    for (const OptionRow& candidate : kOptions)
      if (argument == candidate.flag) row = &candidate;
    if (row == nullptr) {
      result.error = "unknown option '" + argument + "' (try --help)";
      return result;
    }
    std::string value;
    if (row->value != nullptr) {
      if (i + 1 >= arguments.size()) {
        result.error = argument + " needs a value (" + row->value + ")";
        return result;
      }
      // Moves the loop index past the value, which keeps it from being read as an option. It is
      // taken as it stands, even when it begins with a dash.
      value = arguments[++i];
    }
    // A switch is applied with an empty value. For "--rate 100" the row answers "22050..192000",
    // and the error becomes "bad value for --rate: '100' (22050..192000)".
    if (std::string problem = row->apply(command, value); !problem.empty()) {
      result.error = "bad value for " + argument + ": '" + value + "' (" + problem + ")";
      return result;
    }
  }
  // The names go to the backend's libraries: within their limits, whichever option came first.
  result.error = namesProblem(command.audio, nameLimits(command.backend));
  return result;
}

std::string playHelp() {
  std::string text =
      "usage: kv30-play [options]\n"
      "       kv30-play --midi-file IN.mid --record OUT.wav [options]\n"
      "Plays the KV30 instrument from MIDI keyboards in real time (JACK, or ALSA/PulseAudio through\n"
      "RtAudio and RtMidi), in a window with the instrument's editor and a bar of audio and MIDI\n"
      "settings, which are remembered in kv30/kv30-play.conf under the user's configuration folder.\n"
      "With --midi-file or --record it runs without a window.\n";
  for (const OptionRow& row : kOptions) {
    std::string head = std::string("  ") + row.flag + (row.value != nullptr ? std::string(" ") + row.value : "");
    std::string help = row.help;
    std::string indent(26, ' ');
    // Help starts in column 26, counted from 0. "  --rate HZ" has 11 characters and gets 15
    // blanks; a head of 26 or more goes on its own line, so at least one blank always separates
    // head and help.
    if (head.size() < indent.size())
      head.append(indent.size() - head.size(), ' ');
    else
      head += "\n" + indent;
    std::size_t at = 0;
    while ((at = help.find('\n', at)) != std::string::npos) {
      help.insert(at + 1, indent);
      // Steps over the newline and the 26 blanks just inserted: one found at 10 continues the
      // search at 37. Without this the same newline would be found again and the loop would not
      // end.
      at += indent.size() + 1;
    }
    text += head + help + "\n";
  }
  text +=
      "Exit status:\n"
      " 0      played (and recorded) to the end, or the window was closed\n"
      " 1      no audio device, no MIDI file, or the recording failed\n"
      " 2      bad command line\n"
      " 3      the audio server or device went away while playing\n"
      " 128+N  stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)\n"
      "The recording of a MIDI file that did not play to its end is removed: nothing stays under\n"
      "its name or as a hidden temporary. A live recording (no --midi-file) is finished and kept up\n"
      "to where it stopped; the last line says where it is and how long it lasts.\n";
  return text;
}

}  // namespace kv30::play
