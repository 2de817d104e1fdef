// The Windows modules as a Windows host meets them, each instrument's DLL alike (KV30.dll and
// "KV30 Refined.dll" in both builds): machine type, exactly two undecorated exports of one
// function, only system DLLs imported, the C calling convention on i686, and (64-bit, under
// Wine) our Windows host loading and playing each DLL and every instrument's golden renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../gui/xvfb.h"
#include "engine/instrument.h"
#include "golden/golden_cases.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

using kv30::test::runCommand;
using kv30::test::shellQuote;

struct WindowsBuild {
  const char* name;
  std::string folder;
  const char* objdump;
  const char* fileFormat;
  const char* architecture;
};

const WindowsBuild kBuilds[] = {
    {"win32", KV30_WIN32_BUILD_DIR, "i686-w64-mingw32-objdump", "pei-i386", "i386"},
    {"win64", KV30_WIN64_BUILD_DIR, "x86_64-w64-mingw32-objdump", "pei-x86-64", "i386:x86-64"},
};

// DLLs every Windows installation has; the runtime libraries of the compiler are not among them.
const std::set<std::string> kSystemDlls = {
    "kernel32.dll", "user32.dll",   "gdi32.dll",    "msvcrt.dll",   "advapi32.dll", "shell32.dll",
    "ole32.dll",    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "winmm.dll",    "msimg32.dll",
    "uxtheme.dll",  "dwmapi.dll",   "shlwapi.dll",  "version.dll",  "imm32.dll",    "ntdll.dll"};

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Skips (or fails, when the Windows builds are required) if an artefact is missing.
#define REQUIRE_ARTEFACT(path)                                                        \
  do {                                                                                \
    if (!exists(path)) {                                                              \
      if (KV30_REQUIRE_WINDOWS_BUILDS) FAIL() << "missing " << (path);                \
      GTEST_SKIP() << "missing " << (path) << " (build the win32 and win64 presets)"; \
    }                                                                                 \
  } while (false)

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The word that follows each occurrence of `marker` (blanks after the marker skipped).
std::vector<std::string> wordsAfter(const std::string& text, const std::string& marker) {
  std::vector<std::string> words;
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    std::istringstream rest(text.substr(at + marker.size(), 256));
    std::string word;
    if (rest >> word) words.push_back(word);
  }
  return words;
}

// The names of the export table of `objdump -p` output, in its order (none without a table).
std::vector<std::string> exportedNames(const std::string& objdumpHeaders) {
  const std::string heading = "[Ordinal/Name Pointer] Table\n";
  const std::size_t names = objdumpHeaders.find(heading);
  if (names == std::string::npos) return {};
  const std::size_t first = names + heading.size();
  return wordsAfter(objdumpHeaders.substr(first, objdumpHeaders.find("\n\n", first) - first), "] ");
}

// The export address of each entry, from lines "[   0] +base[   1] 14b0 Export RVA".
std::vector<std::string> exportAddresses(const std::string& objdumpHeaders) {
  std::vector<std::string> addresses;
  std::istringstream lines(objdumpHeaders);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t end = line.find(" Export RVA");
    if (end == std::string::npos || line.find("+base[") == std::string::npos) continue;
    addresses.push_back(line.substr(line.rfind(' ', end - 1) + 1, end - line.rfind(' ', end - 1) - 1));
  }
  return addresses;
}

// The DLL of an instrument in a build folder.
std::string instrumentDll(const std::string& folder, kv30::Instrument instrument) {
  return folder + "/plugin/" + kv30::instrumentInfo(instrument).moduleBaseName + ".dll";
}

class WindowsBuildTest : public ::testing::TestWithParam<WindowsBuild> {
 protected:
  std::vector<std::string> dlls() const {
    std::vector<std::string> files;
    for (const kv30::InstrumentInfo& instrument : kv30::kInstruments)
      files.push_back(instrumentDll(GetParam().folder, instrument.id));
    return files;
  }
  std::string hostExe() const { return GetParam().folder + "/host/kv30-host.exe"; }
  kv30::test::CommandResult objdump(const std::string& flags, const std::string& file) const {
    return runCommand(std::string(GetParam().objdump) + " " + flags + " " + shellQuote(file));
  }
  // The ids of the resources of the named type "PNG" (none when the type is missing).
  std::set<unsigned long> pngResourceIds(const std::string& dll) const;
};

TEST_P(WindowsBuildTest, MachineType) {
  std::vector<std::string> files = dlls();
  files.push_back(hostExe());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    REQUIRE_ARTEFACT(file);
    auto header = objdump("-f", file);
    ASSERT_EQ(header.exitCode, 0) << header.output;
    EXPECT_NE(header.output.find(std::string("file format ") + GetParam().fileFormat + "\n"), std::string::npos)
        << header.output;
    EXPECT_NE(header.output.find(std::string("architecture: ") + GetParam().architecture + ","), std::string::npos)
        << header.output;
  }
}

TEST_P(WindowsBuildTest, ExportsExactlyVstPluginMainAndMainOfOneFunction) {
  for (const std::string& dll : dlls()) {
    SCOPED_TRACE(dll);
    REQUIRE_ARTEFACT(dll);
    auto headers = objdump("-p", dll);
    ASSERT_EQ(headers.exitCode, 0) << headers.output;
    const std::string& text = headers.output;
    const std::string heading = "[Ordinal/Name Pointer] Table\n";
    const std::size_t names = text.find(heading);
    ASSERT_NE(names, std::string::npos) << "no export table";
    const std::size_t first = names + heading.size();
    const std::string nameBlock = text.substr(first, text.find("\n\n", first) - first);
    EXPECT_EQ(wordsAfter(nameBlock, "] "), (std::vector<std::string>{"VSTPluginMain", "main"}));
    const auto addresses = exportAddresses(text);
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0], addresses[1]);
  }
}

TEST_P(WindowsBuildTest, ImportsOnlySystemDlls) {
  std::vector<std::string> files = dlls();
  files.push_back(hostExe());
  for (const std::string& file : files) {
    REQUIRE_ARTEFACT(file);
    auto headers = objdump("-p", file);
    ASSERT_EQ(headers.exitCode, 0) << headers.output;
    const auto imported = wordsAfter(headers.output, "DLL Name:");
    EXPECT_FALSE(imported.empty());
    for (const std::string& name : imported) {
      EXPECT_TRUE(kSystemDlls.count(lower(name)) == 1)
          << file << " imports " << name << " (link the runtimes statically)";
    }
  }
}

// The VST3 bundle of each build, where VST3 hosts look for its binary: its machine, exactly
// GetPluginFactory, InitDll and ExitDll exported undecorated, system DLLs only.
TEST_P(WindowsBuildTest, Vst3BundleExportsTheFactoryAndImportsSystemDlls) {
  const std::string folder = std::string(GetParam().architecture) == "i386" ? "x86-win" : "x86_64-win";
  const std::string binary = GetParam().folder + "/plugins/vst3/KV30.vst3/Contents/" + folder + "/KV30.vst3";
  REQUIRE_ARTEFACT(binary);
  auto header = objdump("-f", binary);
  EXPECT_NE(header.output.find(std::string("file format ") + GetParam().fileFormat + "\n"), std::string::npos)
      << header.output;
  EXPECT_NE(header.output.find(std::string("architecture: ") + GetParam().architecture + ","), std::string::npos)
      << header.output;
  auto headers = objdump("-p", binary);
  ASSERT_EQ(headers.exitCode, 0) << headers.output;
  EXPECT_EQ(exportedNames(headers.output), (std::vector<std::string>{"ExitDll", "GetPluginFactory", "InitDll"}));
  for (const std::string& name : wordsAfter(headers.output, "DLL Name:"))
    EXPECT_TRUE(kSystemDlls.count(lower(name)) == 1) << binary << " imports " << name;
}

// The CLAP module of each build: its machine, exactly clap_entry exported, system DLLs only.
TEST_P(WindowsBuildTest, ClapModuleExportsOnlyClapEntryAndImportsSystemDlls) {
  const std::string clap = GetParam().folder + "/plugins/clap/KV30.clap";
  REQUIRE_ARTEFACT(clap);
  auto header = objdump("-f", clap);
  EXPECT_NE(header.output.find(std::string("architecture: ") + GetParam().architecture + ","), std::string::npos)
      << header.output;
  auto headers = objdump("-p", clap);
  ASSERT_EQ(headers.exitCode, 0) << headers.output;
  EXPECT_EQ(exportedNames(headers.output), std::vector<std::string>{"clap_entry"});
  for (const std::string& name : wordsAfter(headers.output, "DLL Name:"))
    EXPECT_TRUE(kSystemDlls.count(lower(name)) == 1) << clap << " imports " << name;
}

// The editor's bitmaps travel inside the DLL as resources of the named type "PNG".
TEST_P(WindowsBuildTest, CarriesThePngResources) {
  for (const std::string& dll : dlls()) {
    SCOPED_TRACE(dll);
    REQUIRE_ARTEFACT(dll);
    EXPECT_EQ(pngResourceIds(dll), (std::set<unsigned long>{101, 102, 103, 105, 106, 1101, 1102, 1103, 1105, 1106, 2101,
                                                            2102, 2103, 2105, 2106}));
  }
}

std::set<unsigned long> WindowsBuildTest::pngResourceIds(const std::string& dll) const {
  auto headers = objdump("-p", dll);
  EXPECT_EQ(headers.exitCode, 0) << headers.output;
  const std::size_t table = headers.output.find("]: PNG, Value:");
  if (table == std::string::npos) return {};  // no resource type PNG
  // Name-level entries of the type are indented five blanks after the offset column;
  // language entries below them are indented further.
  std::set<unsigned long> ids;
  std::istringstream lines(headers.output.substr(table));
  std::string typeLine;
  std::getline(lines, typeLine);
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    const std::string marker = "     Entry: ID: ";
    if (line.size() > 3 + marker.size() && line.compare(3, marker.size(), marker) == 0) {
      ids.insert(std::stoul(line.substr(3 + marker.size()), nullptr, 16));
    }
  }
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Mingw, WindowsBuildTest, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

// 32-bit Windows hosts call the entry with the C convention: the caller removes the argument,
// so the entry must not return with `ret $4` (the stdcall form).
TEST(Win32Entry, UsesTheCCallingConvention) {
  const std::string dll = std::string(KV30_WIN32_BUILD_DIR) + "/plugin/KV30.dll";
  REQUIRE_ARTEFACT(dll);
  auto headers = runCommand("i686-w64-mingw32-objdump -p " + shellQuote(dll));
  const auto base = wordsAfter(headers.output, "ImageBase");
  const auto rva = exportAddresses(headers.output);
  ASSERT_FALSE(base.empty());
  ASSERT_FALSE(rva.empty());
  const unsigned long long start = std::stoull(base[0], nullptr, 16) + std::stoull(rva[0], nullptr, 16);
  std::ostringstream command;
  command << "i686-w64-mingw32-objdump -d --no-show-raw-insn --start-address=0x" << std::hex << start
          << " --stop-address=0x" << start + 96 << " " << shellQuote(dll);
  auto code = runCommand(command.str());
  ASSERT_EQ(code.exitCode, 0) << code.output;
  // The first ret or jmp ends the entry's own code (a jmp is a tail call with the same frame).
  std::istringstream lines(code.output);
  std::string exit;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\tret") != std::string::npos || line.find("\tjmp") != std::string::npos) {
      exit = line;
      break;
    }
  }
  ASSERT_FALSE(exit.empty()) << code.output;
  EXPECT_FALSE(exit.find("\tret") != std::string::npos && exit.find('$') != std::string::npos)
      << "the entry pops its own argument:\n"
      << code.output;
}

// Runs a Windows program under 64-bit Wine in the test prefix and returns its output with
// plain line ends. Output goes through a file: wineserver outlives the command and would hold
// a pipe open.
// `extraEnvironment` (NAME=VALUE words) is added last, so it may set DISPLAY again.
// The shell words that run `program` under 64-bit Wine in the test prefix.
std::string wineCommand(const std::string& program, const std::string& args, const std::string& extraEnvironment) {
  const std::string prefix = KV30_WINE_PREFIX;
  runCommand("mkdir -p " + shellQuote(prefix));
  return "env -u DISPLAY WINEPREFIX=" + shellQuote(prefix) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " +
         extraEnvironment + " " + shellQuote(KV30_WINE) + " " + shellQuote(program) + " " + args;
}

kv30::test::CommandResult runUnderWine(const std::string& program, const std::string& args,
                                       const std::string& extraEnvironment = "") {
  const std::string prefix = KV30_WINE_PREFIX;
  const std::string outputFile = shellQuote(prefix + "/output-" + std::to_string(getpid()) + ".txt");
  auto result = runCommand(wineCommand(program, args, extraEnvironment) + " >" + outputFile + " 2>&1; status=$?; cat " +
                           outputFile + "; exit $status");
  result.output.erase(std::remove(result.output.begin(), result.output.end(), '\r'), result.output.end());
  return result;
}

void stopWineServer() {
  const std::string wineserver = std::string(KV30_WINE).substr(0, std::string(KV30_WINE).rfind('/')) + "/wineserver";
  runCommand("WINEPREFIX=" + shellQuote(KV30_WINE_PREFIX) + " " + shellQuote(wineserver) + " -k >/dev/null");
}

// The 64-bit Windows host and each instrument's DLL under Wine. The prefix lives in the build
// folder: making one takes Wine half a minute, so only the first run pays. No display is
// needed here.
TEST(Wine64, HostLoadsAndPlaysEachInstrumentsDll) {
  const std::string folder = KV30_WIN64_BUILD_DIR;
  const std::string host = folder + "/host/kv30-host.exe";
  REQUIRE_ARTEFACT(host);
  ASSERT_TRUE(exists(KV30_WINE)) << KV30_WINE << " missing (package wine64)";
  auto wine = [&](const std::string& args) { return runUnderWine(host, args); };

  const struct {
    kv30::Instrument instrument;
    const char* identity;
  } cases[] = {{kv30::Instrument::classic, "unique id: 'QKV3'"}, {kv30::Instrument::refined, "unique id: 'QKVR'"}};
  for (const auto& c : cases) {
    const kv30::InstrumentInfo& row = kv30::instrumentInfo(c.instrument);
    SCOPED_TRACE(row.key);
    const std::string dll = instrumentDll(folder, c.instrument);
    REQUIRE_ARTEFACT(dll);
    // The instance keeps its options beside the module it was loaded from, named after it.
    const std::string optionsFile = folder + "/plugin/" + row.moduleBaseName + ".dat";
    std::remove(optionsFile.c_str());
    auto info = wine("info " + shellQuote(dll));
    EXPECT_EQ(info.exitCode, 0) << info.output;
    const std::string name = std::string("name: ") + row.displayName + "\n";
    for (const std::string& line :
         {std::string("entry: VSTPluginMain\n"), name, std::string(c.identity), std::string("category: synth (2)\n"),
          std::string("parameters: 16\n"), std::string("outputs: 2\n"), std::string("can do receiveVstEvents: 1\n")}) {
      EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
    }
    std::ifstream options(optionsFile, std::ios::binary);
    ASSERT_TRUE(options.good()) << "no options file " << optionsFile << " written beside the DLL";
    std::string firstLine;
    std::getline(options, firstLine);
    EXPECT_EQ(firstLine, "Piano Volume=7\r");  // Windows line end

    auto render = wine("render " + shellQuote(dll) + " --seconds 0.5");
    EXPECT_EQ(render.exitCode, 0) << render.output;
    EXPECT_NE(render.output.find("output 1: peak"), std::string::npos) << render.output;
    EXPECT_NE(render.output.find("non-finite samples 0"), std::string::npos) << render.output;
  }

  // --model picks the instrument's DLL beside the one named.
  auto sibling = wine("info " + shellQuote(instrumentDll(folder, kv30::Instrument::classic)) + " --model refined");
  EXPECT_EQ(sibling.exitCode, 0) << sibling.output;
  EXPECT_NE(sibling.output.find("name: KV30 Refined\n"), std::string::npos) << sibling.output;

  auto missing = wine("info C:\\\\missing\\\\KV30.dll");
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find("cannot load"), std::string::npos) << missing.output;

  stopWineServer();
}

// kv30-play.exe under Wine: its version, and without a sound device (Wine here has none) one
// clear line and a failure status; with one, it plays for the half second asked.
TEST(Wine64, PlayerSaysWhenThereIsNoDevice) {
  const std::string player = std::string(KV30_WIN64_BUILD_DIR) + "/play/kv30-play.exe";
  REQUIRE_ARTEFACT(player);
  ASSERT_TRUE(exists(KV30_WINE)) << KV30_WINE << " missing (package wine64)";
  auto version = runUnderWine(player, "--version");
  EXPECT_EQ(version.exitCode, 0) << version.output;
  EXPECT_NE(version.output.find("kv30-play "), std::string::npos) << version.output;
  auto play = runUnderWine(player, "--no-window --seconds 0.5");
  if (play.exitCode != 0) {
    EXPECT_EQ(play.exitCode, 1) << play.output;
    EXPECT_NE(play.output.find("kv30-play: no audio device: winmm: "), std::string::npos) << play.output;
  }
  auto record = runUnderWine(player, "--record x.wav");
  EXPECT_EQ(record.exitCode, 1) << record.output;
  EXPECT_NE(record.output.find("kv30-play: --record is not available in this build"), std::string::npos)
      << record.output;
  stopWineServer();
}

// A PulseAudio server of the test's own with a null sink: Wine's sound device (it has no other
// here). Stopped when the test ends.
class PulseServer {
 public:
  PulseServer() {
    const std::string folder = runtime_.path().string();
    environment_ = "HOME=" + shellQuote(folder) + " XDG_RUNTIME_DIR=" + shellQuote(folder);
    const auto server = runCommand(environment_ + " " + KV30_PULSEAUDIO +
                                   " --daemonize=no --exit-idle-time=-1 -n --load=module-null-sink"
                                   " --load=module-native-protocol-unix >" +
                                   shellQuote(runtime_.file("pulse.log")) + " 2>&1 & echo $!");
    pid_ = server.output.substr(0, server.output.find('\n'));
    for (int wait = 0; wait < 200 && !started(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~PulseServer() { stop(); }
  bool started() const { return std::filesystem::exists(runtime_.file("pulse/native")); }
  std::string log() const { return kv30::test::readWholeFile(runtime_.file("pulse.log")); }
  // The words that lead a program to this server.
  const std::string& environment() const { return environment_; }
  // A file in the server's folder (the test's own: a test has one TempFolder).
  std::string file(const std::string& name) const { return runtime_.file(name); }
  // Ends the server at once, as a sound card that is pulled out.
  void stop() {
    if (!pid_.empty()) runCommand("kill -KILL " + pid_ + " 2>/dev/null");
    pid_.clear();
  }

 private:
  kv30::test::TempFolder runtime_;
  std::string environment_;
  std::string pid_;
};

// Where kv30-play.exe keeps its settings in the test prefix (%APPDATA%\KV30).
std::string playerSettingsFile() {
  return std::string(KV30_WINE_PREFIX) + "/drive_c/users/" +
         (std::getenv("USER") != nullptr ? std::getenv("USER") : "root") + "/AppData/Roaming/KV30/kv30-play.conf";
}

// kv30-play.exe's window under Wine on a virtual display, playing through Wine's PulseAudio
// driver into a null sink of a PulseAudio server of the test's own (Wine has no other sound
// device here): it opens, plays for the seconds asked and remembers the
// command line's settings in %APPDATA%\KV30.
TEST(Wine64, PlayerWindowPlaysAndRemembersItsSettings) {
  const std::string player = std::string(KV30_WIN64_BUILD_DIR) + "/play/kv30-play.exe";
  REQUIRE_ARTEFACT(player);
  if (std::string(KV30_PULSEAUDIO).empty()) GTEST_SKIP() << "pulseaudio is not installed";
  kv30::test::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << "no Xvfb could be started";
  PulseServer pulse;
  // The sound server is the test's stand-in for a sound card, not what it checks.
  if (!pulse.started()) GTEST_SKIP() << "PulseAudio did not start here:\n" << pulse.log();

  const std::string settings = playerSettingsFile();
  std::remove(settings.c_str());
  const std::string module = std::string(KV30_WIN64_BUILD_DIR) + "/plugin/KV30.dll";
  auto play = runUnderWine(player, "--plugin " + shellQuote(module) + " --channel 5 --flip-sustain --seconds 3",
                           pulse.environment() + " DISPLAY=" + display.display());
  pulse.stop();
  stopWineServer();
  ASSERT_EQ(play.exitCode, 0) << play.output;
  EXPECT_NE(play.output.find(": winmm at "), std::string::npos) << play.output;
  std::string remembered = kv30::test::readWholeFile(settings);  // Windows line ends
  remembered.erase(std::remove(remembered.begin(), remembered.end(), '\r'), remembered.end());
  for (const char* line : {"channel = 5\n", "flip-sustain = yes\n"})
    EXPECT_NE(remembered.find(line), std::string::npos) << line << "\n" << remembered;
}

// kv30-play.exe's window records a take (--take presses its record button at once) and ends
// it when the window closes after the seconds asked: a float WAV named by the date and time in
// the record folder, its header exact for the frames it holds, finite samples, no temporary left.
TEST(Wine64, PlayerWindowRecordsATakeAsWav) {
  const std::string player = std::string(KV30_WIN64_BUILD_DIR) + "/play/kv30-play.exe";
  REQUIRE_ARTEFACT(player);
  if (std::string(KV30_PULSEAUDIO).empty()) GTEST_SKIP() << "pulseaudio is not installed";
  kv30::test::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << "no Xvfb could be started";
  PulseServer pulse;
  if (!pulse.started()) GTEST_SKIP() << "PulseAudio did not start here:\n" << pulse.log();

  const std::string settings = playerSettingsFile();
  std::remove(settings.c_str());
  const std::string takes = pulse.file("takes");
  const std::string module = std::string(KV30_WIN64_BUILD_DIR) + "/plugin/KV30.dll";
  auto play = runUnderWine(
      player, "--plugin " + shellQuote(module) + " --take --record-folder " + shellQuote("Z:" + takes) + " --seconds 2",
      pulse.environment() + " DISPLAY=" + display.display());
  pulse.stop();
  stopWineServer();
  std::remove(settings.c_str());  // the record folder is remembered: no other run should write there
  ASSERT_EQ(play.exitCode, 0) << play.output;
  EXPECT_NE(play.output.find("kv30-play: take written: "), std::string::npos) << play.output;

  std::vector<std::filesystem::path> made;
  for (const auto& entry : std::filesystem::directory_iterator(takes)) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u) << "one take and no temporary\n" << play.output;
  const std::string name = made[0].filename().string();
  EXPECT_EQ(name.rfind("KV30 20", 0), 0u) << name;
  EXPECT_EQ(made[0].extension(), ".wav");
  const std::string bytes = kv30::test::readWholeFile(made[0]);
  ASSERT_GT(bytes.size(), 116u);
  auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(108, 4), "data");
  const std::uint32_t dataBytes = u32(112);
  EXPECT_EQ(dataBytes, bytes.size() - 116);
  EXPECT_EQ(u32(104), dataBytes / 8) << "fact: the frames";
  const std::uint32_t rate = u32(60);
  // From the window's opening until it has closed: about the two seconds asked, and what the
  // device rendered while the window went.
  EXPECT_GE(dataBytes / 8, rate);
  EXPECT_LE(dataBytes / 8, 10 * rate);
  float peak = 0;
  for (std::size_t at = 116; at + 4 <= bytes.size(); at += 4) {
    float sample;
    std::memcpy(&sample, bytes.data() + at, 4);
    ASSERT_TRUE(std::isfinite(sample)) << at;
    peak = std::max(peak, std::fabs(sample));
  }
  EXPECT_LT(peak, 1.0f);
}

// The 64-bit CLAP module under Wine, through the Windows kv30-host: both instruments, and a
// note that sounds.
TEST(Wine64, HostLoadsAndPlaysTheClapModule) {
  const std::string folder = KV30_WIN64_BUILD_DIR;
  const std::string clap = folder + "/plugins/clap/KV30.clap";
  const std::string host = folder + "/host/kv30-host.exe";
  REQUIRE_ARTEFACT(clap);
  REQUIRE_ARTEFACT(host);
  ASSERT_TRUE(exists(KV30_WINE)) << KV30_WINE << " missing (package wine64)";
  auto info = runUnderWine(host, "info " + shellQuote(clap) + " --model refined");
  EXPECT_EQ(info.exitCode, 0) << info.output;
  for (const char* line : {"entry: clap_entry\n", "name: KV30 Refined\n", "parameters: 16\n", "outputs: 2\n"})
    EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
  auto render = runUnderWine(host, "render " + shellQuote(clap) + " --seconds 0.5");
  EXPECT_EQ(render.exitCode, 0) << render.output;
  EXPECT_NE(render.output.find("output 1: peak"), std::string::npos) << render.output;
  EXPECT_NE(render.output.find("non-finite samples 0"), std::string::npos) << render.output;
  stopWineServer();
}

// The 64-bit VST3 bundle under Wine, through the Windows kv30-host: both instruments from the
// one bundle, with the same levels as the instrument's VST2 DLL.
TEST(Wine64, HostLoadsAndPlaysTheVst3Bundle) {
  const std::string folder = KV30_WIN64_BUILD_DIR;
  const std::string bundle = folder + "/plugins/vst3/KV30.vst3";
  const std::string host = folder + "/host/kv30-host.exe";
  REQUIRE_ARTEFACT(bundle + "/Contents/x86_64-win/KV30.vst3");
  REQUIRE_ARTEFACT(host);
  ASSERT_TRUE(exists(KV30_WINE)) << KV30_WINE << " missing (package wine64)";
  for (const kv30::InstrumentInfo& row : kv30::kInstruments) {
    SCOPED_TRACE(row.key);
    const std::string model = std::string(" --model ") + row.key;
    auto info = runUnderWine(host, "info " + shellQuote(bundle) + model);
    EXPECT_EQ(info.exitCode, 0) << info.output;
    for (const std::string& line :
         {std::string("entry: GetPluginFactory\n"), "name: " + std::string(row.displayName) + "\n",
          std::string("parameters: 16\n"), std::string("outputs: 2\n")})
      EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
    auto render = runUnderWine(host, "render " + shellQuote(bundle) + model + " --seconds 0.5");
    EXPECT_EQ(render.exitCode, 0) << render.output;
    EXPECT_NE(render.output.find("output 1: peak"), std::string::npos) << render.output;
    auto vst2 = runUnderWine(host, "render " + shellQuote(instrumentDll(folder, row.id)) + " --seconds 0.5");
    EXPECT_EQ(render.output, vst2.output);
  }
  stopWineServer();
}

// The 64-bit build computes the very same samples as the Linux build: every instrument's
// golden renders match its committed table.
TEST(Wine64, GoldenRendersMatchEachInstrumentsCommittedTable) {
  const std::string program = std::string(KV30_WIN64_BUILD_DIR) + "/tests/golden/kv30-golden.exe";
  REQUIRE_ARTEFACT(program);
  ASSERT_TRUE(exists(KV30_WINE)) << KV30_WINE << " missing (package wine64)";
  for (const kv30::InstrumentInfo& instrument : kv30::kInstruments) {
    const std::string table = std::string(KV30_GOLDEN_DIR) + "/" + kv30::golden::tableFileName(instrument.id);
    auto result = runUnderWine(program, std::string("--model ") + instrument.key + " " + shellQuote(table));
    EXPECT_EQ(result.exitCode, 0) << instrument.key << "\n" << result.output;
    EXPECT_NE(result.output.find(std::string("\n") + instrument.key + ": 0 of "), std::string::npos) << result.output;
  }
  stopWineServer();
}

}  // namespace

// The sound device goes away under kv30-play.exe (the PulseAudio server behind Wine's is killed
// while it plays): WinMM hands no buffer back, and after ten seconds without one the player says
// so in one line and exits 3, long before --seconds. (The ten seconds are the player's own.)
TEST(Wine64, PlayerSaysWhenItsSoundDeviceGoesAway) {
  const std::string player = std::string(KV30_WIN64_BUILD_DIR) + "/play/kv30-play.exe";
  REQUIRE_ARTEFACT(player);
  ASSERT_TRUE(exists(KV30_WINE)) << KV30_WINE << " missing (package wine64)";
  if (std::string(KV30_PULSEAUDIO).empty()) GTEST_SKIP() << "pulseaudio is not installed";
  PulseServer pulse;
  if (!pulse.started()) GTEST_SKIP() << "PulseAudio did not start here:\n" << pulse.log();
  const std::string log = pulse.file("play.log"), status = pulse.file("status");
  const std::string module = std::string(KV30_WIN64_BUILD_DIR) + "/plugin/KV30.dll";
  // In the background (its output through a file: wineserver outlives it and would hold a pipe).
  // The status is written beside its name and renamed, so it is never seen created but empty.
  runCommand("( " +
             wineCommand(player, "--plugin " + shellQuote(module) + " --no-window --seconds 600", pulse.environment()) +
             " >" + shellQuote(log) + " 2>&1; echo $? >" + shellQuote(status + ".part") + "; mv " +
             shellQuote(status + ".part") + " " + shellQuote(status) + " ) >/dev/null 2>&1 &");
  auto waitFor = [](auto ready) {
    for (int wait = 0; wait < 1200 && !ready(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ready();
  };
  const bool playing = waitFor([&] {
                         return kv30::test::readWholeFile(log).find(": winmm at ") != std::string::npos ||
                                std::filesystem::exists(status);
                       }) &&
                       !std::filesystem::exists(status);
  if (playing) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pulse.stop();
  }
  const bool ended = waitFor([&] { return std::filesystem::exists(status); });
  stopWineServer();  // whatever is left of it
  std::string said = kv30::test::readWholeFile(log);
  said.erase(std::remove(said.begin(), said.end(), '\r'), said.end());
  ASSERT_TRUE(playing) << said;
  ASSERT_TRUE(ended) << "still playing two minutes after the device went\n" << said;
  EXPECT_EQ(kv30::test::readWholeFile(status), "3\n") << said;
  EXPECT_NE(said.find("kv30-play: the audio device went away"), std::string::npos) << said;
}
