// Our host driving our own module as any host would, its error paths, and the WAV writer.
#include "host/host.h"
#include "host/audio_file.h"
#include "host/instrument_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace kv30::host {
namespace {

// Each instrument's module alike.
TEST(OwnModule, ExportsExactlyTheEntryAndItsAlias) {
  for (const char* file : {KV30_MODULE_FILE, KV30_REFINED_MODULE_FILE}) {
    SCOPED_TRACE(file);
    // nm prints address, kind and name for a defined symbol. Undefined ones have no address, and
    // leaving them out matters to the parse below: %s skips newlines, so a row of two fields would
    // borrow its third from the next row.
    test::CommandResult symbols = test::runCommand("nm -D --defined-only " + test::shellQuote(file));
    ASSERT_EQ(symbols.exitCode, 0) << symbols.output;
    std::set<std::string> names;
    // The widths in the sscanf format are one less than these sizes, which leaves room for the
    // terminating zero.
    char address[64], kind[8], name[256];
    for (const char* line = symbols.output.c_str(); *line != '\0';) {
      if (std::sscanf(line, "%63s %7s %255s", address, kind, name) == 3) names.insert(name);
      const char* next = std::strchr(line, '\n');
      // After the last newline, or at the end of a text without one, line points at the
      // terminating zero and the loop ends.
      line = next != nullptr ? next + 1 : line + std::strlen(line);
    }
    // Comparing whole sets means that a symbol exported by accident fails the test just as a
    // lacking entry point does.
    EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"}));

    // RTLD_LOCAL keeps the symbols of the two modules apart, which matters as both export the same
    // two names. RTLD_NODELETE leaves the module mapped after dlclose.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);  // as the host loads it
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(dlsym(handle, "main"), dlsym(handle, "VSTPluginMain"));  // one and the same operation
    dlclose(handle);
  }
}

// The module of an instrument beside another's: same folder and extension, the instrument's
// module name; a file name that is no instrument's module stays as it is.
TEST(InstrumentModule, PathBesideTheGivenModule) {
  // Only the file name decides, and only when it is an instrument's module name. The dot in /a.b/
  // is no extension, and a folder called KV30.vst does not make other.so an instrument's file.
  // Backslash paths are split too, whatever platform the test runs on. An empty path stays empty.
  const struct {
    const char* given;
    Instrument instrument;
    const char* expected;
  } cases[] = {
      {"/opt/vst/KV30.so", Instrument::refined, "/opt/vst/KV30 Refined.so"},
      {"/opt/vst/KV30.so", Instrument::classic, "/opt/vst/KV30.so"},
      {"/opt/vst/KV30 Refined.so", Instrument::classic, "/opt/vst/KV30.so"},
      {"C:\\Plugins\\KV30.dll", Instrument::refined, "C:\\Plugins\\KV30 Refined.dll"},
      {"KV30.so", Instrument::refined, "KV30 Refined.so"},
      {"/a.b/KV30", Instrument::refined, "/a.b/KV30 Refined"},
      {"/opt/vst/my.piano.so", Instrument::refined, "/opt/vst/my.piano.so"},
      {"/opt/KV30.vst/other.so", Instrument::refined, "/opt/KV30.vst/other.so"},
      {"", Instrument::refined, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(instrumentModulePath(c.given, c.instrument), c.expected)
        << c.given << " " << instrumentInfo(c.instrument).key;
}

TEST(OwnModule, LoadsAndRunsWithFiniteOutput) {
  std::string error;
  // The module is declared before the instance, so it is destroyed after it. The instance runs
  // code that lives in the module and must be gone before the module is let go.
  auto module = Module::load(KV30_MODULE_FILE, error);
  ASSERT_TRUE(module) << error;
  EXPECT_EQ(module->entryName(), "VSTPluginMain");
  auto instance = Instance::create(*module, HostSettings{}, error);
  ASSERT_TRUE(instance) << error;
  EXPECT_EQ(instance->effectName(), "KV30");
  // MIDI is wanted only once start() has run, so a host that asks earlier gets the wrong answer.
  EXPECT_FALSE(instance->wantsMidi());
  instance->start();
  EXPECT_TRUE(instance->wantsMidi());
  // 0x90, 60, 100 is a MIDI note-on for key 60 at velocity 100. The sizes checked below are
  // exactly 1000, not the 1024 of two full blocks.
  auto outputs = instance->render({{0, 0x90, 60, 100}}, 1000);  // block of 512 then 488
  ASSERT_EQ(outputs.size(), 2u);
  for (const auto& channel : outputs) {
    ASSERT_EQ(channel.size(), 1000u);
    for (float sample : channel) ASSERT_TRUE(std::isfinite(sample));
  }
}

TEST(OwnModule, HostWithoutVersionGetsNoPlugin) {
  std::string error;
  auto module = Module::load(KV30_MODULE_FILE, error);
  ASSERT_TRUE(module) << error;
  HostSettings settings;
  // The module still loads. It is the creation of the instance that fails, with a message and no
  // instance.
  settings.reportedVersion = 0;
  EXPECT_FALSE(Instance::create(*module, settings, error));
  EXPECT_NE(error.find("no plug-in"), std::string::npos) << error;
}

TEST(HostErrors, ModulesThatAreNoPlugins) {
  // The loads column tells at which of two stages a module is refused. A missing file or a missing
  // entry point fails in Module::load. The bad record gets past that because it exports main, and
  // fails in Instance::create, where the record's magic is seen.
  const struct {
    const char* path;
    bool loads;
    const char* message;
  } cases[] = {
      {"/nonexistent/KV30.so", false, "cannot load /nonexistent/KV30.so"},
      {KV30_FAKE_NO_ENTRY, false, "exports neither VSTPluginMain nor main"},
      {KV30_FAKE_BAD_RECORD, true, "without the VstP magic"},
  };
  for (const auto& entry : cases) {
    std::string error;
    // Both stages write to the same error string, so the check after them reads the message of
    // whichever stage refused.
    auto module = Module::load(entry.path, error);
    EXPECT_EQ(static_cast<bool>(module), entry.loads) << entry.path;
    if (module) {
      EXPECT_FALSE(Instance::create(*module, HostSettings{}, error));
    }
    EXPECT_NE(error.find(entry.message), std::string::npos) << error;
  }
}

TEST(Wav, WritesFloatFramesInterleaved) {
  const kv30::test::TempFolder folder;
  const std::string path = folder.file("frames.wav");
  // These values are exact in binary floating point, so they can be compared with ==. The 1.5 lies
  // above full scale and shows that samples are not clipped on the way to the file.
  const float left[3] = {0.5f, -1.0f, 0.25f};
  const float right[3] = {1.5f, 0.0f, -0.125f};
  const float* channels[2] = {left, right};
  // An empty string means success, otherwise the result is the error text.
  ASSERT_EQ(writeAudioFile(path, channels, 2, 3, 44100), "");
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.frames, 3);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  float frames[6] = {};
  // This must come before the read: it asks libsndfile to hand over the values without scaling
  // them.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  EXPECT_EQ(sf_readf_float(file, frames, 3), 3);
  sf_close(file);
  // A frame holds left, then right, so the two arrays of three alternate: 0.5 and 1.5 are frame 0.
  const float expected[6] = {0.5f, 1.5f, -1.0f, 0.0f, 0.25f, -0.125f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(frames[i], expected[i]) << "sample " << i;
}

TEST(Wav, RefusesWhatItCannotWrite) {
  const float zero[1] = {};
  const float* channels[1] = {zero};
  const kv30::test::TempFolder folder;
  EXPECT_EQ(writeAudioFile(folder.file("x.wav"), channels, 0, 1, 48000), "cannot write 0 channels");
  // Only the path is looked for here, so the rest of the message may change freely.
  EXPECT_NE(writeAudioFile("/nonexistent/dir/x.wav", channels, 1, 1, 48000).find("/nonexistent/dir/x.wav"),
            std::string::npos);
}

}  // namespace
}  // namespace kv30::host
