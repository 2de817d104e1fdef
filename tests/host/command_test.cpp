// kv30-host on the command line: what it prints for a module and how it refuses bad input.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

using kv30::test::runCommand;
using kv30::test::shellQuote;

// The executable path is quoted here because the command goes through a shell, but args are
// appended as they stand. Callers therefore quote a path themselves wherever it may hold a space,
// as "KV30 Refined.so" does.
std::string host(const std::string& args) { return shellQuote(KV30_HOST_EXE) + " " + args; }

TEST(HostCommand, InfoPrintsWhatTheHostSees) {
  auto result = runCommand(host("info " + shellQuote(KV30_MODULE_FILE)));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // These are searched for one by one, so their order in the output is not checked. The closing
  // newline pins the end of a value: "programs: 1\n" does not match "programs: 10". The unique id
  // is its four characters as bytes: Q 0x51, K 0x4b, V 0x56, 3 0x33. "parameter 15:" is the last
  // of 16, counted from 0.
  for (const char* line :
       {"name: KV30\n", "product: KV30\n", "vendor version: 1000\n", "unique id: 'QKV3' (0x514b5633)\n",
        "category: synth (2)\n", "programs: 1\n", "parameters: 16\n", "inputs: 0\n", "outputs: 2\n",
        "midi channels: in 1, out 0\n", "can do receiveVstTimeInfo: 1\n", "output 1: \"KV30\" short \"KV30\" flags 3\n",
        "parameter 15:"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
  }
}

// The manual page is made from the same command table as the help: every command is on it.
TEST(HostCommand, ManualPageListsEveryCommand) {
  auto page = runCommand(host("--manpage"));
  ASSERT_EQ(page.exitCode, 0) << page.output;
  auto help = runCommand(host("--help"));
  ASSERT_EQ(help.exitCode, 0) << help.output;
  // rfind with start position 0 can match at the very beginning only, so this demands that the
  // title line opens the page.
  EXPECT_EQ(page.output.rfind(".TH KV30-HOST 1", 0), 0u) << page.output;
  for (const char* part : {".SH NAME", ".SH SYNOPSIS", ".SH COMMANDS", ".SH \"EXIT STATUS\""})
    EXPECT_NE(page.output.find(part), std::string::npos) << part;
  // This list is written out by hand, so a new command is covered here only once it is added. The
  // two searches differ because the help indents a command by two spaces while the page sets it in
  // bold with .B. Including PATH keeps a command's name in running text from counting as its
  // entry.
  for (const char* command : {"edit", "info", "render", "snapshot"}) {
    EXPECT_NE(help.output.find(std::string("  ") + command + " PATH"), std::string::npos) << command;
    EXPECT_NE(page.output.find(std::string(".B ") + command + " PATH"), std::string::npos) << command;
  }
}

TEST(HostCommand, RenderWritesAWav) {
  const kv30::test::TempFolder folder;
  const std::string wav = folder.file("render.wav");
  // 0.25 s at 44100 Hz is 11025 frames. In blocks of 100 that is 110 full blocks and one of 25, so
  // the frame count below also shows that the last block is cut short and not rounded up to 11100.
  auto result = runCommand(host("render " + shellQuote(KV30_MODULE_FILE) +
                                " --note 64 --seconds 0.25 --rate 44100 --block 100 -o " + shellQuote(wav)));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const char* output : {"output 0: peak ", "output 1: peak "}) {
    // The position is kept so that the search for the zero count starts at this output's own line.
    // For output 1 that rules out a match printed earlier for output 0.
    const std::size_t line = result.output.find(output);
    ASSERT_NE(line, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("non-finite samples 0\n", line), std::string::npos) << result.output;
  }
  // libsndfile expects the info zeroed before a file is opened for reading. It is the caller's
  // struct, so its values are still good after sf_close.
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_close(file);
  EXPECT_EQ(info.frames, 11025);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

TEST(HostCommand, BadInputGetsAClearMessage) {
  const std::string module = shellQuote(KV30_MODULE_FILE);
  // Exit code 2 stands for a command line that is wrong in itself, 1 for a well-formed one whose
  // work fails, 0 for the help. Several rows sit just past a limit: note 128 follows the last MIDI
  // note, 127, "1x" shows that text after a number is refused, and "Refined" that model names are
  // case-sensitive. The last row shows that --model changes the path before loading, since the
  // message names the refined file.
  const struct {
    std::string args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"", 2, "usage: kv30-host COMMAND"},
      {"play x", 2, "unknown command 'play'"},
      {"info", 2, "usage: kv30-host info PATH"},
      {"info /nonexistent.so", 1, "cannot load /nonexistent.so"},
      {"render", 2, "no module path given"},
      {"render " + module + " --note 128", 2, "bad value for --note: 128"},
      {"render " + module + " --velocity 0", 2, "bad value for --velocity: 0"},
      {"render " + module + " --seconds 1x", 2, "bad value for --seconds: 1x"},
      {"render " + module + " --rate", 2, "--rate needs a value"},
      {"render " + module + " --loud 1", 2, "unknown option --loud"},
      {"render " + module + " " + module, 2, "more than one module path"},
      {"render " + module + " --seconds 0.01 -o /nonexistent/x.wav", 1,
       "cannot write into the folder of '/nonexistent/x.wav'"},
      {"--help", 0, "render PATH"},
      {"info " + module + " --model grand", 2, "--model takes classic|refined, not 'grand'"},
      {"info " + module + " --model", 2, "usage: kv30-host info PATH [--model classic|refined]"},
      {"render " + module + " --model", 2, "--model needs a value"},
      {"render " + module + " --model Refined", 2, "--model takes classic|refined"},
      {"snapshot " + module + " -o x.png --model upright", 2, "--model takes classic|refined"},
      {"info /nonexistent/KV30.so --model refined", 1, "cannot load /nonexistent/KV30 Refined.so"},
  };
  for (const auto& entry : cases) {
    auto result = runCommand(host(entry.args));
    // The expectations do not stop the test, so one wrong row still lets the others run. The
    // arguments are printed to tell which row it was.
    EXPECT_EQ(result.exitCode, entry.exitCode) << entry.args << "\n" << result.output;
    EXPECT_NE(result.output.find(entry.message), std::string::npos) << entry.args << "\n" << result.output;
  }
}

// Each instrument is a module of its own; --model loads the instrument's module beside the one
// named and checks that it is that instrument. Without --model the module plays as it is.
TEST(HostCommand, ModelPicksTheInstrumentsModuleBesideTheOneGiven) {
  const std::string classic = KV30_MODULE_FILE;
  const std::string refined = KV30_REFINED_MODULE_FILE;
  // The unique id tells which instrument was really loaded, whatever the path said. Two rows
  // without --model give the baseline, two switch in either direction, and the last asks for the
  // instrument already named. The switching rows need both built modules in one folder under their
  // proper names.
  const struct {
    std::string args;
    const char* identity;
  } cases[] = {
      {"info " + shellQuote(classic), "unique id: 'QKV3'"},
      {"info " + shellQuote(refined), "unique id: 'QKVR'"},
      {"info " + shellQuote(classic) + " --model refined", "unique id: 'QKVR'"},
      {"info " + shellQuote(refined) + " --model classic", "unique id: 'QKV3'"},
      {"info " + shellQuote(classic) + " --model classic", "unique id: 'QKV3'"},
  };
  for (const auto& entry : cases) {
    auto result = runCommand(host(entry.args));
    EXPECT_EQ(result.exitCode, 0) << entry.args << "\n" << result.output;
    EXPECT_NE(result.output.find(entry.identity), std::string::npos) << entry.args << "\n" << result.output;
  }
  // The exit code is not checked again, as the loop above has already run this very command.
  auto info = runCommand(host("info " + shellQuote(classic) + " --model refined"));
  for (const char* line : {"name: KV30 Refined\n", "product: KV30 Refined\n", "program: Korvel KV-30 Refined\n",
                           "output 1: \"KV30 Refined\" short \"KV30 R\" flags 3\n", "parameters: 16\n"})
    EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
  // The output must name the file that was loaded, which is the sibling and not the path given on
  // the command line.
  EXPECT_NE(info.output.find("KV30 Refined.so"), std::string::npos) << info.output;

  auto played = runCommand(host("render " + shellQuote(classic) + " --model refined --seconds 0.25"));
  EXPECT_EQ(played.exitCode, 0) << played.output;
  EXPECT_NE(played.output.find("non-finite samples 0\n"), std::string::npos) << played.output;

  // A renamed module is no instrument's file: --model takes it as it is and refuses it when it
  // plays another instrument.
  // In a folder of this test's own, with the options file the module writes beside itself.
  const kv30::test::TempFolder folder;
  const std::filesystem::path renamed = folder.path() / "kv30-renamed-piano.so";
  std::filesystem::copy_file(classic, renamed, std::filesystem::copy_options::overwrite_existing);
  // The copy is a working classic module, so the refusal comes from comparing instruments after
  // loading and not from a failed load. The command line itself is well formed, hence exit code 1
  // and not 2.
  auto refused = runCommand(host("info " + shellQuote(renamed.string()) + " --model refined"));
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("is the classic instrument, not KV30 Refined"), std::string::npos) << refused.output;
}

}  // namespace
