/*
 * Checks how MIDI bytes become key, pedal and controller actions, and how struck keys ring,
 * release, fade and fall silent. In the fixture, bytes pass through decodeMidiEvent and the
 * velocity map, playEvent applies the action to the voices and noises, and renderVoices then
 * advances the sound one sample at a time. Voices, noises and the shared parameter values live in
 * one owner object, and the tests set the decay and release values there by hand. Preparing for a
 * rate, building the tuning and resetting for resume happen in that order before keys are struck.
 * The last tests check string lengths against the buffers and the voice filter's table of resting
 * states.
 */
#include "engine/voices.h"

#include "support/standalone_voices.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <memory>
#include <vector>

namespace kv30 {
namespace {

// Curve numbers as buildVelocityMap takes them; 1 is the linear curve.
constexpr int kNatural = 2;
constexpr int kVeryHard = 4;

// --- Event decoding ---

TEST(DecodeMidiEvent, NotesPedalAndControllers) {
  using Kind = MidiAction::Kind;
  struct Case {
    unsigned char status, data1, data2;
    int curve;
    float volume;
    Kind kind;
    int key, velocity;
  };
  // Under the Natural curve, velocity 100 gives 100 x 100 / 127 = 78.7, cut to 78. Ignored events
  // and those without a key must leave key and velocity at 0. The pairs 27/28, 100/101 and 92/93
  // stand on either side of the keyboard's ends and of the last damped key.
  const Case cases[] = {
      {0x90, 60, 100, kNatural, 1.0f, Kind::kNoteOn, 60, 78},
      {0x9F, 60, 100, kNatural, 1.0f, Kind::kNoteOn, 60, 78},                // channel 16 acts like channel 1
      {0x90, 60 | 0x80, 100 | 0x80, kNatural, 1.0f, Kind::kNoteOn, 60, 78},  // data bytes masked
      {0x90, 27, 100, kNatural, 1.0f, Kind::kIgnored, 0, 0},
      {0x90, 28, 100, kNatural, 1.0f, Kind::kNoteOn, 28, 78},
      {0x90, 100, 100, kNatural, 1.0f, Kind::kNoteOn, 100, 78},
      {0x90, 101, 100, kNatural, 1.0f, Kind::kIgnored, 0, 0},
      {0x90, 60, 0, kNatural, 1.0f, Kind::kNoteOff, 60, 0},   // velocity 0 is a note-off
      {0x90, 60, 11, kNatural, 1.0f, Kind::kNoteOff, 60, 0},  // maps to 0: a note-off
      {0x90, 60, 37, kVeryHard, 1.0f, Kind::kNoteOff, 60, 0},
      {0x90, 60, 38, kVeryHard, 1.0f, Kind::kNoteOn, 60, 1},
      {0x80, 60, 64, kNatural, 1.0f, Kind::kNoteOff, 60, 0},
      {0x8F, 92, 64, kNatural, 1.0f, Kind::kNoteOff, 92, 0},
      {0x80, 93, 64, kNatural, 1.0f, Kind::kIgnored, 0, 0},  // undamped keys ignore note-offs
      {0x90, 100, 0, kNatural, 1.0f, Kind::kIgnored, 0, 0},
      {0x80, 27, 64, kNatural, 1.0f, Kind::kIgnored, 0, 0},
      {0x90, 60, 100, kNatural, 0.0f, Kind::kIgnored, 0, 0},  // volume 0: notes ignored
      {0x80, 60, 100, kNatural, 0.0f, Kind::kIgnored, 0, 0},
      {0x90, 60, 100, kNatural, 1e-9f, Kind::kNoteOn, 60, 78},  // only exactly 0 counts
      {0xA0, 60, 100, kNatural, 1.0f, Kind::kIgnored, 0, 0},    // aftertouch
      {0xE0, 0, 64, kNatural, 1.0f, Kind::kIgnored, 0, 0},      // pitch bend
      {0x3C, 60, 100, kNatural, 1.0f, Kind::kIgnored, 0, 0},    // running-status data byte
      {0xB0, 0, 5, kNatural, 1.0f, Kind::kIgnored, 0, 0},
      {0xB0, 121, 0, kNatural, 1.0f, Kind::kIgnored, 0, 0},
      {0xB0, 123, 0, kNatural, 1.0f, Kind::kAllNotesOff, 0, 0},
      {0xB0, 120, 0, kNatural, 0.0f, Kind::kAllNotesOff, 0, 0},
      {0xB0, 123, 1, kNatural, 1.0f, Kind::kIgnored, 0, 0},
      {0xB0, 120, 127, kNatural, 1.0f, Kind::kIgnored, 0, 0},
  };
  // Each case builds its own velocity map, so no curve carries over from the case before.
  for (const Case& c : cases) {
    test::StandaloneVoices owner;
    KeyboardNoises& noises = owner.noises;
    noises.buildVelocityMap(c.curve);
    const unsigned char bytes[3] = {c.status, c.data1, c.data2};
    const MidiAction action = decodeMidiEvent(bytes, noises.velocityMap(), c.volume);
    // The status is streamed in hexadecimal and the data bytes in decimal, to match the way the
    // table is written.
    const auto where = ::testing::Message() << std::hex << int(c.status) << " " << std::dec << int(c.data1) << " "
                                            << int(c.data2) << " volume " << c.volume;
    EXPECT_EQ(action.kind, c.kind) << where;
    EXPECT_EQ(action.key, c.key) << where;
    EXPECT_EQ(action.velocity, c.velocity) << where;
  }
}

TEST(DecodeMidiEvent, PedalThresholdAndLearnableControllers) {
  // An identity map keeps velocity curves out of this test.
  int identity[128];
  for (int i = 0; i < 128; ++i) identity[i] = i;
  struct Case {
    unsigned char controller, value;
    MidiAction::Kind kind;
    bool pedalDown;
  };
  // The pedal counts as down from 65 upwards, so 64 is still up. Controller 200 must come back as
  // 200: unlike the key of a note, the controller number is not masked.
  const Case cases[] = {
      {64, 64, MidiAction::Kind::kSustainPedal, false}, {64, 65, MidiAction::Kind::kSustainPedal, true},
      {64, 0, MidiAction::Kind::kSustainPedal, false},  {64, 200, MidiAction::Kind::kSustainPedal, true},
      {7, 127, MidiAction::Kind::kController, false},   {1, 64, MidiAction::Kind::kController, false},
      {200, 3, MidiAction::Kind::kController, false},   {122, 0, MidiAction::Kind::kController, false},
  };
  for (const Case& c : cases) {
    const unsigned char bytes[3] = {0xB5, c.controller, c.value};
    for (float volume : {1.0f, 0.0f}) {  // the volume rule concerns notes only
      const MidiAction action = decodeMidiEvent(bytes, identity, volume);
      EXPECT_EQ(action.kind, c.kind) << int(c.controller) << " " << int(c.value);
      EXPECT_EQ(action.pedalDown, c.pedalDown) << int(c.controller) << " " << int(c.value);
      // The controller number and value are checked only for this kind; the pedal reports through
      // pedalDown instead.
      if (c.kind == MidiAction::Kind::kController) {
        EXPECT_EQ(action.controller, c.controller);
        EXPECT_EQ(action.value, c.value);
      }
    }
  }
}

// A note-on that the velocity map gives no blow is a silent press only where one is asked for
// (Refined); a MIDI velocity of 0 stays a note-off, and the volume rule still ignores notes.
TEST(DecodeMidiEvent, SilentPressesOnlyWhereAskedFor) {
  using Kind = MidiAction::Kind;
  KeyboardNoises noises;
  noises.buildVelocityMap(kVeryHard);  // MIDI velocities 1..37 map to 0
  struct Case {
    unsigned char status, data1, data2;
    bool silentPresses;
    float volume;
    Kind kind;
    int key;
  };
  // Range and volume are decided before silence: key 101 and volume 0 give kIgnored even with
  // silent presses on. Key 100 can be pressed silently although its note-offs are ignored. A raw
  // velocity of 0 remains a note-off, whereas 37, which the map turns into 0, becomes a silent
  // press.
  const Case cases[] = {
      {0x90, 60, 37, true, 1.0f, Kind::kSilentPress, 60},
      {0x9A, 100, 1, true, 1.0f, Kind::kSilentPress, 100},
      {0x90, 28, 20, true, 1.0f, Kind::kSilentPress, 28},
      {0x90, 60, 37, false, 1.0f, Kind::kNoteOff, 60},
      {0x90, 60, 0, true, 1.0f, Kind::kNoteOff, 60},
      {0x90, 60, 38, true, 1.0f, Kind::kNoteOn, 60},
      {0x90, 60, 37, true, 0.0f, Kind::kIgnored, 0},
      {0x90, 101, 37, true, 1.0f, Kind::kIgnored, 0},
      {0x90, 27, 37, true, 1.0f, Kind::kIgnored, 0},
      {0x80, 60, 37, true, 1.0f, Kind::kNoteOff, 60},
      {0x90, 60 | 0x80, 37 | 0x80, true, 1.0f, Kind::kSilentPress, 60},
  };
  for (const Case& c : cases) {
    const unsigned char bytes[3] = {c.status, c.data1, c.data2};
    // The fourth argument asks for silent presses. The tests above leave it out and get a note-off
    // for the same blow.
    const MidiAction action = decodeMidiEvent(bytes, noises.velocityMap(), c.volume, c.silentPresses);
    EXPECT_EQ(action.kind, c.kind) << std::hex << int(c.status) << std::dec << " " << int(c.data1) << " "
                                   << int(c.data2) << " silent presses " << c.silentPresses;
    EXPECT_EQ(action.key, c.key) << int(c.data1);
  }
}

// --- Velocity curves and noise levels ---

TEST(VelocityMap, CurveRows) {
  struct Row {
    int velocity;
    int mapped[5];  // Linear, Natural, Hard, Very Hard, and 5 (the rule continued)
  };
  // The rows follow 127 x (velocity / 127)^curve, rounded down. Velocity 26 on the Hard curve
  // gives 26^3 / 127^2 = 1.09, so 1, while 25 gives 0.97, so 0. The top velocity is the exception:
  // it maps to 126 on every curve from 2 up.
  const Row rows[] = {
      {0, {0, 0, 0, 0, 0}},
      {11, {11, 0, 0, 0, 0}},
      {12, {12, 1, 0, 0, 0}},
      {25, {25, 4, 0, 0, 0}},
      {26, {26, 5, 1, 0, 0}},
      {37, {37, 10, 3, 0, 0}},
      {38, {38, 11, 3, 1, 0}},
      {64, {64, 32, 16, 8, 4}},
      {100, {100, 78, 62, 48, 38}},
      {120, {120, 113, 107, 101, 95}},
      {126, {126, 125, 124, 123, 122}},
      {127, {127, 126, 126, 126, 126}},
  };
  test::StandaloneVoices owner;
  KeyboardNoises& engine = owner.noises;
  for (int curve = 1; curve <= 5; ++curve) {
    engine.buildVelocityMap(curve);
    for (const Row& r : rows)
      EXPECT_EQ(engine.velocityMap()[r.velocity], r.mapped[curve - 1])
          << "curve " << curve << " velocity " << r.velocity;
  }
  // A curve below 1 must give the linear map instead of a zero or negative exponent.
  for (int curve : {0, -7}) {
    engine.buildVelocityMap(curve);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(engine.velocityMap()[i], i) << "curve " << curve;
  }
  // Even velocity 126 shrinks to 127 x (126 / 127)^1000, about 0.05, which rounds down to 0. Only
  // the top velocity still sounds.
  engine.buildVelocityMap(1000);  // a huge exponent still gives a valid map
  for (int i = 0; i < 127; ++i) ASSERT_EQ(engine.velocityMap()[i], 0) << i;
  EXPECT_EQ(engine.velocityMap()[127], 126);
}

TEST(NoiseLevels, TableAndOutOfRangeKeepsTheGain) {
  struct Row {
    int level;
    float woodGain, pedalFactor;
  };
  // The wood gain rises by 0.25 per level; the pedal factors have no even step, so each one is
  // listed.
  const Row rows[] = {{1, 1.0f, 10.0f}, {2, 1.25f, 20.0f}, {3, 1.5f, 28.0f}, {4, 1.75f, 34.0f}, {5, 2.0f, 46.0f}};
  test::StandaloneVoices owner;
  KeyboardNoises& engine = owner.noises;
  for (const Row& r : rows) {
    engine.applyNoiseLevels(r.level, r.level);
    EXPECT_EQ(engine.woodGain(), r.woodGain) << r.level;
    EXPECT_EQ(engine.pedalFactor(), r.pedalFactor) << r.level;
  }
  // The two levels are checked separately: 0 and 6 lie just outside 1 to 5, and each must leave
  // its own gain as the valid call set it.
  engine.applyNoiseLevels(2, 4);
  engine.applyNoiseLevels(0, 6);
  EXPECT_EQ(engine.woodGain(), 1.25f);
  EXPECT_EQ(engine.pedalFactor(), 34.0f);
}

// --- Voices ---

// An engine after the voice steps of resume at `rate`, with Model Release 0.5.
class Voices : public ::testing::Test {
 protected:
  // Builds a fresh owner, so nothing from an earlier rate survives, and points engine and noises
  // at it again. Pointers taken before the call are dead afterwards. The fixed seed makes the
  // random pedal velocities repeat from run to run.
  void resume(float rate, int tuningType = 4) {
    owner = std::make_unique<test::StandaloneVoices>();
    engine = &owner->voices;
    noises = &owner->noises;
    noises->seedRandom(12345);
    engine->prepare(rate);
    engine->buildTuning(tuningType);
    engine->resetForResume();
    noises->buildVelocityMap(kNatural);
    noises->reset(rate);
    owner->values.modelDecay = 1.0f;
    // At 48 kHz this is 0.6 x 0.00015 = 0.00009 per sample. At 96 kHz the step halves, so the ramp
    // lasts equally long in seconds.
    owner->values.releaseStep = (1.1f - 0.5f) * (48000.0f / rate) * 0.00015f;
  }
  void SetUp() override { resume(48000.0f); }

  // Volume matters only while decoding, where 0 makes notes vanish. It does not scale the sound in
  // these tests.
  void event(unsigned char status, unsigned char data1, unsigned char data2, float volume = 1.0f) {
    const unsigned char bytes[3] = {status, data1, data2};
    playEvent(decodeMidiEvent(bytes, noises->velocityMap(), volume), *engine, *noises, false);
  }
  void render(int samples) {
    for (int n = 0; n < samples; ++n) engine->renderVoices(0.0f);
  }
  // Samples rendered until `key` stops sounding (capped).
  int samplesUntilSilent(int key, int cap) {
    int n = 0;
    // The cap keeps a key that never ends from hanging the test; the count returned is then the
    // cap itself.
    while (engine->key(key).sounding() && n < cap) {
      engine->renderVoices(0.0f);
      ++n;
    }
    return n;
  }
  // A key can be up and still sustain, held by the pedal or because it has no damper, so this
  // looks at `released` and not at `up`.
  bool sustaining(int key) const { return engine->key(key).sounding() && !engine->key(key).released(); }
  bool releasing(int key) const { return engine->key(key).sounding() && engine->key(key).released(); }
  // Copies the list, so a result stays valid when later events rebuild the engine's own array.
  std::vector<int> renderList() const { return {engine->renderList(), engine->renderList() + engine->renderCount()}; }

  // Owns everything the two raw pointers below refer to.
  std::unique_ptr<test::StandaloneVoices> owner;
  ClassicVoices* engine = nullptr;
  KeyboardNoises* noises = nullptr;
};

// A zone of -1 means the noise is not playing. The fade step of 0.00006 takes a voice from full
// amplitude to zero in about 16667 samples, or 0.35 seconds at 48 kHz.
TEST_F(Voices, ResumeLeavesEveryKeyIdleAndPlaysThePedalReleaseNoise) {
  EXPECT_EQ(engine->renderCount(), 0);
  EXPECT_FALSE(engine->sustainPedal());
  for (int k = 0; k < kKeyCount; ++k) {
    EXPECT_FALSE(engine->key(k).sounding());
    EXPECT_TRUE(engine->key(k).up());
    EXPECT_FALSE(engine->key(k).released());
  }
  EXPECT_EQ(noises->pedalUpNoise().zone, 22);
  EXPECT_EQ(noises->pedalDownNoise().zone, -1);
  EXPECT_EQ(noises->keyNoise().zone, -1);
  EXPECT_FLOAT_EQ(engine->fadeStep(), 0.00006f);
  EXPECT_FLOAT_EQ(engine->voiceLowpass().coefficient, 0.75f);
  EXPECT_FLOAT_EQ(engine->key(60).exciter.tuningRatio, 0.990348f);  // (439.7531 - 4) / 440
  EXPECT_FLOAT_EQ(noises->keyNoise().tuningRatio, 470.0f * 0.0022727272f);
}

TEST_F(Voices, UndampedKeysSoundFromResumeUntilTheTuningChanges) {
  engine->startUndampedKeys();
  // The list runs from the highest key down.
  EXPECT_EQ(renderList(), (std::vector<int>{100, 99, 98, 97, 96, 95, 94, 93}));
  for (int k = 93; k <= 100; ++k) {
    EXPECT_TRUE(sustaining(k)) << k;
    // The keys sound without a blow: the exciter's gain is zero, so only what else reaches their
    // strings can be heard.
    EXPECT_EQ(engine->key(k).exciter.velocityGain, 0.0f) << k;
  }
  event(0x80, 95, 0);
  event(0xB0, 123, 0);
  render(10);
  for (int k = 93; k <= 100; ++k) EXPECT_TRUE(sustaining(k)) << k;

  // Building another tuning must not start the undamped keys by itself. One that is struck
  // afterwards sounds, and still ignores its note-off.
  engine->silenceAllVoices();
  engine->buildTuning(11);
  render(10);
  for (int k = 93; k <= 100; ++k) EXPECT_FALSE(engine->key(k).sounding()) << k;
  event(0x90, 95, 100);
  event(0x80, 95, 0);
  EXPECT_TRUE(sustaining(95));
}

TEST_F(Voices, NoteOnStartsTheKeyAndRebuildsTheList) {
  // Keys outside the keyboard, negative ones included, must be turned away before they can index
  // the key array.
  for (int key : {27, 101, 5, -1, 300}) engine->noteOn(key, 100);
  EXPECT_EQ(engine->renderCount(), 0);
  engine->noteOn(28, 100);
  engine->noteOn(100, 120);
  engine->noteOn(60, 50);
  // Sorted by key, not by the order of the strikes, which was 28, 100, 60.
  EXPECT_EQ(renderList(), (std::vector<int>{100, 60, 28}));
  EXPECT_TRUE(sustaining(60));
  EXPECT_FALSE(engine->key(60).up());
  EXPECT_EQ(engine->key(60).amplitude, 1.0f);
  EXPECT_FLOAT_EQ(engine->key(60).decayGain, 0.996f);
  // The strike passes the key's decay to both of its strings as the target their feedback glides
  // to.
  EXPECT_FLOAT_EQ(engine->stringState(60, StringSide::kFirst).feedbackTarget, 0.996f);
  EXPECT_FLOAT_EQ(engine->stringState(60, StringSide::kSecond).feedbackTarget, 0.996f);
  EXPECT_EQ(engine->key(60).exciter.zone, 7);
  EXPECT_FLOAT_EQ(engine->key(60).exciter.velocityGain, 50.0f / 127.0f);
}

TEST_F(Voices, KeyNoiseLayerFollowsTheVelocity) {
  // The layer changes between 108 and 109, and each strike starts its sample from the beginning.
  const std::pair<int, int> velocityToZone[] = {{0, 21}, {108, 21}, {109, 20}, {127, 20}};
  for (const auto& [velocity, zone] : velocityToZone) {
    noises->strikeKey(velocity);
    EXPECT_EQ(noises->keyNoise().zone, zone) << velocity;
    EXPECT_EQ(noises->keyNoise().position, 0.0f);
  }
}

TEST_F(Voices, DecayFollowsModelDecay) {
  // Set before the strike, whose decay is the key's own 0.998 times this value.
  owner->values.modelDecay = 1.001f;
  engine->noteOn(93, 100);
  EXPECT_FLOAT_EQ(engine->key(93).decayGain, 0.998f * 1.001f);
}

TEST_F(Voices, ReleaseRampThenFadeThenIdleAtEveryRate) {
  // Key 60 (decay 0.996), Model Release 0.5: 0.996 / 0.00009 samples of ramp at 48 kHz, then
  // 1 / 0.00006 samples of fade, then one more sample; both scale with the rate.
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    // Starts over at the new rate, because both the release and the fade step depend on it.
    resume(rate);
    event(0x90, 60, 100);
    render(100);
    event(0x80, 60, 0);
    EXPECT_TRUE(releasing(60));
    // At 48 kHz the ramp takes 0.996 / 0.00009 = 11067 samples and the fade 16667, about 0.578
    // seconds together. At 96 kHz both counts double and the time stays the same.
    const double seconds = samplesUntilSilent(60, 10 * static_cast<int>(rate)) / static_cast<double>(rate);
    // Within a millisecond: the ramp accumulates single-precision rounding.
    EXPECT_NEAR(seconds, 0.996 / 0.00009 / 48000.0 + 1.0 / 0.00006 / 48000.0, 0.001) << rate;
    // The steps do not divide these values evenly, so the last one may land slightly below zero;
    // testing for exactly 0 would fail.
    EXPECT_LE(engine->key(60).decayGain, 0.0f);
    EXPECT_LE(engine->key(60).amplitude, 0.0f);
    EXPECT_LE(engine->stringState(60, StringSide::kFirst).feedbackTarget, 0.0f);
  }
}

TEST_F(Voices, StateSequences) {
  // Pedal held through the note-off: sustains, and the pedal-up releases it.
  event(0xB0, 64, 127);
  // The key comes up while the pedal holds it, so only the pedal's release may start the ramp.
  event(0x90, 60, 100);
  event(0x80, 60, 0);
  render(50);
  EXPECT_TRUE(sustaining(60));
  EXPECT_TRUE(engine->key(60).up());
  event(0xB0, 64, 0);
  EXPECT_TRUE(releasing(60));

  // Pedal down during the release ramp restores the decay.
  render(200);
  // After 200 steps of 0.00009 the gain has dropped from 0.996 to about 0.978.
  EXPECT_LT(engine->key(60).decayGain, 0.996f);
  event(0xB0, 64, 100);
  EXPECT_TRUE(sustaining(60));
  EXPECT_FLOAT_EQ(engine->key(60).decayGain, 0.996f);
  EXPECT_FLOAT_EQ(engine->stringState(60, StringSide::kFirst).feedbackTarget, 0.996f);

  // Released into the fade, the pedal brings it back at the amplitude it reached.
  event(0xB0, 64, 0);
  while (engine->key(60).decayGain > 0.0f) render(1);
  // The loop above uses up the decay ramp first. Another 3000 steps of 0.00006 then bring the
  // amplitude to about 0.82, well inside the fade.
  render(3000);
  const float reached = engine->key(60).amplitude;
  EXPECT_LT(reached, 1.0f);
  EXPECT_GT(reached, 0.0f);
  event(0xB0, 64, 127);
  render(1000);
  EXPECT_TRUE(sustaining(60));
  // Compared exactly: a sustained voice must neither go on fading nor climb back during the 1000
  // samples.
  EXPECT_EQ(engine->key(60).amplitude, reached);

  // Striking a releasing key sustains it again at full amplitude, strings not cleared.
  event(0xB0, 64, 0);
  // Far too short to finish the ramp, so the key is still sounding when it is struck again.
  render(100);
  ASSERT_TRUE(releasing(60));
  // Leaves a mark in the string's buffer. Nothing is rendered before the check, so only a clearing
  // strike could remove it.
  engine->stringBuffer(60, StringSide::kFirst)[7] = 0.123f;
  event(0x90, 60, 90);
  EXPECT_TRUE(sustaining(60));
  EXPECT_EQ(engine->key(60).amplitude, 1.0f);
  EXPECT_EQ(engine->stringBuffer(60, StringSide::kFirst)[7], 0.123f);
}

TEST_F(Voices, HeldKeySurvivesItsNoteOffWhileTheVolumeIsZero) {
  event(0x90, 60, 100);
  // With volume 0 the note-off is dropped in decoding, so the key even counts as held down still.
  event(0x80, 60, 0, 0.0f);
  render(100);
  EXPECT_TRUE(sustaining(60));
  EXPECT_FALSE(engine->key(60).up());
}

TEST_F(Voices, AllNotesOffReleasesDampedKeysLiftsThePedalAndPlaysItsNoise) {
  engine->startUndampedKeys();
  event(0x90, 40, 100);
  event(0x90, 92, 100);
  event(0xB0, 64, 127);
  // Moves the noise that resume started away from position 0; otherwise its restart further down
  // could not be told from no restart.
  for (int n = 0; n < 10; ++n) noises->renderPedalNoise();  // the master chain's job
  ASSERT_GT(noises->pedalUpNoise().position, 0.0f);
  // Only a value of 0 makes controller 123 an all-notes-off, so this one must change nothing.
  event(0xB0, 123, 1);
  EXPECT_TRUE(sustaining(40));
  event(0xB0, 123, 0);
  EXPECT_FALSE(engine->sustainPedal());
  EXPECT_TRUE(releasing(40));
  // Key 92 is the last one with a damper; its neighbour 93 must keep sounding.
  EXPECT_TRUE(releasing(92));
  for (int k = 93; k <= 100; ++k) EXPECT_TRUE(sustaining(k)) << k;
  EXPECT_EQ(noises->pedalUpNoise().zone, 22);
  EXPECT_EQ(noises->pedalUpNoise().position, 0.0f) << "the pedal-release noise starts again";
}

TEST_F(Voices, EveryPedalMessageRestartsItsNoiseWithARandomVelocity) {
  // Level 5 sets a pedal factor of 46, and each press draws a velocity from half of that up to
  // just below it.
  noises->applyNoiseLevels(3, 5);  // pedalFactor 46
  for (int press = 0; press < 3; ++press) {
    event(0xB0, 64, 127);
    EXPECT_EQ(noises->pedalDownNoise().zone, 23);
    EXPECT_EQ(noises->pedalDownNoise().position, 0.0f);
    // Undoes the division by 127 to get the velocity back. The rounding this brings is why the
    // lower bound has a small tolerance.
    const float velocity = noises->pedalDownNoise().velocityGain * 127.0f;
    EXPECT_GE(velocity, 23.0f - 1e-3f);  // 0.5 x 46
    EXPECT_LT(velocity, 46.0f);
    for (int n = 0; n < 10; ++n) noises->renderPedalNoise();  // the master chain's job
    EXPECT_GT(noises->pedalDownNoise().position, 0.0f);
  }
  // One equal pair could be chance, so a single differing gain among twenty releases is enough.
  bool differs = false;
  float first = -1.0f;
  for (int press = 0; press < 20; ++press) {
    event(0xB0, 64, 0);
    if (first < 0.0f) first = noises->pedalUpNoise().velocityGain;
    differs = differs || noises->pedalUpNoise().velocityGain != first;
  }
  EXPECT_TRUE(differs);
}

TEST_F(Voices, EndedVoicesLeaveTheRenderListAfterTheirLastSample) {
  event(0x90, 50, 100);
  event(0x90, 70, 100);
  event(0x80, 70, 0);
  EXPECT_EQ(renderList(), (std::vector<int>{70, 50}));
  samplesUntilSilent(70, 200000);
  EXPECT_FALSE(engine->key(70).sounding());
  // Checked as soon as the key falls silent: the voice must already be off the list without
  // another event having to rebuild it.
  EXPECT_EQ(renderList(), (std::vector<int>{50}));
  render(10);
  event(0x90, 60, 100);
  // The new key is placed above 50 by its number, and the ended key 70 does not come back.
  EXPECT_EQ(renderList(), (std::vector<int>{60, 50}));
}

TEST_F(Voices, SilenceStopsEverythingAtOnce) {
  engine->startUndampedKeys();
  event(0x90, 60, 100);
  // Unlike all-notes-off, this also stops the undamped keys, and it skips both ramp and fade.
  engine->silenceAllVoices();
  EXPECT_EQ(engine->renderCount(), 0);
  EXPECT_EQ(engine->renderVoices(0.0f), 0.0f);
  for (int k = 0; k < kKeyCount; ++k) {
    EXPECT_FALSE(engine->key(k).sounding());
    EXPECT_TRUE(engine->key(k).up());
    EXPECT_FALSE(engine->key(k).released());
  }
}

TEST_F(Voices, SympatheticSendRingsTheFirstStringOfSoundingKeys) {
  // Velocity 1 keeps the hammer's share small, so most of the sound should come from the single
  // send sample of 0.5 that follows.
  engine->noteOn(60, 1);
  engine->renderVoices(0.5f);
  float energy = 0.0f;
  // Sums magnitudes, as the positive and negative halves of the wave would otherwise cancel.
  for (int n = 0; n < 2000; ++n) energy += std::fabs(engine->renderVoices(0.0f));
  EXPECT_GT(energy, 1.0f);
  EXPECT_TRUE(engine->stringState(60, StringSide::kFirst).gateOpen());
}

TEST(VoiceStrings, TuningWithoutPrepareStillGivesPlayableStrings) {
  auto owner = std::make_unique<test::StandaloneVoices>();
  ClassicVoices* engine = &owner->voices;
  // Called without prepare on purpose: the strings must fall back on the default buffer size
  // instead of having no cells.
  engine->buildTuning(4);
  EXPECT_EQ(engine->stringState(60, StringSide::kFirst).bufferCells, kStringBufferCells);
  engine->resetForResume();
  engine->noteOn(60, 100);
  for (int n = 0; n < 1000; ++n) engine->renderVoices(0.0f);
  EXPECT_TRUE(engine->stringState(60, StringSide::kFirst).gateOpen());
}

TEST(VoiceStrings, BuffersFitEveryTuningTypeAtEveryRate) {
  struct Case {
    float rate;
    int cells;
  };
  // The buffer is the same size at 44.1 and 96 kHz and larger at 192 kHz, where the same pitch
  // needs a longer delay.
  for (const Case c : {Case{44100.0f, 2500}, Case{96000.0f, 2500}, Case{192000.0f, 4875}}) {
    auto owner = std::make_unique<test::StandaloneVoices>();
    ClassicVoices* engine = &owner->voices;
    engine->prepare(c.rate);
    EXPECT_EQ(engine->stringState(60, StringSide::kFirst).bufferCells, c.cells) << c.rate;
    for (int type = 1; type <= kTuningTypeCount; ++type) {
      engine->buildTuning(type);
      for (int k = kLowestKey; k <= kHighestKey; ++k) {
        const float a = engine->tuning().delayLength[k];
        // Exact equality shows that the buffer limit cut no length short; a clamped string would
        // sound sharp. The second string is longer or shorter by the key's detune factor, so it
        // has to fit as well.
        ASSERT_EQ(engine->stringState(k, StringSide::kFirst).length, a) << c.rate << " type " << type << " key " << k;
        ASSERT_EQ(engine->stringState(k, StringSide::kSecond).length, (1.0f + keyModelTable[k].detune) * a)
            << c.rate << " type " << type;
        ASSERT_EQ(engine->stringState(k, StringSide::kFirst).bufferCells, c.cells);
      }
    }
  }
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

// A bitwise test tells 0.0f from -0.0f, which the exact filter states below require.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// With zero input the shared voice lowpass repeats a short cycle of states; the engine reads
// those steps from a table. The table must be that cycle, and the strings must get the very
// inputs and the filter the very states the computed steps would give.
TEST(VoiceLowpassRestCycle, TableHoldsTheCycleAndReplacesTheComputedSteps) {
  auto owner = std::make_unique<test::StandaloneVoices>();
  ClassicVoices* engine = &owner->voices;
  engine->prepare(48000.0f);
  engine->buildTuning(kDefaultTuningType);
  engine->resetForResume();
  ASSERT_EQ(engine->restCycle().length, 8);
  for (int i = 0; i < engine->restCycle().length; ++i) {
    // Copies the live filter for its coefficients, then puts in the table's states. One step with
    // zero input from entry i must land on entry i + 1, and from the last entry back on the first.
    ResonantLowpass f = engine->voiceLowpass();
    f.state1 = engine->restCycle().state1[i];
    f.state2 = engine->restCycle().state2[i];
    f.step(0.0f);
    const int next = (i + 1) % engine->restCycle().length;
    EXPECT_TRUE(sameBits(f.state1, engine->restCycle().state1[next]) &&
                sameBits(f.state2, engine->restCycle().state2[next]))
        << i;
  }
  owner->values.modelDecay = 1.0f;
  engine->startUndampedKeys();
  engine->noteOn(60, 100);  // off the cycle while it plays, back on it afterwards
  // This copy computes every step itself, as the yardstick for the engine's table.
  ResonantLowpass reference = engine->voiceLowpass();
  bool wasOnCycle = false;
  for (int n = 0; n < 48000 * 3; ++n) {
    // Both values are read before rendering: a voice that ends in this sample leaves the list, and
    // the exciter may stop, yet both still took part in it.
    const int steps = engine->renderCount();
    const float e60 = engine->key(60).exciter.playing() ? 1.0f : 0.0f;
    engine->renderVoices(0.0f);
    wasOnCycle = wasOnCycle || engine->restCycle().phase >= 0;
    if (e60 == 0.0f) {
      // The filter is shared and advances once per voice, not once per sample, so eight sounding
      // voices go through the whole cycle of eight in one sample.
      for (int v = 0; v < steps; ++v) {
        reference.step(0.0f);
        // the second string of each voice gets half the filter's output, the first the send
        const float expected = 0.0f + 0.5f * reference.state2;
        // Slots hold the strings in pairs, 2v for a voice's first string and 2v + 1 for its
        // second. Adding 0.0f to the expected value matters for the bits, since it turns -0.0f
        // into 0.0f.
        ASSERT_TRUE(sameBits(engine->stringInputs()[2 * v + 1], expected)) << n << " voice " << v;
        ASSERT_TRUE(sameBits(engine->stringInputs()[2 * v], 0.0f)) << n << " voice " << v;
      }
      ASSERT_TRUE(sameBits(reference.state1, engine->voiceLowpass().state1)) << n;
      ASSERT_TRUE(sameBits(reference.state2, engine->voiceLowpass().state2)) << n;
    } else {
      // Takes over the engine's state, so the comparison starts from the right place once the
      // excitation ends.
      reference = engine->voiceLowpass();  // the exciter's input is not modelled here
    }
  }
  // Without this the test could pass with the table never used, as computed steps would match the
  // reference too.
  EXPECT_TRUE(wasOnCycle);
}

}  // namespace
}  // namespace kv30
