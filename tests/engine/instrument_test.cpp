// The instrument table: one row per instrument at its position, identities and names that hosts
// and files rely on, look-ups that find each row, and an engine that keeps its instrument.
#include "engine/instrument.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/piano_engine.h"

namespace kv30 {
namespace {

TEST(InstrumentTable, RowsAreDistinctAndFitTheirHostFields) {
  std::set<std::string> keys, names, modules;
  std::set<std::int32_t> ids;
  std::string keyList;
  for (const InstrumentInfo& row : kInstruments) {
    SCOPED_TRACE(row.key);
    keys.insert(row.key);
    names.insert(row.displayName);
    modules.insert(row.moduleBaseName);
    ids.insert(row.uniqueId);
    if (!keyList.empty()) keyList += '|';
    keyList += row.key;
    EXPECT_LE(std::string(row.displayName).size(), 31u);         // effect name field
    EXPECT_LE(std::string(row.shortName).size(), 7u);            // pin short label field
    EXPECT_LE(std::string(row.defaultProgramName).size(), 23u);  // program name field
  }
  EXPECT_EQ(keys.size(), kInstruments.size());
  EXPECT_EQ(names.size(), kInstruments.size());
  EXPECT_EQ(modules.size(), kInstruments.size());
  EXPECT_EQ(ids.size(), kInstruments.size());
  EXPECT_EQ(keyList, kInstrumentKeyList);
}

// Classic's identity is what every existing host project and options file holds.
TEST(InstrumentTable, ClassicKeepsItsIdentity) {
  const InstrumentInfo& classic = instrumentInfo(Instrument::classic);
  EXPECT_EQ(classic.uniqueId, 0x514B5633);  // 'QKV3'
  EXPECT_STREQ(classic.displayName, "KV30");
  EXPECT_STREQ(classic.moduleBaseName, "KV30");
  EXPECT_STREQ(classic.defaultProgramName, "Korvel KV-30");
  EXPECT_STREQ(classic.editorCaption, "");
  EXPECT_FALSE(classic.editorBrilliance);  // its window keeps its readout where the knob would go
  EXPECT_EQ(instrumentInfo(Instrument::refined).uniqueId, 0x514B5652);  // 'QKVR'
}

TEST(InstrumentTable, LookUpsFindEachRowAndNothingElse) {
  for (const InstrumentInfo& row : kInstruments) {
    EXPECT_EQ(instrumentByKey(row.key), row.id);
    EXPECT_EQ(instrumentByModuleBaseName(row.moduleBaseName), row.id);
    EXPECT_EQ(instrumentByUniqueId(row.uniqueId), row.id);
  }
  for (const char* other : {"", "Classic", "REFINED", "refined ", "KV30.so", "kv30"}) {
    EXPECT_FALSE(instrumentByKey(other).has_value()) << other;
    EXPECT_FALSE(instrumentByModuleBaseName(other).has_value()) << other;
  }
  EXPECT_FALSE(instrumentByUniqueId(0).has_value());
}

TEST(InstrumentTable, EngineKeepsTheInstrumentItWasMadeFor) {
  EXPECT_EQ(PianoEngine().instrument(), Instrument::classic);
  EXPECT_EQ(PianoEngine(7u).instrument(), Instrument::classic);
  EXPECT_EQ(PianoEngine(Instrument::refined).instrument(), Instrument::refined);
  EXPECT_EQ(PianoEngine(Instrument::refined, 7u).instrument(), Instrument::refined);
}

}  // namespace
}  // namespace kv30
