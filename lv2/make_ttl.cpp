// kv30-lv2-ttl BUNDLE: writes the bundle's manifest.ttl, one NAME.ttl per instrument from the
// parameter rows (port names, ranges, defaults, the toggled switch, scale points in units), the UI and the
// program as a preset, and options.ttl from the option rows (each option a property the UI and
// hosts set by message). Run at build time; nothing in these files is typed by hand.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/factory_presets.h"
#include "engine/global_options.h"
#include "engine/parameter_units.h"
#include "lv2/lv2_ports.h"
#include "plugin/face_ids.h"

namespace kv30::lv2 {
namespace {

// Each Turtle file is built in memory as one string and then written out whole. manifest(),
// optionsFile() and pluginFile() each return a finished file that opens with this prefix block, so
// a prefix used in their text must be declared here. URIs, port indices and parameter symbols come
// from lv2_ports.h, which the plug-in and its UI also use, so the description agrees with what
// connectPort and the descriptors expect. Nothing is shared between the files while they are
// built, so main() could write them in another order.
constexpr char kPrefixes[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// Both the manifest's rdfs:seeAlso links and the path main() writes use this name, so the links
// resolve inside the bundle.
constexpr char kOptionsTtl[] = "options.ttl";

// Turtle string literal.
std::string quoted(const std::string& text) {
  // Only the quote and the backslash are escaped: a"b becomes "a\"b". A line break would pass
  // through unchanged, and this short form of Turtle literal cannot hold one, so the text must be
  // a single line.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Fixed notation with six decimals, so 0.5 gives 0.500000. The decimal mark is a point because the
// program stays in the "C" locale it starts in; a comma would break the Turtle.
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
  return text;
}

// Hosts read the manifest first, so it holds only what they need to discover each plug-in, UI and
// preset, and rdfs:seeAlso leads to the rest.
std::string manifest() {
  std::ostringstream out;
  out << kPrefixes;
  for (const InstrumentInfo& instrument : kInstruments) {
    const std::string ttl = ttlName(instrument);
    out << "<" << pluginUri(instrument) << "> a lv2:Plugin ;\n  lv2:binary <" << kBinaryName << "> ;\n  rdfs:seeAlso <"
        << ttl << "> , <" << kOptionsTtl << "> .\n\n";
    // The UI names the same binary as the plug-in; a host reaches one through lv2ui_descriptor and
    // the other through lv2_descriptor.
    out << "<" << uiUri(instrument) << "> a ui:X11UI ;\n  ui:binary <" << kBinaryName << "> ;\n  rdfs:seeAlso <" << ttl
        << "> .\n\n";
    out << "<" << presetUri(instrument) << "> a pset:Preset ;\n  lv2:appliesTo <" << pluginUri(instrument)
        << "> ;\n  rdfs:seeAlso <" << ttl << "> .\n\n";
    // Factory presets are listed once per instrument, since each URI is built on the instrument's
    // own. The URIs must equal those pluginFile() passes to writePreset(), or a host would find no
    // values for the preset.
    for (const FactoryPreset& preset : kFactoryPresets)
      out << "<" << factoryPresetUri(instrument, preset.name) << "> a pset:Preset ;\n  lv2:appliesTo <"
          << pluginUri(instrument) << "> ;\n  rdfs:seeAlso <" << ttl << "> .\n\n";
  }
  return out.str();
}

// A preset of the instrument: its label and one value per parameter port.
void writePreset(std::ostream& out, const InstrumentInfo& instrument, const std::string& uri, const char* label,
                 const PresetValues& values, const char* comment) {
  // Writes one complete statement, from its subject to the closing full stop, so whatever was
  // written before must already be closed.
  out << "<" << uri << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << pluginUri(instrument) << "> ;\n  rdfs:label "
      << quoted(label) << " ;\n";
  if (comment != nullptr) out << "  rdfs:comment " << quoted(comment) << " ;\n";
  out << "  lv2:port\n";
  // Values are tied to ports by symbol, not by index. Commas separate the entries and the last one
  // ends the statement: with three parameters, 0 and 1 end in a comma and 2 in the full stop.
  for (int parameter = 0; parameter < kNumParams; ++parameter)
    out << "  [ lv2:symbol " << quoted(portSymbol(parameter)) << " ; pset:value "
        << number(values[static_cast<std::size_t>(parameter)]) << " ]"
        << (parameter + 1 < kNumParams ? " ,\n" : " .\n");
}

// Returns one bracketed port block with no separator after it; pluginFile() adds the comma.
std::string controlPort(int parameter) {
  const ParameterInfo& row = parameterInfo(parameter);
  std::ostringstream out;
  // connectPort subtracts the same offset: parameter 0 is port 3 here and controls[0] there.
  out << "  [\n    a lv2:InputPort , lv2:ControlPort ;\n    lv2:index " << kFirstParameter + parameter
      << " ;\n    lv2:symbol " << quoted(portSymbol(parameter)) << " ;\n    lv2:name " << quoted(row.name)
      << " ;\n    lv2:default " << number(row.defaultValue) << " ;\n    lv2:minimum 0.0 ;\n    lv2:maximum 1.0 ;\n";
  if (row.toggle)
    out << "    lv2:portProperty lv2:toggled ;\n";
  else
    out << "    units:unit units:coef ;\n";  // the normalised value, 0..1, as the host automates it
  // The port keeps 0..1 (what saved sessions hold); its ends and default are labelled with the
  // value the sound has there, in its unit.
  out << "    lv2:scalePoint";
  const float points[] = {0.0f, row.defaultValue, 1.0f};
  bool first = true;
  for (std::size_t i = 0; i < std::size(points); ++i) {
    // A default of 0 gives the points 0, 0 and 1; the second is dropped so that the value 0 is not
    // labelled twice.
    if (i > 0 && points[i] == points[i - 1]) continue;
    if (i == 1 && points[i] == points[2]) continue;
    char label[32];
    parameterValueText(parameter, points[i], label, sizeof label);
    // The comma goes before a point rather than after it, because a later point may be skipped and
    // would leave a trailing comma.
    out << (first ? "" : " ,") << "\n      [ rdfs:label " << quoted(label) << " ; rdf:value " << number(points[i])
        << " ]";
    first = false;
  }
  out << " ;\n  ]";
  return out.str();
}

// Each option as a property: its menu's title, the whole numbers of its entries and their names.
std::string optionsFile() {
  std::ostringstream out;
  out << kPrefixes;
  for (const OptionInfo& row : kOptions) {
    out << "<" << optionUri(row) << ">\n  a lv2:Parameter ;\n  rdfs:label " << quoted(row.menuTitle)
        << " ;\n  rdfs:range atom:Int ;\n  lv2:default " << row.defaultValue << " ;\n  lv2:minimum 1 ;\n  lv2:maximum "
        << optionMaximum(row.id) << " ;\n  lv2:scalePoint";
    // Option values count from 1, in line with the minimum above: entry 0 of the row is written as
    // value 1, entry 1 as value 2.
    for (std::size_t entry = 0; entry < row.entries.size(); ++entry)
      out << (entry > 0 ? " ," : "") << "\n    [ rdfs:label " << quoted(row.entries[entry]) << " ; rdf:value "
          << entry + 1 << " ]";
    out << " .\n\n";
  }
  return out.str();
}

// The statements come in turn: the plug-in with all its ports, its UI, then the presets. Within a
// statement a semicolon carries on the same subject, so only its last piece may end in a full
// stop.
std::string pluginFile(const InstrumentInfo& instrument) {
  std::ostringstream out;
  out << kPrefixes;
  // The features follow instantiate(): without urid:map it returns null, while a missing options
  // or worker feature only selects a fallback.
  out << "<" << pluginUri(instrument) << ">\n  a lv2:Plugin , lv2:InstrumentPlugin ;\n  doap:name "
      << quoted(instrument.displayName) << " ;\n  doap:license <https://spdx.org/licenses/proprietary> ;\n"
      << "  doap:maintainer [ a <http://xmlns.com/foaf/0.1/Person> ; <http://xmlns.com/foaf/0.1/name> "
      << quoted(kVendorName) << " ] ;\n"
      << "  lv2:minorVersion 0 ;\n  lv2:microVersion 0 ;\n"
      << "  lv2:requiredFeature urid:map ;\n  lv2:optionalFeature lv2:hardRTCapable , opts:options , work:schedule ;\n"
      << "  opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
      << "  lv2:extensionData state:interface , work:interface ;\n  patch:writable";
  // The first option is recognised by its id and gets no leading comma, so no other row may share
  // that id.
  for (const OptionInfo& row : kOptions) out << (row.id == kOptions[0].id ? " <" : " , <") << optionUri(row) << ">";
  out << " ;\n  ui:ui <" << uiUri(instrument) << "> ;\n  lv2:port\n";
  out << "  [\n    a lv2:InputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
      << "    atom:supports midi:MidiEvent , patch:Message ;\n    lv2:designation lv2:control ;\n    lv2:index "
      << kMidiIn << " ;\n    lv2:symbol \"midi_in\" ;\n    lv2:name \"MIDI In\" ;\n  ] ,\n";
  const char* sides[2][2] = {{"out_left", "Left"}, {"out_right", "Right"}};
  // Side 0 is port 1 and side 1 is port 2, which relies on kRightOut directly following kLeftOut.
  for (int side = 0; side < 2; ++side) {
    out << "  [\n    a lv2:OutputPort , lv2:AudioPort ;\n    lv2:index " << kLeftOut + side << " ;\n    lv2:symbol "
        << quoted(sides[side][0]) << " ;\n    lv2:name "
        << quoted(std::string(instrument.displayName) + " " + sides[side][1]) << " ;\n  ] ,\n";
  }
  // Every block takes a comma, even the last parameter's, because the notify and free-wheeling
  // ports still follow.
  for (int parameter = 0; parameter < kNumParams; ++parameter) out << controlPort(parameter) << " ,\n";
  // The UI statement's ui:portNotification refers to this port by the symbol "notify", so the two
  // must change together.
  out << "  [\n    a lv2:OutputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
      << "    atom:supports patch:Message ;\n    lv2:designation lv2:control ;\n    lv2:index " << kNotifyOut
      << " ;\n    lv2:symbol \"notify\" ;\n    lv2:name \"Notify\" ;\n  ] ,\n";
  // The port may stay unconnected: tuningGoesToWorker() takes a null pointer as not free-wheeling,
  // the same as the default of 0. This block closes the plug-in's statement.
  out << "  [\n    a lv2:InputPort , lv2:ControlPort ;\n    lv2:index " << kFreeWheel
      << " ;\n    lv2:symbol \"free_wheeling\" ;\n    lv2:name \"Free-wheeling\" ;\n"
      << "    lv2:designation lv2:freeWheeling ;\n"
      << "    lv2:portProperty lv2:toggled , lv2:connectionOptional , pprops:notOnGUI ;\n"
      << "    lv2:default 0 ;\n    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n  ] .\n\n";

  // The UI embeds the plug-in's editor, talks to the instance through the ports and messages,
  // and reaches the instance itself only for MIDI learn, where the host allows it.
  out << "<" << uiUri(instrument) << ">\n  a ui:X11UI ;\n  lv2:requiredFeature ui:parent , urid:map ;\n"
      << "  lv2:optionalFeature ui:resize , ui:touch , opts:options , <http://lv2plug.in/ns/ext/instance-access> ;\n"
      << "  opts:supportedOption ui:scaleFactor ;\n"
      << "  lv2:extensionData ui:idleInterface ;\n  ui:portNotification [\n    ui:plugin <" << pluginUri(instrument)
      << "> ;\n    lv2:symbol \"notify\" ;\n    ui:protocol atom:eventTransfer\n  ] ;\n  ui:binary <" << kBinaryName
      << "> .\n\n";

  // The program: its name and default values; then the factory presets.
  writePreset(out, instrument, presetUri(instrument), instrument.defaultProgramName, kDefaultParameterValues, nullptr);
  for (const FactoryPreset& preset : kFactoryPresets) {
    out << "\n";
    // The values are asked for per instrument, so one preset can differ between instruments; its
    // character text becomes the rdfs:comment.
    writePreset(out, instrument, factoryPresetUri(instrument, preset.name), preset.name,
                preset.valuesFor(instrument.id), preset.character);
  }
  return out.str();
}

// An existing file is replaced. The folder must already exist, as opening a stream does not create
// it.
bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes the buffered text, so a write that fails only then still marks the stream. The
  // test below therefore covers opening, writing and closing.
  file.close();
  if (!file) std::fprintf(stderr, "kv30-lv2-ttl: cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

}  // namespace
}  // namespace kv30::lv2

// Exits with 0 when every file was written, 1 when at least one failed, and 2 on wrong usage, so a
// build step can stop on the result.
int main(int argc, char** argv) {
  using namespace kv30::lv2;
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv30-lv2-ttl BUNDLE-FOLDER\n");
    return 2;
  }
  const std::string bundle = argv[1];
  bool written = writeFile(bundle + "/manifest.ttl", manifest());
  // writeFile() stands to the left of && so that it runs even after an earlier failure; the other
  // way round, the first failure would skip the remaining files and their error messages.
  written = writeFile(bundle + "/" + kOptionsTtl, optionsFile()) && written;
  for (const kv30::InstrumentInfo& instrument : kv30::kInstruments)
    written = writeFile(bundle + "/" + ttlName(instrument), pluginFile(instrument)) && written;
  return written ? 0 : 1;
}
