// kv30-host's subcommands. Each lives in its own command_*.cpp and registers itself with a
// static Registration object; main() looks the name up.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv30::host {

struct Command {
  const char* name;                                  // "info"
  const char* usage;                                 // "info PATH"
  const char* summary;                               // one line for the help text
  int (*run)(const std::vector<std::string>& args);  // args after the name; exit status
};

const std::vector<Command>& commands();

struct Registration {
  explicit Registration(const Command& command);
};

// Exit statuses shared by the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the module failed or misbehaved
constexpr int kExitUsage = 2;    // bad command line

// Parses a whole number / decimal number; nullopt for anything else (trailing text, empty).
std::optional<long> parseInteger(const std::string& text);
std::optional<double> parseNumber(const std::string& text);

}  // namespace kv30::host
