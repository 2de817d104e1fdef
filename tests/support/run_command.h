// Runs a shell command for tests that check built artefacts or drive command-line tools.
#pragma once

#include <string>

namespace kv30::test {

struct CommandResult {
  int exitCode = -1;   // the command's exit status; -1 when it could not run or was killed
  std::string output;  // standard output and standard error, interleaved
};

CommandResult runCommand(const std::string& command);

// Quotes one argument for /bin/sh.
std::string shellQuote(const std::string& argument);

}  // namespace kv30::test
