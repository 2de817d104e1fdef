/*
 * Turns a tool's help text into roff source in one forward pass. manualPage splits the help into
 * lines and moves a single cursor through them: usage lines, description, entries, then whatever
 * is left as the exit status. The leading characters of a line decide which section it belongs to,
 * so the help's indentation is part of the contract. Text from the help goes through escaped
 * before it joins the page.
 */
#include "host/manual_page.h"

#include <sstream>
#include <vector>

namespace kv30::host {

namespace {

// Backslashes doubled, a leading dot or quote protected, dashes of options kept as hyphens.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // A line that starts with a dot or a quote would be read as a roff request; the zero-width \&
  // stops that. It is inserted after the loop, which would have turned its backslash into \e.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

std::string manualPage(const std::string& tool, const std::string& version, const std::string& summary,
                       const std::string& help, bool commands) {
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::string upper;
  // Only ASCII letters change, independent of the locale: "kv30-host" becomes "KV30-HOST".
  for (char c : tool) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::string page = ".TH " + upper + " 1 \"\" \"KV30 " + version + "\" \"User Commands\"\n";
  page += ".SH NAME\n" + escaped(tool) + " \\- " + escaped(summary) + "\n.SH SYNOPSIS\n";
  std::size_t at = 0;
  for (; at < lines.size(); ++at) {
    std::string line = lines[at];
    if (line.rfind("usage: ", 0) == 0)
      line = line.substr(7);
    else if (line.rfind("       ", 0) == 0 && trimmed(line).rfind(tool, 0) == 0)
      line = trimmed(line);
    else
      break;
    page += ".nf\n" + escaped(line) + "\n.fi\n";
  }
  page += ".SH DESCRIPTION\n";
  // An option entry needs the dash as well, so with options an indented line without one still
  // belongs to the description.
  const char* entryStart = commands ? "  " : "  -";
  for (; at < lines.size() && lines[at].rfind(entryStart, 0) != 0; ++at) page += escaped(lines[at]) + "\n";
  page += commands ? ".SH COMMANDS\n" : ".SH OPTIONS\n";
  for (; at < lines.size() && lines[at].rfind("  ", 0) == 0;) {
    // "  --flag VALUE   text": the head ends at the first run of two spaces after the flag.
    const std::string line = lines[at].substr(2);
    // For "--set NAME=VALUE   text" the gap is at 16 and the head is "--set NAME=VALUE"; the
    // single space inside the head does not split it. Without a gap the whole line is the head and
    // no text follows.
    const std::size_t gap = line.find("  ");
    page += ".TP\n.B " + escaped(line.substr(0, gap)) + "\n";
    if (gap != std::string::npos) page += escaped(trimmed(line.substr(gap))) + "\n";
    // The first step moves past the entry line itself, so the outer loop always advances; lines
    // indented by four or more spaces then continue the entry's text.
    for (++at; at < lines.size() && lines[at].rfind("    ", 0) == 0; ++at) page += escaped(trimmed(lines[at])) + "\n";
  }
  if (at < lines.size()) {
    page += ".SH \"EXIT STATUS\"\n";
    for (; at < lines.size(); ++at) page += escaped(lines[at]) + "\n";
  }
  return page;
}

}  // namespace kv30::host
