// Same sound through every face: the golden cases of each instrument rendered through the VST2
// module, the LV2 bundle (through lilv), the CLAP module (through our CLAP host) and the VST3
// bundle (through our VST3 host), each loaded
// by path as kv30-render loads it (--model picking the instrument), compared bit for bit with
// the instrument's committed golden hashes; then each at other block sizes with its automation
// and option changes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "faces/face_render.h"
#include "host/instrument_module.h"

namespace kv30::faces {
namespace {

struct FaceCase {
  const char* face;
  const char* path;
  Instrument instrument;
};
// The VST2 path names Classic's module; the Refined module is found beside it.
const FaceCase kFaces[] = {
    {"vst2", KV30_MODULE_FILE, Instrument::classic}, {"lv2", KV30_LV2_BUNDLE, Instrument::classic},
    {"clap", KV30_CLAP_FILE, Instrument::classic},   {"vst3", KV30_VST3_BUNDLE, Instrument::classic},
    {"vst2", KV30_MODULE_FILE, Instrument::refined}, {"lv2", KV30_LV2_BUNDLE, Instrument::refined},
    {"clap", KV30_CLAP_FILE, Instrument::refined},   {"vst3", KV30_VST3_BUNDLE, Instrument::refined}};

std::map<std::string, std::uint64_t> committedHashes(Instrument instrument) {
  std::ifstream file(std::string(KV30_GOLDEN_DIR) + "/" + golden::tableFileName(instrument));
  std::stringstream text;
  text << file.rdbuf();
  std::map<std::string, std::uint64_t> hashes;
  for (const golden::GoldenResult& r : golden::parseTable(text.str())) hashes[r.name] = r.hash;
  return hashes;
}

std::unique_ptr<host::Module> load(const FaceCase& face) {
  std::string error;
  auto module = host::loadInstrumentModule(face.path, face.instrument, error);
  EXPECT_TRUE(module) << error;
  return module;
}

class FaceSound : public testing::TestWithParam<FaceCase> {};

// Every case of the table, through the face, gives the committed hash (a program that differs
// from the default reaches the instance as host parameter changes at its first sample).
TEST_P(FaceSound, GoldenCasesMatchBitForBit) {
  const auto hashes = committedHashes(GetParam().instrument);
  auto module = load(GetParam());
  ASSERT_TRUE(module);
  for (const golden::CaseScript& script : golden::caseScripts()) {
    ASSERT_TRUE(hashes.count(script.name)) << script.name;
    EXPECT_EQ(golden::hashInterleaved(renderScript(*module, script, script.blockSize)), hashes.at(script.name))
        << script.name << " through " << GetParam().face;
  }
}

// Automation, option changes and the pedal at other block sizes (each change still acts at its
// own frame): the same bits as the case's own block size.
TEST_P(FaceSound, BlockSizeDoesNotChangeTheSound) {
  auto module = load(GetParam());
  ASSERT_TRUE(module);
  for (const golden::CaseScript& script : golden::caseScripts()) {
    if (script.name != "every_parameter_moves" && script.name != "option_changes_while_playing" &&
        script.name != "mapped_controllers")
      continue;
    const std::uint64_t expected = golden::hashInterleaved(renderScript(*module, script, script.blockSize));
    for (int blockSize : {1, 64, 1000, 8192})
      EXPECT_EQ(golden::hashInterleaved(renderScript(*module, script, blockSize)), expected)
          << script.name << " in blocks of " << blockSize << " through " << GetParam().face;
  }
}

INSTANTIATE_TEST_SUITE_P(Faces, FaceSound, testing::ValuesIn(kFaces), [](const testing::TestParamInfo<FaceCase>& info) {
  return std::string(info.param.face) + "_" + instrumentInfo(info.param.instrument).key;
});

}  // namespace
}  // namespace kv30::faces
