// A manual page (roff, man(7) macros) made from a tool's --help text, so that the page and the
// help, both made from the option table the parser reads, say the same. The help's layout:
// "usage:" lines, description lines, option lines ("  -x VALUE   what it does", continued by
// deeper-indented lines), then closing lines (exit status).
#pragma once

#include <string>

namespace kv30::host {

// `commands`: the entries are the tool's commands ("  name ARGS   what it does"), listed under
// COMMANDS; they begin at the first indented line.
std::string manualPage(const std::string& tool, const std::string& version, const std::string& summary,
                       const std::string& help, bool commands = false);

}  // namespace kv30::host
