// The string bank against the single-string record: every render path available on this
// machine (one lane, SSE2, AVX2) must give the plain StringResonator::render's bits for every string, sample
// by sample, through gates that close and reopen, glides that settle and restart, partial
// blocks, extreme lengths, and strings that move between slots or park.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/string_bank.h"
#include "support/string_resonator.h"

namespace kv30 {
namespace {

using test::StringResonator;

// Cases name only the fields they change, through designated initializers, so a changed default
// reaches the cases that leave that field out.
struct BankCase {
  const char* name;
  int strings = 8;  // strings taking part (ids 0..strings-1)
  int samples = 3000;
  float sampleRate = 48000.0f;
  int cells = kStringBufferCells;
  float shortestLength = 20.0f;  // lengths spread from here ...
  float longestLength = 900.0f;  // ... to here
  float inputLevel = 0.3f;       // peak of the excitation bursts
  int burstEvery = 1000;         // a burst of 64 samples starts every so many samples
  float feedback = 0.996f;       // feedback target at the start
  int releaseFrom = -1;          // from this sample on the targets fall by 0.001 per sample
  int rearrangeEvery = 0;        // > 0: a different subset is rendered every so many samples
};

// Compares bit patterns, which is stricter than ==: 0.0f and -0.0f count as different, and two
// NaNs with the same bits count as equal.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Deterministic excitation: a noise burst at the start of every period, silence otherwise.
float excitation(std::uint32_t& seed, int sample, int string, const BankCase& c) {
  // The seed advances before the early return, so silent samples use up a step too. The noise
  // therefore depends on how many calls were made and in which order; unsigned overflow simply
  // wraps.
  seed = seed * 1664525u + 1013904223u;
  // Adding 97 samples per string staggers the bursts. With a period of 1000, string 0 starts at
  // sample 0 and string 1 at sample 903, since 903 + 97 = 1000, so one block holds both driven and
  // silent strings.
  if ((sample + 97 * string) % c.burstEvery >= 64) return 0.0f;
  // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 and taking away 1
  // gives a value from -1 up to just below 1, before scaling.
  return c.inputLevel * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
}

// Walks every reference string, not just those in a slot, so a parked string must also have kept
// its state. EXPECT lets one run report all the differing fields; the caller decides whether to go
// on.
void expectSameState(StringBank& bank, const std::vector<std::unique_ptr<StringResonator>>& reference, int cells) {
  for (std::size_t id = 0; id < reference.size(); ++id) {
    const StringResonator& r = *reference[id];
    const StringState s = bank.state(static_cast<int>(id));
    SCOPED_TRACE(id);
    EXPECT_TRUE(sameBits(s.lastOutput, r.lastOutput));
    EXPECT_TRUE(sameBits(s.loopState, r.loopState));
    EXPECT_TRUE(sameBits(s.feedback, r.feedback));
    EXPECT_TRUE(sameBits(s.gateEnvelope, r.gateEnvelope));
    EXPECT_EQ(s.writeIndex, r.writeIndex);
    // The whole buffer is compared, so a stray write into a cell that no tap reads soon is still
    // found here, before it could be heard.
    EXPECT_EQ(
        std::memcmp(bank.buffer(static_cast<int>(id)), r.buffer.get(), sizeof(float) * static_cast<std::size_t>(cells)),
        0);
  }
}

// Runs the bank and one StringResonator per string side by side on the same inputs. The bank works
// by slot and the references by string id, with `rendered` translating between them. An ASSERT
// leaves only this function, so the caller has to check for fatal failures itself.
void runCase(const BankCase& c, StringBankPath path) {
  auto bank = std::make_unique<StringBank>();
  ASSERT_TRUE(bank->usePath(path));
  bank->prepare(c.cells, c.sampleRate);
  std::vector<std::unique_ptr<StringResonator>> reference;
  for (int id = 0; id < c.strings; ++id) {
    // A single string would otherwise divide zero by zero here.
    const float t = c.strings == 1 ? 0.0f : static_cast<float>(id) / static_cast<float>(c.strings - 1);
    // The offset of 0, 0.37 or 0.74 gives neighbouring strings different fractions, and it can
    // pass longestLength. In the four-cell case, string 5 gets 2.2 + 0.74 = 2.94, still under the
    // limit of 3, one less than the cell count.
    const float length =
        c.shortestLength + t * (c.longestLength - c.shortestLength) + 0.37f * static_cast<float>(id % 3);
    const float damping = 0.005f + 0.4f * t;
    auto s = std::make_unique<StringResonator>();
    s->allocate(c.cells);
    s->reset(c.sampleRate);
    s->setLength(length);
    s->setDamping(damping);
    s->setFeedback(c.feedback);
    reference.push_back(std::move(s));
    bank->initString(id, length, damping);
    bank->setFeedback(id, c.feedback);
  }
  std::vector<int> rendered;
  // Picks the strings for one round and hands them to the bank in slot order. Without rearranging,
  // only round 0 is used and every string takes part.
  auto arrange = [&](int round) {
    rendered.clear();
    for (int id = 0; id < c.strings; ++id) {
      // The factor 7 visits every string once unless the count is a multiple of 7.
      const int pick = (id * 7 + round * 3) % c.strings;                               // a rotating order ...
      // Leaves out about a quarter of the strings, a different quarter each round: round 1 omits
      // 3, 7, 11 and so on.
      if (c.rearrangeEvery == 0 || (pick + round) % 4 != 0) rendered.push_back(pick);  // ... and subset
    }
    // Drops repeated picks and keeps the first, as one string must not fill two slots. With 14
    // strings, for instance, ids 0 and 2 would both pick string 0.
    std::vector<int> unique;
    for (int id : rendered)
      if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    rendered = unique;
    bank->arrange(rendered.data(), static_cast<int>(rendered.size()));
  };
  arrange(0);

  std::uint32_t seed = 12345u;
  float target = c.feedback;
  for (int n = 0; n < c.samples; ++n) {
    // Slots change only between samples. With a period of 37, a 3000-sample run is rearranged 81
    // times, the last time at sample 2997.
    if (c.rearrangeEvery > 0 && n > 0 && n % c.rearrangeEvery == 0) arrange(n / c.rearrangeEvery);
    if (c.releaseFrom >= 0 && n >= c.releaseFrom) {
      // Starting at 0.996 and falling for 2000 samples, the target ends near -1.004, so the glide
      // is followed well past zero.
      target -= 0.001f;
      for (int id : rendered) {
        reference[static_cast<std::size_t>(id)]->setFeedback(target);
        bank->setFeedback(id, target);
      }
    }
    // Inputs are drawn once per slot and kept, because a second call to excitation would move the
    // seed on and give the reference other noise.
    std::vector<float> inputs;
    for (std::size_t slot = 0; slot < rendered.size(); ++slot) {
      const float x = excitation(seed, n, rendered[slot], c);
      inputs.push_back(x);
      bank->inputs()[slot] = x;
    }
    // One call advances all the arranged strings by one sample. The strings left out are rendered
    // on neither side, so their references stand still as well.
    bank->render();
    for (std::size_t slot = 0; slot < rendered.size(); ++slot) {
      const int id = rendered[slot];
      const float expected = reference[static_cast<std::size_t>(id)]->render(inputs[slot]);
      const float got = bank->outputs()[slot];
      ASSERT_TRUE(sameBits(expected, got)) << "sample " << n << " string " << id << ": " << expected << " vs " << got;
    }
    // Comparing whole buffers is costly, so it happens every 500 samples; the outputs are compared
    // at each one. State differences are not fatal by themselves, hence the explicit failure check
    // that ends the run.
    if (n % 500 == 499) {
      SCOPED_TRACE(n);
      expectSameState(*bank, reference, c.cells);
      if (::testing::Test::HasFailure()) return;
    }
  }
  expectSameState(*bank, reference, c.cells);
}

// String counts are varied to leave blocks partly filled, and the lengths run from 1 up to the
// buffer's limit. In gates_close_and_reopen, string 0 gets bursts at samples 0, 6000 and 12000,
// with feedback low enough for the sound to die away in between.
const BankCase kCases[] = {
    {.name = "one_string", .strings = 1},
    {.name = "partial_block_of_five", .strings = 5},
    {.name = "every_string_of_the_keyboard", .strings = kBankStringCount, .samples = 1200, .burstEvery = 600},
    {.name = "shortest_lengths_read_the_cell_just_written",
     .strings = 6,
     .shortestLength = 1.0f,
     .longestLength = 3.0f},
    {.name = "smallest_buffer_reads_round_its_edge_on_most_samples",
     .strings = 6,
     .cells = 4,
     .shortestLength = 1.0f,
     .longestLength = 2.2f},
    {.name = "longest_lengths_wrap_every_tap", .strings = 9, .shortestLength = 2490.0f, .longestLength = 2498.6f},
    {.name = "larger_buffer_at_192k", .strings = 12, .sampleRate = 192000.0f, .cells = 4875, .longestLength = 4870.0f},
    {.name = "gates_close_and_reopen",
     .strings = 11,
     .samples = 14000,
     .sampleRate = 8000.0f,
     .inputLevel = 4e-5f,
     .burstEvery = 6000,
     .feedback = 0.5f},
    {.name = "inputs_below_the_gate_never_open_it", .strings = 8, .inputLevel = 9e-6f, .feedback = 0.0f},
    {.name = "glides_settle_then_release_below_zero", .strings = 10, .samples = 6000, .releaseFrom = 4000},
    {.name = "strings_move_between_slots_and_park", .strings = 40, .samples = 3000, .rearrangeEvery = 37},
};

class StringBankPaths : public ::testing::TestWithParam<StringBankPath> {};

TEST_P(StringBankPaths, EveryCaseGivesTheSingleStringBits) {
  // A processor without the instruction set reports a skip, not a failure.
  if (!StringBank::pathAvailable(GetParam())) GTEST_SKIP() << "path not available on this processor";
  for (const BankCase& c : kCases) {
    SCOPED_TRACE(c.name);
    runCase(c, GetParam());
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, StringBankPaths,
                         ::testing::Values(StringBankPath::kPlain, StringBankPath::kSse2, StringBankPath::kAvx2),
                         [](const ::testing::TestParamInfo<StringBankPath>& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ within the suite.
                           switch (info.param) {
                             case StringBankPath::kPlain: return std::string("Plain");
                             case StringBankPath::kSse2: return std::string("Sse2");
                             case StringBankPath::kAvx2: return std::string("Avx2");
                           }
                           return std::string("Unknown");
                         });

TEST(StringBank, ArrangePlacesStringsInOrderAndParksTheRest) {
  auto bank = std::make_unique<StringBank>();
  bank->prepare(kStringBufferCells, 48000.0f);
  // Each string gets a length made from its own id, so the length tells later which string's state
  // is being read.
  for (int id = 0; id < kBankStringCount; ++id) bank->initString(id, 100.0f + static_cast<float>(id), 0.1f);
  const int ids[] = {bankStringId(100, StringSide::kFirst), bankStringId(100, StringSide::kSecond),
                     bankStringId(28, StringSide::kFirst)};
  bank->arrange(ids, 3);
  EXPECT_EQ(bank->renderedCount(), 3);
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(bank->slotOf(ids[slot]), slot);
  // Three rendered strings are padded up to a full block, so a parked string may not sit in the
  // padding either.
  EXPECT_GE(bank->slotOf(bankStringId(60, StringSide::kFirst)), kStringBlock) << "parked behind the padded block";
  EXPECT_EQ(bank->state(ids[2]).length, 100.0f + static_cast<float>(ids[2])) << "state moves with its string";
  // An empty arrangement may pass a null pointer. All strings are then parked, yet their state can
  // still be read by id.
  bank->arrange(nullptr, 0);
  EXPECT_EQ(bank->renderedCount(), 0);
  EXPECT_EQ(bank->state(ids[2]).length, 100.0f + static_cast<float>(ids[2]));
}

// With 100 cells the length is held between 1 and 99: 0.25 becomes 1 and 5000 becomes 99. Cell 5
// is dirtied first to show that initString zeroes the buffer. Damping is stored as its complement,
// so 0.3 reads back as 0.7.
TEST(StringBank, LengthsAreLimitedAndAPositiveLengthClearsTheBuffer) {
  auto bank = std::make_unique<StringBank>();
  bank->prepare(100, 48000.0f);
  bank->buffer(0)[5] = 1.0f;
  bank->initString(0, 0.25f, 0.3f);
  EXPECT_EQ(bank->state(0).length, 1.0f);
  EXPECT_EQ(bank->buffer(0)[5], 0.0f);
  EXPECT_FLOAT_EQ(bank->state(0).undamping, 0.7f);
  bank->initString(1, 5000.0f, 0.0f);
  EXPECT_EQ(bank->state(1).length, 99.0f);
  EXPECT_FALSE(bank->state(1).gateOpen());
}

// Checks the constructor's own choice, so usePath must not be called here. Preference runs from
// AVX2 through SSE2 to the plain path.
TEST(StringBank, TheFastestPathIsChosenAndThePlainOneAlwaysExists) {
  StringBank bank;
  EXPECT_TRUE(StringBank::pathAvailable(StringBankPath::kPlain));
  if (StringBank::pathAvailable(StringBankPath::kAvx2))
    EXPECT_EQ(bank.path(), StringBankPath::kAvx2);
  else if (StringBank::pathAvailable(StringBankPath::kSse2))
    EXPECT_EQ(bank.path(), StringBankPath::kSse2);
  else
    EXPECT_EQ(bank.path(), StringBankPath::kPlain);
}

}  // namespace
}  // namespace kv30
