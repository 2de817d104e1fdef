// The whole engine without a host: the resume sequence, parameter and option hand-over,
// event handling with the pedal and MIDI learn, and the render entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "engine/piano_engine.h"

namespace kv30 {
namespace {

// Drives a PianoEngine as a host would: readyEngine builds and resumes one with the default
// program, send hands it MIDI messages, render runs the process call, and the tests read back its
// state or output. Values given through setParameter and the request calls wait for the next
// processEvents or process, so several tests check, run a block, and check again. The last tests
// cover the silence gate, which closes once the engine has gone quiet and must reopen when
// something new reaches it.
MidiMessage midi(unsigned char status, unsigned char data1, unsigned char data2) {
  return MidiMessage{{status, data1, data2}};
}

// Keeps the reported changes in order of arrival, so a test can check their number and sequence as
// well as their values. It is registered by address and has to live as long as events are sent.
struct RecordingSink : ControllerParameterSink {
  std::vector<std::pair<int, float>> changes;
  void controllerChangedParameter(CheckedParameter change) override {
    changes.emplace_back(change.index, change.value);
  }
};

// Options reach the engine through resume, so a test that needs others from the start passes them
// here.
std::unique_ptr<PianoEngine> readyEngine(float sampleRate = 48000.0f, const GlobalOptions& options = {}) {
  auto engine = std::make_unique<PianoEngine>(12345u);
  engine->resume(sampleRate, options, kDefaultParameterValues.data());
  return engine;
}

// An empty list is useful too: processEvents with no messages still applies waiting parameters and
// requests.
void send(PianoEngine& engine, std::initializer_list<MidiMessage> messages) {
  engine.processEvents(messages.begin(), static_cast<int>(messages.size()));
}

// Runs the whole length as a single process call, so it counts as one block however long it is. A
// negative count must not be passed, as the cast would turn it into a huge vector size.
void render(PianoEngine& engine, int frames, std::vector<float>* leftOut = nullptr,
            std::vector<float>* rightOut = nullptr) {
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  engine.process(left.data(), right.data(), frames);
  if (leftOut) *leftOut = std::move(left);
  if (rightOut) *rightOut = std::move(right);
}

// A note-on whose velocity maps to 0: in Refined the key goes down without a blow (it adds
// nothing on its own and sings once its octave below is struck); in Classic it stays a note-off.
TEST(PianoEngine, ANoteOnMappedToVelocityZeroIsASilentKeyPressInRefinedOnly) {
  struct Played {
    std::vector<float> alone;  // the half second after the press
    double afterDb = 0.0;      // the second from 1.3 s after the strike
  };
  // The timeline at 48 kHz: optional press of key 60, 0.5 s alone, strike of key 48, its release
  // 0.3 s later, 1 s of waiting, then the measured second. Key 60 is never let go, so whatever it
  // sings is still there after key 48 has been damped.
  auto play = [](Instrument instrument, bool press) {
    auto engine = std::make_unique<PianoEngine>(instrument);
    engine->resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
    // Velocity 1 is a real note-on, where 0 would already mean note-off in MIDI; the test relies
    // on the default curve mapping it to 0.
    if (press) send(*engine, {midi(0x90, 60, 1)});
    Played p;
    render(*engine, 24000, &p.alone);
    send(*engine, {midi(0x90, 48, 110)});
    render(*engine, 14400);
    send(*engine, {midi(0x80, 48, 0)});
    render(*engine, 48000);
    std::vector<float> after;
    render(*engine, 48000, &after);
    double sum = 0.0;
    for (const float y : after) sum += static_cast<double>(y) * y;
    // The tiny offset keeps the logarithm finite: pure silence reads as -300 dB.
    p.afterDb = 10.0 * std::log10(sum / static_cast<double>(after.size()) + 1e-30);
    return p;
  };
  const Played refinedPressed = play(Instrument::refined, true);
  const Played refinedAlone = play(Instrument::refined, false);
  // Compared sample for sample, without a tolerance: two engines built alike must render the same,
  // so a difference could only come from the press.
  EXPECT_EQ(refinedPressed.alone, refinedAlone.alone);
  // 20 dB is a hundredfold in power, far more than a rounding difference between the two runs
  // could give.
  EXPECT_GT(refinedPressed.afterDb, refinedAlone.afterDb + 20.0);
  const Played classicPressed = play(Instrument::classic, true);
  const Played classicAlone = play(Instrument::classic, false);
  EXPECT_EQ(classicPressed.alone, classicAlone.alone);
  EXPECT_EQ(classicPressed.afterDb, classicAlone.afterDb);
}

// Each engine holds the voices of its own instrument only (a Refined engine has no Classic
// string bank, Classic no Refined buffers), and tunes, plays and reports through them.
TEST(PianoEngine, HoldsOnlyTheVoicesOfItsInstrument) {
  for (const InstrumentInfo& row : kInstruments) {
    auto engine = std::make_unique<PianoEngine>(row.id);
    // The instrument's enum value doubles as the index of the voices variant, so the enum and the
    // variant's alternatives must keep the same order.
    EXPECT_EQ(engine->voices().index(), static_cast<std::size_t>(row.id)) << row.key;
    EXPECT_EQ(engine->tuningsNeedDesign(), row.tuningsNeedDesign) << row.key;
    engine->resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
    // Key 69 of the default tuning lies about one cent below 440 Hz, so this tolerance also tells
    // the table from a plain 440 Hz one.
    EXPECT_NEAR(engine->tuning().frequency[69], 439.7531f, 1e-3f) << row.key;
  }
  // Asking for the other instrument's voices throws, so a caller has to know which instrument the
  // engine was made for.
  EXPECT_THROW(PianoEngine(Instrument::refined).classicVoices(), std::bad_variant_access);
  EXPECT_THROW(PianoEngine(Instrument::classic).refinedVoices(), std::bad_variant_access);
}

// Classic's pedal is a switch: every sustain message strokes it and restarts its noise. Refined's
// is continuous: only crossing the middle makes a noise, a sweep on either side is silent. In
// both the resonance feedback follows the crossing.
TEST(PianoEngine, PedalNoisesFollowTheInstrumentsPedal) {
  for (const InstrumentInfo& row : kInstruments) {
    auto engine = std::make_unique<PianoEngine>(row.id);
    engine->resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
    send(*engine, {midi(0xB0, 64, 127)});
    EXPECT_TRUE(engine->noises().pedalDown()) << row.key;
    EXPECT_EQ(engine->chain().resonanceAllpass[0].feedback, kResonanceFeedbackDown) << row.key;
    // Moves the noise off position 0, so that a restart shows up below as a return to exactly 0.
    render(*engine, 64);
    ASSERT_GT(engine->noises().pedalDownNoise().position, 0.0f) << row.key;
    send(*engine, {midi(0xB0, 64, 100)});  // still past the middle
    EXPECT_EQ(engine->noises().pedalDownNoise().position == 0.0f, !row.pedalNoiseOnCrossing) << row.key;
    render(*engine, 64);
    // The first value crosses the middle and the second stays under it. Nothing is rendered in
    // between, so the release noise stands at 0 whether the second message restarted it, as in
    // Classic, or not.
    send(*engine, {midi(0xB0, 64, 30), midi(0xB0, 64, 10)});
    EXPECT_FALSE(engine->noises().pedalDown()) << row.key;
    EXPECT_EQ(engine->chain().resonanceAllpass[0].feedback, kResonanceFeedbackUp) << row.key;
    EXPECT_EQ(engine->noises().pedalUpNoise().position, 0.0f) << row.key;
  }
}

TEST(PianoEngine, BeforeResumeWritesSilenceAndDropsRequests) {
  PianoEngine engine;
  EXPECT_FALSE(engine.engineReady());
  // The buffers start at 7 so that zeros afterwards prove they were written, not just left alone.
  std::vector<float> left(64, 7.0f), right(64, 7.0f);
  engine.process(left.data(), right.data(), 64);
  for (int n = 0; n < 64; ++n) ASSERT_TRUE(left[n] == 0.0f && right[n] == 0.0f);
  engine.applyParameterNow(kPianoVolume, 1.0f);
  send(engine, {midi(0x90, 60, 100)});
  // Still the initial 0: a parameter applied before the first resume leaves no trace.
  EXPECT_EQ(engine.values().volumeGain, 0.0f);
  // A value handed over before the first resume is superseded by the values resume applies.
  engine.setParameter(kReverbLevel, 1.0f);
  engine.resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
  EXPECT_TRUE(engine.engineReady());
  // Gives a value still waiting from before the resume its chance to apply; the check below
  // expects the default 0.3, not the 1.0 handed over.
  render(engine, 16);
  EXPECT_FLOAT_EQ(engine.values().reverbLevel, 0.3f * 0.012f);
  EXPECT_FALSE(engine.classicVoices().key(60).sounding());
}

TEST(PianoEngine, NothingIsWrittenForAnEmptyOrMissingBuffer) {
  auto engine = readyEngine();
  std::vector<float> left(8, 7.0f), right(8, 7.0f);
  engine->process(left.data(), right.data(), 0);
  engine->process(left.data(), right.data(), -5);
  // A missing left buffer must leave the right one alone too, although that one could be written.
  engine->process(nullptr, right.data(), 8);
  for (int n = 0; n < 8; ++n) ASSERT_TRUE(left[n] == 7.0f && right[n] == 7.0f);
}

TEST(PianoEngine, SampleRateFallbacks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each row resumes twice. A rate that is not finite or not above zero is refused: the rate in
  // force stays, or 44100 if there is none yet. A usable rate out of range is clamped instead, so
  // 1000 becomes kMinSampleRate, while -inf as the second rate does not pull 1e7's kMaxSampleRate
  // down.
  struct Case {
    float first, second, expected;
  };
  const Case cases[] = {
      {0.0f, nan, 44100.0f},        {-48000.0f, inf, 44100.0f}, {96000.0f, 0.0f, 96000.0f},
      {48000.0f, -1.0f, 48000.0f},  {22050.0f, nan, 22050.0f},  {1000.0f, nan, kMinSampleRate},
      {1e7f, -inf, kMaxSampleRate},
  };
  for (const Case& c : cases) {
    PianoEngine engine;
    engine.resume(c.first, GlobalOptions{}, kDefaultParameterValues.data());
    engine.resume(c.second, GlobalOptions{}, kDefaultParameterValues.data());
    EXPECT_EQ(engine.sampleRate(), c.expected) << c.first << " then " << c.second;
    EXPECT_EQ(engine.rateRatio(), 48000.0f / c.expected);
  }
}

TEST(PianoEngine, ResumeLeavesPedalUpUndampedKeysSoundingAndProgramApplied) {
  auto engine = readyEngine(44100.0f);
  const ClassicVoices& voices = engine->classicVoices();
  // Keys 93 to 100 sound straight after a resume without being struck. Each other index of the key
  // table must be silent.
  for (int key = 0; key < kKeyCount; ++key) EXPECT_EQ(voices.key(key).sounding(), key >= 93 && key <= 100) << key;
  EXPECT_FALSE(voices.sustainPedal());
  EXPECT_TRUE(engine->noises().pedalUpNoise().playing()) << "every resume plays the pedal-release noise";
  for (const DelayLine& stage : engine->chain().resonanceAllpass) EXPECT_EQ(stage.feedback, kResonanceFeedbackUp);
  EXPECT_FLOAT_EQ(engine->values().modelDecay, 1.0f);  // Model Decay 0.5
  // Model Release 0.5 gives 1.1 - 0.5 = 0.6, and the rate ratio keeps the time constant. At 44.1
  // kHz the step is about 0.000098, so a gain of 1 runs out in some 10208 samples, or 0.23 s.
  EXPECT_FLOAT_EQ(engine->values().releaseStep, 0.6f * (48000.0f / 44100.0f) * 0.00015f);
  EXPECT_FLOAT_EQ(voices.fadeStep(), (48000.0f / 44100.0f) * 0.00006f);
  // At 48 kHz the length is 2160 * 0.55 = 1188; scaled by 44100 / 48000 that is 1091.475, cut to
  // 1091.
  EXPECT_EQ(engine->chain().reverb.combs[0].length, 1091);
  EXPECT_EQ(engine->chain().reverb.rightDelay.length, 352);
  EXPECT_FLOAT_EQ(engine->chain().reverb.lastRoomSize, 0.55f);
}

TEST(PianoEngine, ResumeWithoutOrWithBadValuesStartsFromTheDefaultProgram) {
  float values[kNumParams];
  std::copy(std::begin(kDefaultParameterValues), std::end(kDefaultParameterValues), values);
  // A bad entry falls back to that parameter's default, a gain of 0.1, and does not stop the other
  // entries from applying.
  values[kPianoVolume] = std::numeric_limits<float>::quiet_NaN();
  values[kReverbDecay] = 7.0f;  // clamped to 1
  PianoEngine withValues;
  withValues.resume(48000.0f, GlobalOptions{}, values);
  EXPECT_FLOAT_EQ(withValues.values().volumeGain, 0.1f);
  EXPECT_FLOAT_EQ(withValues.chain().reverb.combs[5].feedback, 0.96f);
  PianoEngine withoutValues;
  withoutValues.resume(48000.0f, GlobalOptions{});
  EXPECT_FLOAT_EQ(withoutValues.values().volumeGain, 0.1f);
  EXPECT_EQ(withoutValues.chain().reverb.combs[0].length, static_cast<int>(2160 * 0.55f));
  // -1 matches no real room size, so the first room size to arrive counts as a change even though
  // the lengths already fit 0.55.
  EXPECT_EQ(withoutValues.chain().reverb.lastRoomSize, -1.0f) << "the program's room size resizes again";
}

TEST(PianoEngine, VoiceLowpassCoefficientPerSampleRate) {
  // The coefficient is 0.75 * 48000 / rate up to a cap. 44100 gives 0.816327; 32000 would give
  // 1.125 and 22050 about 1.63, so both end at kMaxLowpassCoefficient.
  const struct {
    float rate, coefficient;
  } rows[] = {
      {48000.0f, 0.75f}, {44100.0f, 0.816327f}, {32000.0f, kMaxLowpassCoefficient}, {22050.0f, kMaxLowpassCoefficient}};
  for (const auto& row : rows) {
    PianoEngine engine;
    engine.resume(row.rate, GlobalOptions{});
    EXPECT_NEAR(engine.classicVoices().voiceLowpass().coefficient, row.coefficient, 5e-7f) << row.rate;
  }
}

TEST(PianoEngine, ExtremeRatesRenderFiniteSound) {
  for (float rate : {8000.0f, 192000.0f}) {
    auto engine = readyEngine(rate);
    // A low and a high key at full velocity with the pedal down put the shortest and longest
    // strings of the test under the two rate limits tried here.
    send(*engine, {midi(0x90, 28, 127), midi(0x90, 100, 127), midi(0xB0, 64, 127)});
    std::vector<float> left, right;
    render(*engine, static_cast<int>(rate / 4), &left, &right);
    float peak = 0.0f;
    for (size_t n = 0; n < left.size(); ++n) {
      ASSERT_TRUE(std::isfinite(left[n]) && std::isfinite(right[n])) << rate;
      peak = std::max(peak, std::fabs(left[n]));
    }
    // Silence is finite as well, so the loop above would pass on an engine that plays nothing.
    EXPECT_GT(peak, 1e-3f) << rate;
  }
}

TEST(PianoEngine, RepeatedResumeResetsPedalAndResizesAgain) {
  auto engine = readyEngine();
  send(*engine, {midi(0xB0, 64, 127), midi(0x90, 60, 100)});
  render(*engine, 256);
  // Makes sure the pedal really was down; otherwise the checks after the second resume would prove
  // nothing.
  ASSERT_EQ(engine->chain().resonanceAllpass[0].feedback, kResonanceFeedbackDown);
  engine->resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data());
  EXPECT_FALSE(engine->classicVoices().sustainPedal());
  EXPECT_FALSE(engine->classicVoices().key(60).sounding());
  for (const DelayLine& stage : engine->chain().resonanceAllpass) EXPECT_EQ(stage.feedback, kResonanceFeedbackUp);
  EXPECT_EQ(engine->chain().reverb.combs[0].length, static_cast<int>(2160 * 0.55f));
}

TEST(PianoEngine, SustainPedalSwitchesResonanceFeedbackFromItsBlock) {
  auto engine = readyEngine();
  // The switch point lies between 64 and 65: 64 counts as up, 65 as down. The rows alternate, so
  // each one after the first has to change the state left by the one before.
  const struct {
    unsigned char value;
    float feedback;
    bool down;
  } steps[] = {{127, 0.89f, true}, {64, 0.64f, false}, {65, 0.89f, true}, {0, 0.64f, false}};
  for (const auto& step : steps) {
    send(*engine, {midi(0xB3, 64, step.value)});  // any channel
    EXPECT_EQ(engine->classicVoices().sustainPedal(), step.down) << int(step.value);
    for (const DelayLine& stage : engine->chain().resonanceAllpass) EXPECT_EQ(stage.feedback, step.feedback);
  }
}

TEST(PianoEngine, AllNotesOffLiftsThePedal) {
  auto engine = readyEngine();
  send(*engine, {midi(0xB0, 64, 127), midi(0x90, 60, 100), midi(0xB0, 123, 1)});
  EXPECT_TRUE(engine->classicVoices().sustainPedal()) << "value 1 does nothing";
  // Only value 0 acts. It has to lift the pedal, release key 60 although no note-off came for it,
  // and set the resonance feedback back to its pedal-up value, all from one message.
  send(*engine, {midi(0xB0, 123, 0)});
  EXPECT_FALSE(engine->classicVoices().sustainPedal());
  EXPECT_TRUE(engine->classicVoices().key(60).released());
  EXPECT_EQ(engine->chain().resonanceAllpass[2].feedback, kResonanceFeedbackUp);
}

TEST(PianoEngine, HandedOverParametersApplyAtTheNextBlock) {
  auto engine = readyEngine();
  engine->setParameter(kPianoVolume, 1.0f);
  engine->setParameter(kReverbTone, 2.0f);                                 // clamped
  engine->setParameter(kEqBass, std::numeric_limits<float>::quiet_NaN());  // ignored
  engine->setParameter(16, 1.0f);                                          // ignored
  engine->setParameter(-1, 1.0f);                                          // ignored
  EXPECT_FLOAT_EQ(engine->values().volumeGain, 0.1f) << "not before the next block";
  // One frame is enough, since waiting values are applied as the block begins.
  render(*engine, 1);
  EXPECT_FLOAT_EQ(engine->values().volumeGain, 0.2f);
  EXPECT_FLOAT_EQ(engine->values().reverbTone, 0.05f);
  // 0.6 is the bass gain of the default 0.5 (the -4.4 dB text), so the NaN changed nothing.
  EXPECT_FLOAT_EQ(engine->values().bassGain, 0.6f);
  // The last value handed over wins; processEvents also applies them.
  engine->setParameter(kTremoloSpeed, 0.0f);
  engine->setParameter(kTremoloSpeed, 1.0f);
  send(*engine, {});
  EXPECT_FLOAT_EQ(engine->values().tremoloRate, 10.0f);
  // The oscillator advances in cycles per sample: at 10 Hz and 48 kHz a cycle takes 4800 samples.
  // Checking it shows that the new speed reached the oscillator and not just the stored values.
  EXPECT_FLOAT_EQ(engine->chain().tremolo.lfo.increment, 10.0f / 48000.0f);
}

TEST(PianoEngine, MappedControllersSetParametersAndTellTheSink) {
  auto engine = readyEngine();
  RecordingSink sink;
  engine->setControllerSink(&sink);
  // Controller 7 is mapped to the volume and 1 to the tremolo depth. 0xBF is the last MIDI
  // channel, so the mapping holds whatever the channel.
  send(*engine, {midi(0xB0, 7, 127), midi(0xBF, 1, 64), midi(0xB0, 7, 200)});
  ASSERT_EQ(sink.changes.size(), 3u);
  EXPECT_EQ(sink.changes[0].first, kPianoVolume);
  // The literal rounds to 1.0f, which is 127 / 127; the depth below is 64 / 127.
  EXPECT_FLOAT_EQ(sink.changes[0].second, 0.99999999f);
  EXPECT_EQ(sink.changes[1].first, kTremoloDepth);
  EXPECT_FLOAT_EQ(sink.changes[1].second, 0.50393701f);
  EXPECT_EQ(sink.changes[2].second, 1.0f) << "a data byte above 127 is clamped";
  EXPECT_FLOAT_EQ(engine->values().tremoloDepth, 0.50393701f);
  EXPECT_FLOAT_EQ(engine->values().volumeGain, 0.2f);
}

TEST(PianoEngine, LearnCapturesTheNextEligibleController) {
  auto engine = readyEngine();
  RecordingSink sink;
  engine->setControllerSink(&sink);
  engine->midiLearn().arm(kModelRelease);
  // Controllers 64, 0 and 121 must pass without being captured and leave the learn armed, so that
  // 20 is the one taken.
  send(*engine, {midi(0xB0, 64, 127), midi(0xB0, 0, 5), midi(0xB0, 121, 0), midi(0xB0, 20, 127)});
  EXPECT_FALSE(engine->midiLearn().learnArmed.load());
  EXPECT_EQ(engine->midiLearn().map.get(kModelRelease), 20);
  // The captured message also sets its parameter straight away: value 127 is 1.0, and the release
  // becomes 1.1 - 1.0 = 0.1.
  ASSERT_EQ(sink.changes.size(), 1u);
  EXPECT_EQ(sink.changes[0].first, kModelRelease);
  EXPECT_FLOAT_EQ(engine->values().modelRelease, 1.1f - 0.99999999f);
}

TEST(PianoEngine, OptionRequestsApplyAtTheNextBlock) {
  auto engine = readyEngine();
  send(*engine, {midi(0x90, 60, 100)});
  ASSERT_TRUE(engine->classicVoices().key(60).sounding());
  engine->requestTuning(9);
  engine->requestNoiseLevels(5, 1);
  engine->requestTremoloMode(kTremoloModeStereo);
  EXPECT_TRUE(engine->classicVoices().key(60).sounding()) << "nothing changes during a block";
  // A single frame applies all three requests together.
  render(*engine, 1);
  EXPECT_FALSE(engine->classicVoices().key(60).sounding()) << "a tuning change silences every voice";
  // Key 100 had been sounding since the resume without a strike. The tuning change silences it as
  // well and does not start it again.
  EXPECT_FALSE(engine->classicVoices().key(100).sounding());
  EXPECT_EQ(engine->noises().woodGain(), 2.0f);
  EXPECT_EQ(engine->noises().pedalFactor(), 10.0f);
  EXPECT_EQ(engine->tremoloMode(), kTremoloModeStereo);
  // Dynamics: all notes off (pedal lifted), then the new curve.
  send(*engine, {midi(0xB0, 64, 127), midi(0x90, 50, 100)});
  engine->requestDynamics(4);
  send(*engine, {});
  EXPECT_FALSE(engine->classicVoices().sustainPedal());
  EXPECT_TRUE(engine->classicVoices().key(50).released());
  EXPECT_EQ(engine->chain().resonanceAllpass[0].feedback, kResonanceFeedbackUp);
  // Pins the edge of curve 4: a velocity of 37 maps to 0, which Classic plays as a note-off, while
  // 38 still strikes.
  EXPECT_EQ(engine->noises().velocityMap()[37], 0);
  EXPECT_EQ(engine->noises().velocityMap()[38], 1);
}

TEST(PianoEngine, ReverbAndTremoloOffGiveIdenticalChannels) {
  auto engine = readyEngine(44100.0f);
  engine->applyParameterNow(kReverbLevel, 0.0f);
  engine->applyParameterNow(kTremoloOnOff, 0.0f);
  send(*engine, {midi(0x90, 40, 90), midi(0x90, 64, 127), midi(0xB0, 64, 127)});
  std::vector<float> left, right;
  render(*engine, 20000, &left, &right);
  // Exact equality is meant: with both effects off, the two channels must carry the very same
  // samples.
  for (size_t n = 0; n < left.size(); ++n) ASSERT_EQ(left[n], right[n]) << n;
}

TEST(PianoEngine, StereoTremoloMakesTheChannelsDiffer) {
  GlobalOptions options;
  // The tremolo mode is an option, not a parameter, so it goes in through resume.
  options[OptionId::TremoloMode] = kTremoloModeStereo;
  auto engine = readyEngine(48000.0f, options);
  engine->applyParameterNow(kReverbLevel, 0.0f);
  engine->applyParameterNow(kTremoloOnOff, 1.0f);
  engine->applyParameterNow(kTremoloDepth, 1.0f);
  send(*engine, {midi(0x90, 60, 110)});
  std::vector<float> left, right;
  render(*engine, 24000, &left, &right);
  double difference = 0.0;
  for (size_t n = 0; n < left.size(); ++n) difference += std::fabs(left[n] - right[n]);
  // Any difference will do. The reverb is at 0, so only the tremolo can set the channels apart.
  EXPECT_GT(difference, 0.0);
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

// Renders an idle engine in 0.1 s blocks until its silence gate closes (at most 12 s).
bool renderUntilGateCloses(PianoEngine& engine) {
  std::vector<float> left;
  // 120 blocks of 4800 frames make 12 s at 48 kHz only; another rate would change the time limit.
  // The gate is read after each block, so its closing is noticed up to one block late.
  for (int block = 0; block < 120; ++block) {
    render(engine, 4800, &left);
    if (engine.silenceGateClosed()) return true;
  }
  return false;
}

TEST(SilenceGate, ClosesOnAnIdleEngineAndWritesExactZeros) {
  auto engine = readyEngine();
  send(*engine, {midi(0x90, 60, 100), midi(0x80, 60, 0)});
  ASSERT_TRUE(renderUntilGateCloses(*engine));
  std::vector<float> left, right;
  render(*engine, 4800, &left, &right);
  EXPECT_TRUE(engine->silenceGateClosed());
  // Compared with 0 itself, not with a small threshold: a very faint tail is not enough once the
  // gate is closed.
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float x) { return x == 0.0f; }));
}

TEST(SilenceGate, StaysOpenWhileKeysRingOrWhenSwitchedOff) {
  auto held = readyEngine();
  send(*held, {midi(0x90, 40, 127)});  // a held low key rings far longer than the test
  EXPECT_FALSE(renderUntilGateCloses(*held));
  auto off = readyEngine();
  // This engine is given no notes, so nothing but the switch can be what keeps the gate open for
  // the full 12 s.
  off->enableSilenceGate(false);
  EXPECT_FALSE(renderUntilGateCloses(*off));
}

TEST(SilenceGate, EveryEventParameterOptionOrResumeWakesTheEngine) {
  // The actions are plain function pointers, so the lambdas in the table cannot capture and get
  // the engine as their argument.
  struct Wake {
    const char* name;
    void (*act)(PianoEngine&);
  };
  // Quiet wakes first, so the gate closes again soon after each; the sounding ones last.
  const Wake wakes[] = {
      {"unmapped controller", [](PianoEngine& e) { send(e, {midi(0xB0, 20, 5)}); }},
      {"note off of a silent key", [](PianoEngine& e) { send(e, {midi(0x80, 64, 0)}); }},
      {"parameter", [](PianoEngine& e) { e.setParameter(kReverbDecay, 0.7f); }},
      {"option", [](PianoEngine& e) { e.requestNoiseLevels(4, 4); }},
      {"resume", [](PianoEngine& e) { e.resume(48000.0f, GlobalOptions{}, kDefaultParameterValues.data()); }},
      {"sustain pedal", [](PianoEngine& e) { send(e, {midi(0xB0, 64, 127)}); }},
      {"note on", [](PianoEngine& e) { send(e, {midi(0x90, 64, 100)}); }},
  };
  auto engine = readyEngine();
  for (const Wake& wake : wakes) {
    SCOPED_TRACE(wake.name);
    // Each wake has to start from a closed gate. This also shows that the wake before it let the
    // gate close again, including the pedal, which is still down when the note-on row begins.
    ASSERT_TRUE(renderUntilGateCloses(*engine));
    wake.act(*engine);
    // Long enough to apply a waiting parameter or option, and far too short for the gate to close
    // again before the check.
    render(*engine, 16);
    EXPECT_FALSE(engine->silenceGateClosed());
  }
}

}  // namespace
}  // namespace kv30
