// kv30-host: a small VST 2.4 host for trying modules from the command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/manual_page.h"
#include "kv30_version.h"

namespace kv30::host {

namespace {
// The table is a static inside the function, built at the first call, so a Registration
// constructed before main finds it ready whatever the order in which the translation units
// initialise.
std::vector<Command>& registry() {
  static std::vector<Command> all;
  return all;
}
}  // namespace

const std::vector<Command>& commands() { return registry(); }

// Keeps a copy at the end of the table; the help, the manual page and the lookup in main all walk
// it in that order.
Registration::Registration(const Command& command) { registry().push_back(command); }

// Accepts decimal text only when strtol consumes all of it: "12" gives 12, "12x" stops at the x
// and gives nullopt. Empty text is refused first, since strtol would leave end at the terminator
// and 0 would pass as a value.
std::optional<long> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// Works as parseInteger does, but strtod also takes "1e-3", "inf" and "nan", so a caller that
// needs a range has to test it, as parseParameterSetting does.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return value;
}

}  // namespace kv30::host

namespace {

void printHelp(std::FILE* out) {
  std::fprintf(out, "usage: kv30-host COMMAND ARGS...\n       kv30-host --version\n\ncommands:\n");
  for (const auto& command : kv30::host::commands()) {
    std::fprintf(out, "  %-40s %s\n", command.usage, command.summary);
  }
}

// The manual page: the same commands as the help, with what the tool is for and its exit codes.
std::string manualText() {
  // manualPage splits this text by how its lines begin: seven spaces before the tool's name mark a
  // further usage line, and the description starts in the first column so that none of it is taken
  // for a command.
  std::string help =
      "usage: kv30-host COMMAND ARGS...\n"
      "       kv30-host --version\n"
      "kv30-host loads a VST 2.4, LV2, CLAP or VST3 module of the instrument (or any VST 2.4 module)\n"
      "as a host would and drives it from the command line: it prints what the module answers,\n"
      "renders notes or a MIDI file through it, opens its editor in a window or off screen and\n"
      "saves pictures of it. PATH is the module: KV30.so, a KV30.lv2 bundle, KV30.clap or\n"
      "KV30.vst3; --model refined plays the second instrument beside it.\n";
  for (const auto& command : kv30::host::commands()) {
    char line[256];
    // The two leading spaces mark an entry for manualPage, and the three after the usage are the
    // gap where it cuts the head from the summary.
    std::snprintf(line, sizeof line, "  %s   %s\n", command.usage, command.summary);
    help += line;
  }
  return help +
         "Exit status: 0 when the command did what it was asked, 1 when the module failed or\n"
         "misbehaved, 2 for a bad command line.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printHelp(stderr);
    return kv30::host::kExitUsage;
  }
  std::string name = argv[1];
  if (name == "--version") {
    std::printf("kv30-host %s\n", KV30_RELEASE_VERSION);
    return kv30::host::kExitOk;
  }
  if (name == "--manpage") {  // for the build: the manual page from the same command table
    std::fputs(kv30::host::manualPage("kv30-host", KV30_RELEASE_VERSION, "try the KV30 plug-ins from the command line",
                                      manualText(), true)
                   .c_str(),
               stdout);
    return kv30::host::kExitOk;
  }
  if (name == "-h" || name == "--help" || name == "help") {
    printHelp(stdout);
    return kv30::host::kExitOk;
  }
  for (const auto& command : kv30::host::commands()) {
    // argc is at least 2 here, so a command given no arguments gets an empty vector.
    if (name == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "kv30-host: unknown command '%s'\n", name.c_str());
  printHelp(stderr);
  return kv30::host::kExitUsage;
}
