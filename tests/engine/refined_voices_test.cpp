// The refined keys on their own: unison design, dampers with half pedal, sostenuto, soft pedal,
// and keys leaving the render list once silent.
#include "engine/refined_voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kv30 {
namespace {

constexpr float kRate = 48000.0f;

std::unique_ptr<RefinedVoices> makeVoices() {
  auto voices = std::make_unique<RefinedVoices>();
  EXPECT_TRUE(voices->prepare(kRate));
  voices->buildTuning(11, RefinedVoices::DesignThread::setUp);
  voices->reset();
  return voices;
}

// Mean square of `seconds` of output, in dB.
double renderDb(RefinedVoices& voices, double seconds) {
  const int n = static_cast<int>(seconds * kRate);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double y = voices.render(0.0f);
    sum += y * y;
  }
  return 10.0 * std::log10(sum / n + 1e-30);
}

// Engines set up alike reuse the strings' designs of the first; what they play must be what
// strings designed afresh (as a tuning change on the audio thread designs them) play, bit for
// bit, with another tuning and rate designed in between.
TEST(RefinedVoices, DesignsReusedFromAnEarlierEngineGiveTheSameBits) {
  auto play = [](RefinedVoices::DesignThread thread) {
    auto voices = std::make_unique<RefinedVoices>();
    EXPECT_TRUE(voices->prepare(kRate));
    voices->buildTuning(7, thread);
    voices->reset();
    for (const int key : {33, 60, 64, 67, 88, 100}) voices->noteOn(key, 90);
    std::vector<float> out(4800);
    for (float& y : out) y = voices->render(0.0f);
    return out;
  };
  const std::vector<float> fresh = play(RefinedVoices::DesignThread::audio);
  const std::vector<float> first = play(RefinedVoices::DesignThread::setUp);
  RefinedVoices other;
  ASSERT_TRUE(other.prepare(44100.0f));
  other.buildTuning(3, RefinedVoices::DesignThread::setUp);
  const std::vector<float> reused = play(RefinedVoices::DesignThread::setUp);
  ASSERT_EQ(fresh.size(), reused.size());
  EXPECT_EQ(0, std::memcmp(fresh.data(), first.data(), fresh.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(fresh.data(), reused.data(), fresh.size() * sizeof(float)));
}

// A tuning chosen on another thread is designed there; the audio thread takes the keyboard only
// when it was made for the tuning, Model Decay and rate it needs, and plays the bits of strings
// designed on the spot.
TEST(RefinedVoices, StagedTuningsPlayTheBitsOfTuningsDesignedOnTheAudioThread) {
  struct Case {
    const char* what;
    int stagedTuning;
    float decayWhenStaged;
    bool taken;
  };
  const Case cases[] = {
      {"the tuning staged", 9, 1.0f, true},
      {"another tuning staged", 3, 1.0f, false},
      {"staged before Model Decay moved", 9, 1.0005f, false},
  };
  auto play = [](RefinedVoices& voices) {
    voices.reset();
    for (const int key : {30, 52, 69, 76, 95}) voices.noteOn(key, 100);
    std::vector<float> out(2400);
    for (float& y : out) y = voices.render(0.0f);
    return out;
  };
  auto onTheSpot = makeVoices();
  onTheSpot->buildTuning(9, RefinedVoices::DesignThread::audio);
  EXPECT_FALSE(onTheSpot->lastTuningWasStaged());
  const std::vector<float> expected = play(*onTheSpot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto voices = makeVoices();
    voices->setModelDecay(c.decayWhenStaged);
    std::thread stager([&] { voices->stageTuning(c.stagedTuning); });
    stager.join();
    voices->setModelDecay(1.0f);
    voices->buildTuning(9, RefinedVoices::DesignThread::audio);
    EXPECT_EQ(c.taken, voices->lastTuningWasStaged());
    const std::vector<float> out = play(*voices);
    EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), out.size() * sizeof(float)));
    // Taken or not, a keyboard serves once.
    voices->buildTuning(9, RefinedVoices::DesignThread::audio);
    EXPECT_FALSE(voices->lastTuningWasStaged());
  }
}

TEST(RefinedVoices, EveryKeyHasTwoOrThreeStringsMistunedByHalfToTwoCents) {
  for (int key = kLowestKey; key <= kHighestKey; ++key) {
    const RefinedKeyDesign d = refinedKeyDesign(key);
    ASSERT_TRUE(d.strings == 2 || d.strings == 3) << key;
    if (key >= 60) {
      EXPECT_EQ(d.strings, 3) << key;
    }
    if (key <= 40) {
      EXPECT_EQ(d.strings, 2) << key;
    }
    for (int a = 0; a < d.strings; ++a)
      for (int b = a + 1; b < d.strings; ++b) {
        const double apart = std::fabs(d.detuneCents[a] - d.detuneCents[b]);
        EXPECT_GE(apart, 0.3) << key;
        EXPECT_LE(apart, 2.0) << key;
      }
  }
}

TEST(RefinedVoices, InharmonicityIsSmoothWithItsMinimumBetweenKeys45And60) {
  int lowest = kLowestKey;
  for (int key = kLowestKey; key <= kHighestKey; ++key) {
    if (refinedKeyDesign(key).inharmonicity < refinedKeyDesign(lowest).inharmonicity) lowest = key;
    if (key > kLowestKey) {
      EXPECT_NEAR(refinedKeyDesign(key).inharmonicity / refinedKeyDesign(key - 1).inharmonicity, 1.0, 0.15) << key;
    }
  }
  EXPECT_GE(lowest, 45);
  EXPECT_LE(lowest, 60);
}

// A key released after 0.3 s: the level 0.2 .. 0.4 s after the release, relative to the level
// just before it, for a sustain controller value.
double releaseDropDb(int sustainValue, int sostenutoValue, bool sostenutoBeforeRelease) {
  auto voices = makeVoices();
  voices->setSustain(sustainValue);
  voices->noteOn(60, 100);
  const double before = renderDb(*voices, 0.3);
  if (sostenutoBeforeRelease) voices->setSostenuto(sostenutoValue);
  voices->noteOff(60);
  renderDb(*voices, 0.2);
  return renderDb(*voices, 0.2) - before;
}

TEST(RefinedVoices, DampersFollowTheSustainPedalContinuously) {
  const double down = releaseDropDb(0, 0, false);
  const double half = releaseDropDb(60, 0, false);
  const double lifted = releaseDropDb(127, 0, false);
  EXPECT_LT(down, half - 6.0);
  EXPECT_LT(half, lifted - 6.0);
  EXPECT_GT(lifted, -25.0);  // only the strings' own (two-stage) decay
}

TEST(RefinedVoices, SostenutoHoldsTheDampersOfKeysDownWhenItIsPressed) {
  EXPECT_GT(releaseDropDb(0, 127, true), releaseDropDb(0, 0, true) + 20.0);
  // A key struck after the pedal went down is damped as usual.
  auto voices = makeVoices();
  voices->setSostenuto(127);
  voices->noteOn(60, 100);
  const double before = renderDb(*voices, 0.3);
  voices->noteOff(60);
  renderDb(*voices, 0.2);
  EXPECT_LT(renderDb(*voices, 0.2) - before, releaseDropDb(0, 127, true) - 20.0);
}

TEST(RefinedVoices, SoftPedalIsQuieterAndDarker) {
  auto level = [](int soft, double& zeroCrossings) {
    auto voices = makeVoices();
    voices->setSoft(soft);
    voices->noteOn(72, 110);
    const int n = static_cast<int>(0.1 * kRate);
    double sum = 0.0;
    float last = 0.0f;
    zeroCrossings = 0.0;
    for (int i = 0; i < n; ++i) {
      const float y = voices->render(0.0f);
      sum += static_cast<double>(y) * y;
      if ((y > 0.0f) != (last > 0.0f)) zeroCrossings += 1.0;
      last = y;
    }
    return 10.0 * std::log10(sum / n);
  };
  double brightOpen = 0.0, brightSoft = 0.0;
  const double open = level(0, brightOpen);
  const double soft = level(127, brightSoft);
  EXPECT_LT(soft, open - 2.0);
  EXPECT_LT(brightSoft, brightOpen);  // fewer zero crossings: less of the upper partials
}

TEST(RefinedVoices, SilentKeysLeaveTheListAndUndampedKeysStartSilent) {
  auto voices = makeVoices();
  EXPECT_EQ(voices->listedKeys(), 0);
  EXPECT_TRUE(voices->atRest());
  voices->noteOn(100, 64);
  voices->noteOn(60, 64);
  EXPECT_EQ(voices->listedKeys(), 2);
  voices->noteOff(60);
  renderDb(*voices, 1.5);
  EXPECT_EQ(voices->listedKeys(), 1);  // key 100 has no damper: it rings on a little longer
  renderDb(*voices, 5.0);
  EXPECT_EQ(voices->listedKeys(), 0);
  EXPECT_TRUE(voices->atRest());
}

// A key's state follows its life: struck while the hammer drives its strings, ringing once the
// hammer has let go, singing while listed as a sympathetic string, idle once it has ended.
TEST(RefinedVoices, KeyStatesFollowTheBlowTheBridgeAndTheEnd) {
  using State = RefinedKeyState;
  auto voices = makeVoices();
  voices->setSympathy(1.0f);
  voices->setSustain(127);  // every damper clear: the octave above sings with the struck key
  EXPECT_EQ(voices->keyState(48), State::kIdle);
  voices->noteOn(48, 100);
  EXPECT_EQ(voices->keyState(48), State::kStruck);
  EXPECT_EQ(voices->keyState(60), State::kSinging);
  EXPECT_EQ(voices->keyState(61), State::kIdle);
  renderDb(*voices, 1.0);
  EXPECT_EQ(voices->keyState(48), State::kRinging);
  EXPECT_EQ(voices->keyState(60), State::kSinging);
  voices->noteOn(60, 80);  // a singing string struck gives the bridge its sound
  EXPECT_EQ(voices->keyState(60), State::kStruck);
  voices->silenceAll();
  for (int k = kLowestKey; k <= kHighestKey; ++k) ASSERT_EQ(voices->keyState(k), State::kIdle) << k;
  voices->setSustain(0);
  voices->noteOn(64, 100);
  voices->noteOff(64);
  EXPECT_EQ(voices->keyState(76), State::kIdle) << "a damped string is never listed";
  renderDb(*voices, 3.0);
  EXPECT_EQ(voices->keyState(64), State::kIdle);
  EXPECT_TRUE(voices->atRest());
}

// A reset keyboard plays as a fresh one, bit for bit: the bass hammers' clang noise starts its
// sequence again, the sympathetic strings and pedals are gone.
TEST(RefinedVoices, AResetKeyboardPlaysAsAFreshOne) {
  auto play = [](RefinedVoices& voices) {
    voices.setSustain(127);
    for (const int key : {28, 40, 52, 64}) voices.noteOn(key, 127);
    std::vector<float> out(9600);
    for (float& y : out) y = voices.render(0.0f);
    return out;
  };
  auto fresh = makeVoices();
  fresh->setSympathy(0.5f);
  const std::vector<float> first = play(*fresh);
  auto reused = makeVoices();
  reused->setSympathy(0.5f);
  play(*reused);
  reused->reset();
  const std::vector<float> again = play(*reused);
  EXPECT_EQ(first, again);
}

// Open strings take in what the struck strings give the bridge: a silently pressed key sings
// after a key whose partials meet its own is struck, only while its damper is up and only as
// strongly as the sympathy asks; once nothing feeds it and it has died away it leaves the list.
TEST(RefinedVoices, OpenStringsSingWhatTheStruckOnesPlayAndLeaveOnceItHasGone) {
  struct Case {
    const char* what;
    float sympathy;
    int pressed;  // 0: none
    int struck;
    bool sings;
  };
  const Case cases[] = {
      {"its octave below struck", 0.5f, 60, 48, true},
      {"its twelfth below struck", 0.5f, 67, 48, true},
      {"a semitone away struck", 0.5f, 60, 59, false},
      {"no sympathy", 0.0f, 60, 48, false},
      {"not pressed", 0.5f, 0, 48, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto voices = makeVoices();
    voices->setSympathy(c.sympathy);
    if (c.pressed != 0) voices->pressSilently(c.pressed);
    EXPECT_EQ(voices->listedKeys(), 0);  // a press alone makes no sound
    voices->noteOn(c.struck, 110);
    renderDb(*voices, 0.3);
    voices->noteOff(c.struck);
    renderDb(*voices, 1.7);
    const int listen = c.pressed != 0 ? c.pressed : 60;
    if (c.sings) {
      EXPECT_GT(voices->level(listen), 1e-5f);
    } else {
      EXPECT_LT(voices->level(listen), 1e-7f);
    }
    if (c.pressed != 0) voices->noteOff(c.pressed);
    renderDb(*voices, 3.0);
    EXPECT_TRUE(voices->atRest());
  }
}

// The engine renders the keys in runs and hands the sympathetic sends over after each run (the
// keys whose loops are shorter than a run in parts as long as the shortest of them); either way
// every string must hear each send one sample late, exactly as when every sample is a run of its
// own.
TEST(RefinedVoices, RunsHearTheSympatheticSendsAsSampleBySample) {
  struct Case {
    const char* name;
    int keys[4];
  };
  const Case cases[] = {
      {"bass pair", {33, 0, 0, 0}},
      {"top key, shortest loop", {100, 0, 0, 0}},
      {"chord across the keyboard", {40, 64, 88, 100}},
      {"top keys, short loops of different lengths", {93, 96, 98, 100}},
  };
  for (const float rate : {44100.0f, 48000.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
      RefinedVoices byRuns;
      RefinedVoices bySamples;
      for (RefinedVoices* v : {&byRuns, &bySamples}) {
        ASSERT_TRUE(v->prepare(rate));
        v->buildTuning(11, RefinedVoices::DesignThread::setUp);
        v->reset();
        v->setSustain(127);
        for (const int key : c.keys)
          if (key != 0) v->noteOn(key, 100);
      }
      auto send = [](int n) { return 0.01f * std::sin(0.05f * static_cast<float>(n)); };
      const int total = static_cast<int>(0.3f * rate);
      int mismatches = 0;
      for (int n = 0; n < total;) {
        const int run = byRuns.runLimit();
        byRuns.renderRun(run, send(n), [&](int i, float runs) {
          const float samples = bySamples.render(send(n + i));
          if (runs != samples) ++mismatches;
          return send(n + i + 1);
        });
        n += run;
      }
      EXPECT_EQ(mismatches, 0);
      EXPECT_EQ(byRuns.listedKeys(), bySamples.listedKeys());
    }
  }
}

}  // namespace
}  // namespace kv30
