// A manual page (roff, man(7) macros) made from a tool's --help text, so that the page and the
// help, both made from the option table the parser reads, say the same. The help's layout:
// "usage:" lines, description lines, option lines ("  -x VALUE   what it does", continued by
// deeper-indented lines), then closing lines (exit status).
#pragma once

#include <string>

namespace kv30::host {

std::string manualPage(const std::string& tool, const std::string& version, const std::string& summary,
                       const std::string& help);

}  // namespace kv30::host
