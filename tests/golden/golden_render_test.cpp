// Every instrument's whole output, bit for bit, against its committed hashes (one table per
// instrument, tests/golden/golden_renders*.txt). A change that moves one bit of any case fails
// here. To rewrite a table on purpose (and only then, in a commit of its own that says why):
//   KV30_REWRITE_GOLDEN=refined ctest --preset linux -R Golden   rewrites Refined's table alone
//   KV30_REWRITE_GOLDEN=1 ctest --preset linux -R Golden         rewrites every table the run reaches
// Classic's table guards the designed instrument: it never moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

#include "engine/string_bank.h"
#include "golden/golden_cases.h"

namespace kv30 {
// Test names and messages show an instrument by its key.
inline void PrintTo(Instrument instrument, std::ostream* out) { *out << instrumentInfo(instrument).key; }
}  // namespace kv30

namespace kv30::golden {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tablePath(Instrument instrument) { return std::string(KV30_GOLDEN_DIR) + "/" + tableFileName(instrument); }

// KV30_REWRITE_GOLDEN: unset, empty or 0 checks; an instrument's key rewrites that instrument's
// table only; any other value rewrites every table.
bool rewriteRequested(Instrument instrument) {
  const char* rewrite = std::getenv("KV30_REWRITE_GOLDEN");
  if (rewrite == nullptr || *rewrite == '\0' || std::string(rewrite) == "0") return false;
  if (const std::optional<Instrument> only = instrumentByKey(rewrite)) return *only == instrument;
  return true;
}

class GoldenTable : public ::testing::TestWithParam<Instrument> {};

TEST_P(GoldenTable, EveryCaseMatchesItsCommittedHash) {
  const Instrument instrument = GetParam();
  const std::vector<GoldenResult> results = renderAllCases(instrument);
  if (rewriteRequested(instrument)) {
    std::ofstream(tablePath(instrument), std::ios::binary) << formatTable(results, instrument);
    GTEST_SKIP() << "rewrote " << tablePath(instrument);
  }
  const std::vector<GoldenResult> committed = parseTable(readFile(tablePath(instrument)));
  ASSERT_EQ(committed.size(), results.size()) << tablePath(instrument) << " and the case table list different cases";
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(results[i].name);
    EXPECT_EQ(committed[i].name, results[i].name);
    EXPECT_EQ(committed[i].hash, results[i].hash) << "output moved (peak now " << results[i].peak << ")";
  }
}

// Classic's strings render through the fastest path of the processor; every other path
// available here must give the same bits for the whole table. (Refined's strings do not run on
// the string bank: its table has no other path.)
TEST(ClassicGoldenTable, EveryOtherStringBankPathGivesTheCommittedHashes) {
  const Instrument instrument = Instrument::classic;
  const std::vector<GoldenResult> committed = parseTable(readFile(tablePath(instrument)));
  const StringBankPath fastest = StringBank().path();
  for (StringBankPath path : {StringBankPath::kPlain, StringBankPath::kSse2, StringBankPath::kAvx2}) {
    if (path == fastest || !StringBank::pathAvailable(path)) continue;
    StringBank::preferPath(path);
    const std::vector<GoldenResult> results = renderAllCases(instrument);
    StringBank::preferFastestPath();
    ASSERT_EQ(committed.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i)
      EXPECT_EQ(committed[i].hash, results[i].hash) << results[i].name << " on path " << static_cast<int>(path);
  }
}

// The silence gate replaces an idle engine's output by exact zeros and wakes it at the next
// event. Every case of the table, followed by eight seconds of silence (the gate closes in each)
// and a new note, stays within -120 dBFS of the same performance without the gate, also after
// the wake-up (the tremolo and smoothers kept counting while the gate was closed). Classic runs
// every case; Refined every fourth (its voices differ, the gate's logic is shared).
TEST_P(GoldenTable, SilenceGateStaysBelowMinus120dBFromTheUngatedOutput) {
  constexpr float kMinus120dB = 1e-6f;
  constexpr double kIdleSeconds = 8.0;
  const Instrument instrument = GetParam();
  std::size_t stride = instrument == Instrument::classic ? 1 : 4;
#if defined(__i386__)
  // The 32-bit core runs under an emulator: a quarter of those cases there (the hashes hold its
  // bits for the whole table; the gate's logic is the same on every build).
  stride *= 4;
#endif
  // A full reverb at full decay and room size rings longer than the idle time.
  const std::string ringsThroughTheIdleTime = "reverb_full_tremolo_mono";
  const std::vector<std::string> names = caseNames();
  for (std::size_t i = 0; i < names.size(); i += stride) {
    const std::string& name = names[i];
    const CaseOutput gated = renderCaseOutput(name, true, kIdleSeconds, instrument);
    const CaseOutput ungated = renderCaseOutput(name, false, kIdleSeconds, instrument);
    ASSERT_EQ(gated.samples.size(), ungated.samples.size()) << name;
    float worst = 0.0f;
    for (std::size_t n = 0; n < gated.samples.size(); ++n)
      worst = std::max(worst, std::fabs(gated.samples[n] - ungated.samples[n]));
    EXPECT_LT(worst, kMinus120dB) << name;
    EXPECT_EQ(ungated.gateClosedFrames, 0) << name;
    if (name != ringsThroughTheIdleTime) {
      EXPECT_GT(gated.gateClosedFrames, 0) << name << ": the gate never closed, so the comparison shows nothing";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Instruments, GoldenTable, ::testing::Values(Instrument::classic, Instrument::refined),
                         [](const auto& info) { return std::string(instrumentInfo(info.param).key); });

// Each instrument's table is a file of its own with a heading that names it, and Classic's
// heading is the one it always had.
TEST(GoldenRenders, EachInstrumentHasATableFileOfItsOwn) {
  EXPECT_EQ(tableFileName(Instrument::classic), "golden_renders.txt");
  EXPECT_EQ(tableFileName(Instrument::refined), "golden_renders_refined.txt");
  const std::vector<GoldenResult> one = {{"a", 1, 0.5f}};
  EXPECT_EQ(formatTable(one, Instrument::classic).rfind("# Golden whole-engine renders: case,", 0), 0u);
  EXPECT_NE(formatTable(one, Instrument::refined).find("KV30 Refined"), std::string::npos);
  EXPECT_NE(formatTable(one, Instrument::refined).find("KV30_REWRITE_GOLDEN=refined"), std::string::npos);
}

TEST(GoldenRenders, TwoRendersOfOneCaseAreIdentical) {
  // Each instance seeds its own pedal-noise generator the same way: no clock, no global state.
  for (const InstrumentInfo& instrument : kInstruments)
    for (const char* name : {"pedal_noises", "chord_with_pedal"})
      EXPECT_EQ(renderCase(name, instrument.id).hash, renderCase(name, instrument.id).hash)
          << name << " " << instrument.key;
}

TEST(GoldenRenders, TableRoundTripsThroughItsText) {
  const std::vector<GoldenResult> table = {{"a", 0x0123456789abcdefull, 0.5f}, {"b_2", 1, 0.0f}};
  const std::vector<GoldenResult> back = parseTable("# comment\n\n" + formatTable(table));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "a");
  EXPECT_EQ(back[0].hash, 0x0123456789abcdefull);
  EXPECT_EQ(back[1].hash, 1u);
}

}  // namespace
}  // namespace kv30::golden
