// Whole numbers beyond 32 bits in every text the instrument reads. The options file stores its
// values unchecked, so there they saturate (never wrap); the faces' state texts (CLAP, VST3,
// LV2), which only the instrument writes, refuse a value outside the option's range and the
// instance keeps its own.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "engine/global_options.h"
#include "faces/hostile_instances.h"
#include "options/options_file.h"

namespace kv30::faces {
namespace {

struct HostileNumber {
  const char* text;
  int saturated;  // what a 32-bit reader that never wraps makes of it
};
const HostileNumber kHostileNumbers[] = {
    {"4294967298", INT_MAX},   // 2^32 + 2: wraps to 2
    {"-4294967294", INT_MIN},  // wraps to 2 too
    {"99999999999", INT_MAX},  // wraps to 1215752191
    {"2147483648", INT_MAX},
    {"-2147483649", INT_MIN},
    {"9223372036854775808", INT_MAX},   // beyond 64 bits signed
    {"18446744073709551618", INT_MAX},  // 2^64 + 2
    {"-18446744073709551614", INT_MIN},
    {"000000000000000000000000000002", 2},  // many digits, a small value
    {"  +3 and more", 3},
    {"  +5 and more", 5},  // in range and not the instance's own: read, not kept
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"4294967298junk", INT_MAX},
};

// Where a reader keeps the value a text gave the Tuning option.
int savedTuning(const std::string& state) {
  const std::size_t at = state.find("\nTuning=");
  return at == std::string::npos ? -1 : std::stoi(state.substr(at + 8));
}

TEST(WholeNumbers, NoReaderWrapsThemAround) {
  constexpr int kOwnTuning = 3;  // the instance's own value before the state is loaded
  const auto inRange = [](int value) { return value >= 1 && value <= optionMaximum(OptionId::Tuning); };
  const struct {
    const char* reader;
    std::function<int(const std::string&)> read;  // the Tuning value after reading "Tuning=text"
    std::function<int(int)> expected;             // from the saturated value
  } readers[] = {
      {"options file",
       [](const std::string& text) {
         StoredOptions stored;
         std::string file = formatOptionsText(kParameterNames, stored, "\n");
         const std::size_t at = file.find("\nTuning=") + 8;
         file.replace(at, file.find('\n', at) - at, text);
         applyOptionsText(file, kParameterNames, stored);
         return stored.options[OptionId::Tuning];
       },
       [](int saturated) { return saturated; }},
      {"CLAP state",
       [](const std::string& text) {
         ClapTestInstance instance;
         instance.setOption(OptionId::Tuning, kOwnTuning);
         instance.load("Tuning=" + text + "\n");
         return savedTuning(instance.saved());
       },
       [&](int saturated) { return inRange(saturated) ? saturated : kOwnTuning; }},
      {"VST3 state",
       [](const std::string& text) {
         Vst3TestInstance instance;
         instance.load("Tuning=" + std::to_string(kOwnTuning) + "\n");
         instance.load("Tuning=" + text + "\n");
         return savedTuning(instance.saved());
       },
       [&](int saturated) { return inRange(saturated) ? saturated : kOwnTuning; }},
      {"LV2 state",
       [](const std::string& text) {
         Lv2TestInstance instance;
         instance.setOption(OptionId::Tuning, kOwnTuning);
         instance.load("Tuning=" + text + "\n");
         return savedTuning(instance.saved());
       },
       [&](int saturated) { return inRange(saturated) ? saturated : kOwnTuning; }},
  };
  for (const HostileNumber& number : kHostileNumbers) {
    EXPECT_EQ(readLeadingInteger(number.text), number.saturated) << number.text;
    EXPECT_EQ(parseLeadingInteger(number.text), number.saturated) << number.text;
    for (const auto& reader : readers)
      EXPECT_EQ(reader.read(number.text), reader.expected(number.saturated)) << reader.reader << ": " << number.text;
  }
  EXPECT_EQ(readLeadingInteger("junk"), std::nullopt);
  EXPECT_EQ(readLeadingInteger("-"), std::nullopt);
  EXPECT_EQ(parseLeadingInteger("junk"), 0);
}

}  // namespace
}  // namespace kv30::faces
