#include "engine/refined_voices.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace kv30 {
namespace {

constexpr double kLn1000 = 6.9077552789821371;  // 60 dB as a natural log of amplitude
constexpr int kLowestTripleKey = 48;            // two strings below, three from here up
// Output per unit of hammer force on all strings: the pickup hears the strings, not the hammer.
constexpr float kPickupShare = 0.43f;
// Two-stage decay (Weinreich, "Coupled piano strings", JASA 62(6), 1977): the motion that
// drives the bridge hard dies fast (the prompt sound), what is left rings on (the after-sound).
// The first string of a unison stands for that strongly coupled motion: its loss is this many
// times the after-sound's at every partial, so each partial keeps the damping law's shape. The
// others carry the after-sound, mistuned from each other so that their partials beat; the bridge
// couples all of them weakly (each string gives back kCouplingShare of the after-sound's loss
// per pass).
constexpr double kPromptT60 = 1.35;
constexpr double kSlowestPrompt = 2.0;
constexpr double kFastestPrompt = 30.0;
constexpr double kCouplingShare = 0.1;
// Mean output level below which a key with no hammer sound has ended (about -134 dB).
constexpr float kSilentLevel = 2e-7f;
constexpr double kLevelHalvingSeconds = 0.05;
constexpr float kHammerRestLevel = 1e-10f;
// The bass hammer's clang: its noise at this level times hammerClang, falling with this time
// constant.
constexpr double kClangNoiseLevel = 0.4;
constexpr double kClangSeconds = 0.004;
constexpr double kDamperLandingSeconds = 0.004;
// Sympathetic strings: the struck strings' sum times this (at Model Resonances 1) drives every
// listed key's driven string; an open string stays listed while a struck key it meets is heard
// above kFeedLevel, and counts as open once the sustain pedal lifts the dampers this far.
constexpr double kBridgeShare = 0.021;
constexpr float kFeedLevel = 1e-5f;
constexpr float kSympatheticLift = 0.5f;
constexpr float kUndampedDrive = 0.001f;
// Brilliance at 1: the hammer's cutoff this many times higher and this much more of its slope;
// the power that adds is taken back.
constexpr double kBrillianceCutoff = 0.5;
constexpr double kBrillianceTilt = 2.7;
// Damper felt: partial 1's T60 with the damper on, at Model Release 0.6 (scaled by 0.6 / it).
constexpr double kDamperT60AtDefault = 0.17;
// Loudness grows as velocity^kVelocityExponent (the hammer's filter adds the rest).
constexpr double kVelocityExponent = 1.0;
// Sustain controller values: at or below the first the dampers rest on the strings, at or above
// the second they are clear; in between the half pedal.
constexpr int kDamperTouchValue = 16;
constexpr int kDamperClearValue = 104;
constexpr int kPedalDownValue = 64;

// The strings' designs of keys designed before in this process, by key, tuning frequency, Model
// Decay and rate: engines set up alike (several instances, a host reloading a project, renders
// of one file) fit each key's dispersion once. Only engines being set up use it.
class KeyDesignStore {
 public:
  bool find(int key, double f1, float decay, float sampleRate, StringDesign* designs) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
      if (e.key == key && e.f1 == f1 && e.decay == decay && e.sampleRate == sampleRate) {
        std::copy(e.designs, e.designs + kMaxUnisonStrings, designs);
        return true;
      }
    return false;
  }
  void keep(int key, double f1, float decay, float sampleRate, const StringDesign* designs) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Entry e{key, f1, decay, sampleRate, {}};
    std::copy(designs, designs + kMaxUnisonStrings, e.designs);
    if (entries_.size() < kCapacity)
      entries_.push_back(e);
    else
      entries_[oldest_++ % kCapacity] = e;
  }

 private:
  struct Entry {
    int key;
    double f1;
    float decay;
    float sampleRate;
    StringDesign designs[kMaxUnisonStrings];
  };
  static constexpr std::size_t kCapacity = 8 * (kHighestKey - kLowestKey + 1);  // eight keyboards
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t oldest_ = 0;
};

KeyDesignStore& keyDesignStore() {
  static KeyDesignStore store;
  return store;
}

struct InharmonicityAnchor {
  int key;
  double value;
};
// B per key, interpolated in log between these keys: short bass strings are stiff, the minimum
// falls around key 52, the treble climbs steeply.
constexpr InharmonicityAnchor kInharmonicity[] = {
    {28, 6.0e-4}, {40, 3.0e-4}, {52, 2.2e-4}, {60, 3.5e-4}, {69, 7.0e-4}, {76, 1.4e-3}, {88, 3.5e-3}, {100, 1.0e-2},
};

double inharmonicityOf(int key) {
  const int last = static_cast<int>(std::size(kInharmonicity)) - 1;
  if (key <= kInharmonicity[0].key) return kInharmonicity[0].value;
  for (int i = 0; i < last; ++i) {
    const InharmonicityAnchor& a = kInharmonicity[i];
    const InharmonicityAnchor& b = kInharmonicity[i + 1];
    if (key <= b.key) {
      const double t = static_cast<double>(key - a.key) / (b.key - a.key);
      return std::exp(std::log(a.value) + t * (std::log(b.value) - std::log(a.value)));
    }
  }
  return kInharmonicity[last].value;
}

// Partial 1's T60 of the prompt sound: about kPromptT60 seconds, but between kFastestPrompt and
// kSlowestPrompt times faster than the after-sound.
double promptT60(double afterSoundT60) {
  double factor = afterSoundT60 / kPromptT60;
  if (factor < kSlowestPrompt) factor = kSlowestPrompt;
  if (factor > kFastestPrompt) factor = kFastestPrompt;
  return afterSoundT60 / factor;
}

// One unison layout: each string's detune in cents, its share of the hammer's blow and of the
// pickup (the same share both ways), and its inharmonicity relative to the key's (strings of one
// key are never quite alike, so their upper partials part further than n times the detune).
struct UnisonLayout {
  int strings;
  double detuneCents[kMaxUnisonStrings];
  float share[kMaxUnisonStrings];
  double stiffness[kMaxUnisonStrings];
};
// Bass pairs: the prompt string a little flat, the after-sound a little sharp, the table
// between. Triples: the prompt string on the table, the after-sound's two strings either side,
// heard about 5 dB apart (the louder nearer the table, so partial 1 as heard stays on it), so
// each partial of the after-sound swings as the two beat.
constexpr UnisonLayout kPair = {2, {-0.5, 0.5, 0.0}, {1.0f, 0.6f, 0.0f}, {1.0, 1.0, 1.0}};
constexpr UnisonLayout kTriple = {3, {0.0, 0.3, -1.5}, {1.0f, 0.42f, 0.31f}, {1.0, 1.02, 0.98}};

// The third string's share, full up to kLoudBeatKey, falling to kQuietThirdShare at kQuietBeatKey.
constexpr int kLoudBeatKey = 80;
constexpr int kQuietBeatKey = 88;
constexpr float kQuietThirdShare = 0.1f;

struct DecayAnchor {
  int key;
  double factor;     // after-sound T60 of partial 1 over the key model's
  double upperLoss;  // share of the damping law's frequency-dependent loss
};
// The after-sound, linear between these keys: partial 1's T60 over the key model's designed T60
// (the one Classic's strings decay at), so the middle rings on for 10..20 s as a grand's does,
// the bass is shorter than the key model's and the top octave longer; and the share of the
// damping law's b3 its strings keep, so its upper partials ring on beside partial 1.
constexpr DecayAnchor kAfterSound[] = {
    {28, 0.55, 0.3}, {44, 0.75, 0.3}, {52, 1.9, 0.07}, {60, 2.6, 0.07}, {69, 3.0, 0.07},
    {76, 3.5, 0.07}, {88, 1.4, 0.4},  {96, 1.4, 0.53}, {100, 2.0, 0.6},
};

DecayAnchor afterSoundAt(int key) {
  const int last = static_cast<int>(std::size(kAfterSound)) - 1;
  if (key <= kAfterSound[0].key) return kAfterSound[0];
  for (int i = 0; i < last; ++i) {
    const DecayAnchor& a = kAfterSound[i];
    const DecayAnchor& b = kAfterSound[i + 1];
    if (key <= b.key) {
      const double t = static_cast<double>(key - a.key) / (b.key - a.key);
      return {key, a.factor + t * (b.factor - a.factor), a.upperLoss + t * (b.upperLoss - a.upperLoss)};
    }
  }
  return kAfterSound[last];
}

}  // namespace

RefinedKeyDesign refinedKeyDesign(int key) {
  RefinedKeyDesign d;
  d.inharmonicity = inharmonicityOf(key);
  const UnisonLayout& layout = key < kLowestTripleKey ? kPair : kTriple;
  d.strings = layout.strings;
  for (int s = 0; s < layout.strings; ++s) {
    d.detuneCents[s] = layout.detuneCents[s];
    d.inputGain[s] = layout.share[s];
    d.pickupGain[s] = layout.share[s];
    d.stiffness[s] = layout.stiffness[s];
  }
  // The top's upper partials lie closer than their strings' dispersion fits can hold them apart
  // alike at every rate, and die before they could beat: towards kQuietBeatKey the third string
  // is heard less and the strings' stiffness becomes one.
  if (layout.strings == 3 && key > kLoudBeatKey) {
    const double t =
        key >= kQuietBeatKey ? 1.0 : static_cast<double>(key - kLoudBeatKey) / (kQuietBeatKey - kLoudBeatKey);
    const float share = layout.share[2] + static_cast<float>(t) * (kQuietThirdShare - layout.share[2]);
    d.inputGain[2] = d.pickupGain[2] = share;
    for (int s = 0; s < layout.strings; ++s) d.stiffness[s] = layout.stiffness[s] + t * (1.0 - layout.stiffness[s]);
  }
  return d;
}

double designedFirstPartialT60(int key, double fundamentalHz, float modelDecay) {
  const KeyModel& model = keyModelTable[key];
  const double w = 6.283185307179586 * fundamentalHz / 48000.0;
  const double a = model.damping;
  const double lowpass = (1.0 - a) / std::sqrt(1.0 - 2.0 * a * std::cos(w) + a * a);
  const double perPeriod = static_cast<double>(model.decayFactor) * modelDecay * lowpass;
  return kLn1000 / (fundamentalHz * -std::log(perPeriod));
}

bool RefinedVoices::prepare(float sampleRate) {
  sampleRate_ = sampleRate;
  // Each key's strings hold its longest period over every tuning type and detune, plus room for
  // a key tuning down to kKeyTuningRoom below the lowest of them.
  int offsets[kKeyCount] = {};
  int total = 0;
  int cells[kKeyCount] = {};
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    const double lowest = lowestStringFrequency(k);
    cells[k] = static_cast<int>(std::ceil(1.01 * kKeyTuningRoom * sampleRate / lowest)) + 4;
    offsets[k] = total;
    total += kUnisonLanes * cells[k];
  }
  int longest = 0;
  for (int k = kLowestKey; k <= kHighestKey; ++k) longest = cells[k] > longest ? cells[k] : longest;
  unsigned history = 1;
  while (history < static_cast<unsigned>(longest + kRunSamples)) history *= 2;
  std::unique_ptr<float[]> fresh(new (std::nothrow) float[static_cast<size_t>(total)]());
  std::unique_ptr<float[]> sends(new (std::nothrow) float[2 * static_cast<size_t>(history)]());
  std::unique_ptr<StagedKeyboard> stage(new (std::nothrow) StagedKeyboard);
  if (!fresh || !sends || !stage) return false;
  cells_ = std::move(fresh);
  sendHistory_ = std::move(sends);
  {
    const std::lock_guard<std::mutex> staging(stageMutex_);
    stage_ = std::move(stage);
    stageRate_ = sampleRate;
    stageState_.store(kStageEmpty, std::memory_order_relaxed);
    stageDecay_.store(modelDecay, std::memory_order_relaxed);
  }
  historyMask_ = history - 1;
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    UnisonGroup& g = keys_[k].strings;
    g.cells = cells[k];
    g.buffer = cells_.get() + offsets[k];
    g.damperGlide = static_cast<float>(1.0 - std::exp(-1.0 / (kDamperLandingSeconds * sampleRate)));
    keys_[k].exciter = ExcitationPlayer(sampleRate, 440.0f);
  }
  levelRelease_ = static_cast<float>(std::pow(0.5, kLevelCheckSamples / (kLevelHalvingSeconds * sampleRate)));
  return true;
}

namespace {

// How a key's unison is laid out for partial 1 at f1 and a Model Decay.
struct UnisonPlan {
  RefinedKeyDesign key;
  double t60 = 0.0;            // partial 1 of the after-sound as heard
  double afterSoundT60 = 0.0;  // partial 1 of each after-sound string alone, before the bridge
  double coupling = 0.0;
  double upperLoss = 1.0;  // of the after-sound strings: their share of the law's b3
};

UnisonPlan unisonPlan(int key, double f1, float modelDecay) {
  UnisonPlan p;
  p.key = refinedKeyDesign(key);
  // Model Decay scales it as it scales Classic's strings.
  const DecayAnchor afterSound = afterSoundAt(key);
  p.t60 = afterSound.factor * designedFirstPartialT60(key, f1, modelDecay);
  p.upperLoss = afterSound.upperLoss;
  // The bridge drains every string by the coupling times the sum of all. The after-sound's
  // strings are mistuned, so they do not share partial 1: what each gives the others beats
  // against them and averages out, and what is left is the drain of its own wave. Its own loss
  // is lowered by that much at partial 1, so the after-sound decays at t60.
  const double perPass = std::exp(-kLn1000 / (p.t60 * f1));
  const double inPhase = std::pow(perPass, kCouplingShare);
  p.coupling = (1.0 - inPhase) / p.key.strings;
  const double ownDrain = 1.0 - p.coupling;
  p.afterSoundT60 = p.t60 * std::log(perPass) / (std::log(perPass) - std::log(ownDrain));
  return p;
}

// String s of the unison; the strings of a key share their kind of dispersion cascade (they run
// side by side), so every string after the first is given the first's design.
StringTarget stringTarget(const UnisonPlan& p, int s, double f1, float sampleRate, const StringDesign* first) {
  StringTarget t;
  t.inharmonicity = p.key.inharmonicity * p.key.stiffness[s];
  t.fundamentalHz = f1 * std::exp2(p.key.detuneCents[s] / 1200.0) / std::sqrt(1.0 + t.inharmonicity);
  t.firstPartialT60 = s == 0 ? p.t60 : p.afterSoundT60;
  t.lossScale = s == 0 ? p.t60 / promptT60(p.t60) : 1.0;
  if (s > 0) t.dampingB3 = kDampingB3 * p.upperLoss;
  t.sampleRate = sampleRate;
  if (s > 0) t.sharedDispersion = first;
  return t;
}

// Every string of a key designed afresh: a pure function of its arguments, so designs made on
// any thread, or kept from an earlier engine, play the same bits.
void designUnison(int key, double f1, float modelDecay, float sampleRate, StringDesign* designs) {
  const UnisonPlan p = unisonPlan(key, f1, modelDecay);
  for (int s = 0; s < p.key.strings; ++s) designs[s] = designString(stringTarget(p, s, f1, sampleRate, &designs[0]));
}

// The same, through the process-wide store (never on the audio thread: it locks and allocates).
void designUnisonOnce(int key, double f1, float modelDecay, float sampleRate, StringDesign* designs) {
  if (keyDesignStore().find(key, f1, modelDecay, sampleRate, designs)) return;
  designUnison(key, f1, modelDecay, sampleRate, designs);
  keyDesignStore().keep(key, f1, modelDecay, sampleRate, designs);
}

}  // namespace

void RefinedVoices::designKey(int key, KeyDesigns designs, const StringDesign* given) {
  Key& k = keys_[key];
  const double f1 = tuning_.frequency[key];
  const UnisonPlan p = unisonPlan(key, f1, modelDecay);
  k.strings.strings = p.key.strings;
  if (designs == KeyDesigns::lossOnly) {
    for (int s = 0; s < p.key.strings; ++s)
      redesignLoss(stringTarget(p, s, f1, sampleRate_, &k.strings.design[0]), k.strings.design[s]);
  } else if (designs == KeyDesigns::given) {
    std::copy(given, given + kMaxUnisonStrings, k.strings.design);
  } else {
    designUnison(key, f1, modelDecay, sampleRate_, k.strings.design);
  }
  float inputSum = 0.0f;
  for (int s = 0; s < p.key.strings; ++s) {
    k.strings.inputGain[s] = p.key.inputGain[s];
    k.strings.pickupGain[s] = p.key.pickupGain[s];
    inputSum += p.key.inputGain[s] * p.key.pickupGain[s];
  }
  // The in-phase share loses (1 - strings * coupling) per pass on top of its strings' loss.
  k.strings.coupling = static_cast<float>(p.coupling);
  // The bridge drives an after-sound string, which rings on once the drive has gone.
  k.strings.drivenString = p.key.strings > 1 ? 1 : 0;
  // The short, stiff strings without dampers take in little of it: they ring faintly beside the
  // keys below them.
  k.strings.drivenGain = key > kHighestDampedKey ? kUndampedDrive : 1.0f;
  k.strings.outputGain = kPickupShare / inputSum;
  k.strings.applyDesigns();
  k.designedDecay = modelDecay;
}

void RefinedVoices::buildTuning(int tuningType, DesignThread thread, const KeyTuning* keys) {
  if (!cells_) return;
  tuningType_ = validTuningType(tuningType);
  computeTuningTable(tuning_, tuningType_, sampleRate_, keys);
  // A keyboard designed ahead for this tuning, decay and rate is taken as it stands.
  int ready = kStageReady;
  const bool taken = thread == DesignThread::audio &&
                     stageState_.compare_exchange_strong(ready, kStageTaking, std::memory_order_acquire);
  lastTuningWasStaged_ =
      taken && std::equal(std::begin(tuning_.frequency), std::end(tuning_.frequency), std::begin(stage_->frequency)) &&
      stage_->modelDecay == modelDecay && stage_->sampleRate == sampleRate_;
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    if (lastTuningWasStaged_) {
      designKey(k, KeyDesigns::given, stage_->designs[k]);
    } else if (thread == DesignThread::setUp) {
      StringDesign designs[kMaxUnisonStrings];
      designUnisonOnce(k, tuning_.frequency[k], modelDecay, sampleRate_, designs);
      designKey(k, KeyDesigns::given, designs);
    } else {
      designKey(k, KeyDesigns::fresh);
    }
    keys_[k].exciter = ExcitationPlayer(sampleRate_, tuning_.referenceA - 4.0f);
  }
  if (taken) stageState_.store(kStageEmpty, std::memory_order_release);
  silenceAll();
}

void RefinedVoices::stageTuning(int tuningType, const KeyTuning* keys) {
  const std::lock_guard<std::mutex> staging(stageMutex_);
  if (!stage_) return;  // not prepared yet: set-up designs the tuning itself
  int state = stageState_.load(std::memory_order_acquire);
  for (;;) {
    if (state == kStageTaking) {  // the audio thread is copying the last keyboard: a moment
      std::this_thread::yield();
      state = stageState_.load(std::memory_order_acquire);
    } else if (stageState_.compare_exchange_weak(state, kStageWriting, std::memory_order_acquire)) {
      break;
    }
  }
  TuningTable table;
  const int type = validTuningType(tuningType);
  computeTuningTable(table, type, stageRate_, keys);
  const float decay = stageDecay_.load(std::memory_order_relaxed);
  for (int k = kLowestKey; k <= kHighestKey; ++k)
    designUnisonOnce(k, table.frequency[k], decay, stageRate_, stage_->designs[k]);
  std::copy(std::begin(table.frequency), std::end(table.frequency), std::begin(stage_->frequency));
  stage_->modelDecay = decay;
  stage_->sampleRate = stageRate_;
  stageState_.store(kStageReady, std::memory_order_release);
}

void RefinedVoices::reset() {
  sustain_ = 0.0f;
  sostenutoDown_ = false;
  softShift_ = 1.0f;
  softGain_ = 1.0f;
  phase_ = 0;
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    keys_[k].held = false;
    keys_[k].sostenuto = false;
    keys_[k].hammer = HammerFilter{};
    keys_[k].clang = 0.0f;
    keys_[k].clangNoise = 1u;  // a reset keyboard plays as a fresh one
    if (cells_) keys_[k].exciter = ExcitationPlayer(sampleRate_, tuning_.referenceA - 4.0f);
  }
  silenceAll();
}

void RefinedVoices::silenceAll() {
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    Key& key = keys_[k];
    key.end();
    key.level = 0.0f;
    if (cells_) key.strings.clear();
    key.exciter.zone = -1;
    updateDamper(k);
    key.strings.damper = key.strings.damperTarget;
  }
  rebuildList();
}

void RefinedVoices::rebuildList() {
  listed_ = 0;
  longListed_ = 0;
  shortListed_ = 0;
  shortRunLimit_ = kRunSamples;
  for (int k = kHighestKey; k >= kLowestKey; --k) {
    if (!keys_[k].sounding()) continue;
    list_[listed_++] = k;
    const int loop = keys_[k].strings.drivenStringDelay();
    if (loop >= kRunSamples) {
      longLoops_[longListed_++] = k;
    } else {
      shortLoops_[shortListed_++] = k;
      if (loop < shortRunLimit_) shortRunLimit_ = loop;
    }
  }
}

void RefinedVoices::updateDamper(int key) {
  Key& k = keys_[key];
  if (k.held || k.sostenuto || key > kHighestDampedKey) {
    k.strings.damperTarget = 1.0f;
    return;
  }
  const double release = modelRelease > 0.05f ? modelRelease : 0.05;
  const double t60 = kDamperT60AtDefault * 0.6 / release;
  const double lift = 1.0 - sustain_;
  // Per pass at partial 1; the half-pedal felt grazes the strings, so its loss grows with the
  // square of how far the dampers are from clear.
  const double perPass = std::exp(-kLn1000 / (t60 * tuning_.frequency[key]) * lift * lift);
  k.strings.damperTarget = static_cast<float>(perPass);
}

bool RefinedVoices::noteOn(int key, int velocity) {
  if (key < kLowestKey || key > kHighestKey || !cells_ || tuning_.silent[key]) return false;
  Key& k = keys_[key];
  const bool listed = k.sounding();
  if (!listed && k.designedDecay != modelDecay) designKey(key, KeyDesigns::lossOnly);
  k.held = true;
  updateDamper(key);
  const double f1 = tuning_.frequency[key];
  // Brilliance hardens the felt: a higher cutoff and more of the slope, the level kept.
  const double top = std::fmin(18000.0, 0.45 * sampleRate_);
  const double cutoff = hammerCutoffHz(f1, velocity, sampleRate_, softShift_);
  const double tilt = hammerTilt(velocity, softShift_, f1);
  double brilliantLevel = 1.0;
  if (brilliance_ > 0.0f) {
    const double harder = std::fmin(top, cutoff * (1.0 + kBrillianceCutoff * brilliance_));
    const double steeper = tilt + kBrillianceTilt * brilliance_;
    brilliantLevel =
        std::sqrt(hammerPower(cutoff, tilt, f1, sampleRate_) / hammerPower(harder, steeper, f1, sampleRate_));
    k.hammer.set(harder, steeper, f1, sampleRate_);
  } else {
    k.hammer.set(cutoff, tilt, f1, sampleRate_);
  }
  const double v = velocity > 127 ? 1.0 : velocity / 127.0;
  k.hammerGain = static_cast<float>(std::pow(v, kVelocityExponent - 1.0) * softGain_ * brilliantLevel *
                                    std::exp2(refinedKeyTrimDb(key, velocity) / 6.0205999));
  if (!listed) k.unsentReads = k.strings.drivenStringDelay();
  k.exciter.start(key, velocity);
  k.strike();
  k.clang = static_cast<float>(kClangNoiseLevel * hammerClang(velocity, softShift_, f1)) * k.hammerGain;
  k.clangDecay = static_cast<float>(std::exp(-1.0 / (kClangSeconds * sampleRate_)));
  // The recorded excitation is played as it is: the hammer filter gives its tone.
  k.exciter.velocityLowpass.setup(1.0f, 0.0f);
  if (!listed) rebuildList();
  listSympatheticStrings(key);
  return true;
}

// Keys whose partials a struck key's meet most closely (partial 1 or 2 of one on partial 2, 3 or 4
// of the other: octaves, twelfths, double octaves), in semitones from the struck key. Fifths,
// fourths and thirds sang too, but cost a tenth more in pedalled pieces for little more sound.
constexpr int kSympatheticIntervals[] = {-24, -19, -12, 12, 19, 24};

bool RefinedVoices::damperClear(int key) const {
  const Key& k = keys_[key];
  return k.held || k.sostenuto || key > kHighestDampedKey || sustain_ >= kSympatheticLift;
}

// A struck key still sounding above kFeedLevel meets the key's partials.
bool RefinedVoices::fedBySources(int key) const {
  if (bridgeGain_ == 0.0f || !damperClear(key)) return false;
  for (const int interval : kSympatheticIntervals) {
    const int s = key - interval;
    if (s < kLowestKey || s > kHighestKey) continue;
    const Key& k = keys_[s];
    if (k.source() && (k.struck() || k.level > kFeedLevel)) return true;
  }
  return false;
}

// Lists a silent key as a sympathetic string: it renders from here on and takes in the bridge.
void RefinedVoices::listKey(int key) {
  Key& k = keys_[key];
  if (k.sounding() || !cells_) return;
  if (k.designedDecay != modelDecay) designKey(key, KeyDesigns::lossOnly);
  k.unsentReads = k.strings.drivenStringDelay();
  k.sing();
  k.level = 0.0f;
}

// Every open string whose partials a sounding struck key meets joins the list; the strings
// whose dampers are down stay out (they would only be damped).
void RefinedVoices::listSympatheticStrings(int sourceKey) {
  if (bridgeGain_ == 0.0f) return;
  bool listed = false;
  for (const int interval : kSympatheticIntervals) {
    const int r = sourceKey + interval;
    if (r < kLowestKey || r > kHighestKey || keys_[r].sounding() || !damperClear(r)) continue;
    listKey(r);
    listed = true;
  }
  if (listed) rebuildList();
}

void RefinedVoices::pressSilently(int key) {
  if (key < kLowestKey || key > kHighestKey || !cells_) return;
  keys_[key].held = true;
  updateDamper(key);
  if (!keys_[key].sounding() && fedBySources(key)) {
    listKey(key);
    rebuildList();
  }
}

void RefinedVoices::parameterApplied(CheckedParameter change, const EngineValues& values) {
  setModelDecay(values.modelDecay);
  modelRelease = values.modelRelease;
  if (change.index == kEqBrilliance) setBrilliance(change.value);
  if (change.index == kModelResonances) setSympathy(change.value);
}

void RefinedVoices::setBrilliance(float share) { brilliance_ = share < 0.0f ? 0.0f : share > 1.0f ? 1.0f : share; }

void RefinedVoices::setSympathy(float share) {
  const float s = share < 0.0f ? 0.0f : share > 1.0f ? 1.0f : share;
  bridgeGain_ = static_cast<float>(kBridgeShare) * s;
}

void RefinedVoices::noteOff(int key) {
  if (key < kLowestKey || key > kHighestKey) return;
  keys_[key].held = false;
  updateDamper(key);
}

void RefinedVoices::setSustain(int value) {
  const int v = value < kDamperTouchValue ? kDamperTouchValue : value > kDamperClearValue ? kDamperClearValue : value;
  sustain_ = static_cast<float>(v - kDamperTouchValue) / static_cast<float>(kDamperClearValue - kDamperTouchValue);
  for (int k = kLowestKey; k <= kHighestKey; ++k) updateDamper(k);
  if (sustain_ < kSympatheticLift) return;
  for (int k = kLowestKey; k <= kHighestKey; ++k)
    if (keys_[k].source()) listSympatheticStrings(k);
}

void RefinedVoices::setSostenuto(int value) {
  const bool down = value >= kPedalDownValue;
  if (down == sostenutoDown_) return;
  sostenutoDown_ = down;
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    keys_[k].sostenuto = down && keys_[k].held;
    updateDamper(k);
  }
}

void RefinedVoices::setSoft(int value) {
  const float s = static_cast<float>(value < 0 ? 0 : value > 127 ? 127 : value) / 127.0f;
  softShift_ = 1.0f - 0.45f * s;  // darker: about half the cutoff's rise
  softGain_ = 1.0f - 0.3f * s;    // quieter: about 3 dB
}

void RefinedVoices::allNotesOff() {
  sustain_ = 0.0f;
  sostenutoDown_ = false;
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    keys_[k].held = false;
    keys_[k].sostenuto = false;
    updateDamper(k);
  }
}

bool RefinedVoices::applyMidiAction(const MidiAction& action) {
  constexpr int kSostenutoController = 66;
  constexpr int kSoftPedalController = 67;
  switch (action.kind) {
    case MidiAction::Kind::kNoteOn: return noteOn(action.key, action.velocity);
    case MidiAction::Kind::kNoteOff: noteOff(action.key); return false;
    case MidiAction::Kind::kSilentPress: pressSilently(action.key); return false;
    case MidiAction::Kind::kSustainPedal: setSustain(action.value); return false;
    case MidiAction::Kind::kAllNotesOff: allNotesOff(); return false;
    case MidiAction::Kind::kController:
      if (action.controller == kSostenutoController) setSostenuto(action.value);
      if (action.controller == kSoftPedalController) setSoft(action.value);
      return false;
    case MidiAction::Kind::kIgnored: return false;
  }
  return false;
}

// The hammer's force on a struck key's strings for `count` samples (nullptr once it is done).
const float* RefinedVoices::hammerRun(Key& k, float* force, int count) {
  if (!k.struck()) return nullptr;
  for (int i = 0; i < count; ++i) force[i] = 0.0f;
  for (int i = 0; i < count; ++i) {
    force[i] = k.hammer.step(k.exciter.render() * k.hammerGain);
    if (k.clang != 0.0f) {
      k.clangNoise = k.clangNoise * 1664525u + 1013904223u;
      const float white = static_cast<float>(static_cast<int>(k.clangNoise)) * (1.0f / 2147483648.0f);
      force[i] += k.clang * white;
      k.clang = k.clang < kHammerRestLevel ? 0.0f : k.clang * k.clangDecay;
    }
    // Once the excitation has ended and the hammer filter has let go, skip both.
    if (!k.exciter.playing() && k.clang == 0.0f &&
        std::fabs(k.hammer.state1) + std::fabs(k.hammer.state2) < kHammerRestLevel) {
      k.hammerDone();
      k.hammer = HammerFilter{};
      break;
    }
  }
  return force;
}

// The strings of `keys` for `count` samples from `clock` into mix (overwritten), their lanes
// summed in list order, and the struck keys' share of it into sourceMix. The driven string of
// each open string hears the sends its cells took in a loop ago.
void RefinedVoices::renderKeys(const int* keys, int listed, float* mix, float* sourceMix, int count, unsigned clock) {
  UnisonLanes sourceLanes[kRunSamples];
  UnisonLanes openLanes[kRunSamples];
  for (int i = 0; i < count; ++i) sourceLanes[i] = openLanes[i] = UnisonLanes{0.0f, 0.0f, 0.0f, 0.0f};
  // Keys run two at a time where they can: a key waits for the next one of its kind (struck
  // strings, or open strings hearing the sends from the start of the run) and both run side by
  // side when their cascades and strikes match. Each mix still takes its keys in list order.
  struct Waiting {
    Key* key = nullptr;
    const float* force = nullptr;
    const float* arriving = nullptr;
    float forces[kRunSamples];
  };
  Waiting waitingSource, waitingOpen;
  const auto flush = [&](Waiting& waiting, UnisonLanes* lanes) {
    if (waiting.key != nullptr) waiting.key->strings.render(waiting.force, waiting.arriving, lanes, count);
    waiting.key = nullptr;
  };
  // Runs k (its force and sends given) with the waiting key, or alone after it, or makes it wait.
  const auto pairOrWait = [&](Waiting& waiting, UnisonLanes* lanes, Key& k, const float* arriving) {
    if (waiting.key != nullptr && waiting.key->strings.pairsWith(k.strings) &&
        (waiting.force != nullptr) == k.struck()) {
      float forces[kRunSamples];
      const float* force = k.struck() ? hammerRun(k, forces, count) : nullptr;
      UnisonGroup::renderPair(waiting.key->strings, k.strings, waiting.force, force, waiting.arriving, arriving, lanes,
                              count);
      waiting.key = nullptr;
      return;
    }
    flush(waiting, lanes);
    waiting.key = &k;
    waiting.force = k.struck() ? hammerRun(k, waiting.forces, count) : nullptr;
    waiting.arriving = arriving;
  };
  float forces[kRunSamples];
  for (int n = 0; n < listed; ++n) {
    Key& k = keys_[keys[n]];
    if (k.source()) {
      // The struck strings give to the bridge; what they take back is their coupling's.
      pairOrWait(waitingSource, sourceLanes, k, nullptr);
      continue;
    }
    UnisonLanes* const lanes = openLanes;
    if (k.unsentReads == 0) {
      pairOrWait(waitingOpen, lanes, k, sendsFrom(clock - static_cast<unsigned>(k.strings.drivenStringDelay())));
      continue;
    }
    flush(waitingOpen, lanes);
    const float* force = k.struck() ? hammerRun(k, forces, count) : nullptr;
    const int unsent = k.unsentReads < count ? k.unsentReads : count;
    if (unsent > 0) {
      k.strings.render(force, nullptr, lanes, unsent);
      k.unsentReads -= unsent;
    }
    if (unsent < count) {
      const unsigned sent = clock + static_cast<unsigned>(unsent - k.strings.drivenStringDelay());
      k.strings.render(force != nullptr ? force + unsent : nullptr, sendsFrom(sent), lanes + unsent, count - unsent);
    }
  }
  flush(waitingSource, sourceLanes);
  flush(waitingOpen, openLanes);
  for (int i = 0; i < count; ++i) {
    sourceMix[i] = (sourceLanes[i][0] + sourceLanes[i][1]) + (sourceLanes[i][2] + sourceLanes[i][3]);
    mix[i] = sourceMix[i] + ((openLanes[i][0] + openLanes[i][1]) + (openLanes[i][2] + openLanes[i][3]));
  }
}

void RefinedVoices::recordSends(const float* sends, int count, unsigned clock) {
  float* const history = sendHistory_.get();
  for (int i = 0; i < count; ++i) {
    const unsigned at = (clock + static_cast<unsigned>(i)) & historyMask_;
    history[at] = sends[i];
    history[at + historyMask_ + 1] = sends[i];
  }
}

// A key leaving the list stops reading the history: the sends its unread cells took in go into
// them (the loop's last cells, written since the key started).
void RefinedVoices::keepSends(Key& k) {
  const int delay = k.strings.drivenStringDelay();
  const int written = delay - k.unsentReads;
  if (written > 0) k.strings.addBridge(sendsFrom(clock_ - static_cast<unsigned>(written)), written);
  k.unsentReads = 0;
}

float RefinedVoices::render(float sympatheticSend) {
  float mix = 0.0f;
  renderRun(1, sympatheticSend, [&](int, float voiceSum) {
    mix = voiceSum;
    return 0.0f;  // a run of one sample takes no later send
  });
  return mix;
}

// Every kLevelCheckSamples samples of the engine's clock (whatever the host's blocks), each key's
// level follower takes the mean of what its strings gave the mix; a key whose hammer is done
// and whose level has fallen under kSilentLevel leaves the list.
void RefinedVoices::advance(int count) {
  clock_ += static_cast<unsigned>(count);
  phase_ += count;
  if (phase_ < kLevelCheckSamples) return;
  phase_ = 0;
  bool ended = false;
  for (int n = 0; n < listed_; ++n) {
    Key& k = keys_[list_[n]];
    const float heard = k.strings.takeHeardSum() * (1.0f / kLevelCheckSamples);
    k.level = heard > k.level * levelRelease_ ? heard : k.level * levelRelease_;
    if (k.level < kSilentLevel && !k.struck() && (k.source() || !fedBySources(list_[n]))) {
      if (!k.source()) keepSends(k);
      k.end();
      ended = true;
    }
  }
  if (ended) rebuildList();
}

namespace {

// Level trims in dB per key (28..100) at the mapped velocities 7, 32 and 126 (MIDI 30, 64 and 127
// through the default velocity curve), from K-weighted levels of the first 400 ms measured by
// tests/sound/sound_table.py: they put each velocity's levels on a straight line over the
// keyboard and narrow the soft-to-loud range to about 28 dB.
constexpr int kTrimVelocities[3] = {7, 32, 126};
constexpr float kTrimDb[kHighestKey - kLowestKey + 1][3] = {
    {5.3f, 2.4f, -0.8f},  {4.9f, 2.1f, -1.0f},  {4.8f, 2.1f, -0.7f},  {4.7f, 2.0f, -0.9f}, {4.5f, 1.9f, -0.8f},
    {4.4f, 1.7f, -0.7f},  {4.2f, 1.6f, -0.7f},  {4.1f, 1.5f, -0.7f},  {3.7f, 1.2f, -1.0f}, {4.0f, 1.4f, -0.9f},
    {4.0f, 1.4f, -0.8f},  {4.7f, 2.1f, -0.3f},  {4.9f, 2.1f, -0.3f},  {4.4f, 1.8f, -0.5f}, {4.1f, 1.3f, -1.2f},
    {4.5f, 1.6f, -1.0f},  {4.5f, 1.6f, -0.9f},  {4.8f, 1.7f, -1.0f},  {5.6f, 2.4f, -0.4f}, {5.9f, 2.5f, -0.3f},
    {6.4f, 2.9f, -0.1f},  {7.3f, 3.4f, 0.2f},   {7.2f, 3.2f, -0.4f},  {8.7f, 4.2f, 0.1f},  {9.1f, 4.4f, 0.2f},
    {12.3f, 7.2f, 2.1f},  {12.1f, 7.2f, 2.2f},  {12.4f, 7.6f, 2.4f},  {12.5f, 7.7f, 2.3f}, {10.6f, 5.8f, 1.0f},
    {10.2f, 5.3f, 0.6f},  {10.8f, 6.0f, 1.0f},  {10.0f, 5.4f, 0.6f},  {10.2f, 5.5f, 0.5f}, {10.3f, 5.8f, 0.7f},
    {10.0f, 5.4f, 0.7f},  {9.6f, 5.1f, 0.7f},   {9.8f, 5.5f, 0.6f},   {9.5f, 5.6f, 0.8f},  {10.1f, 6.0f, 0.7f},
    {9.0f, 5.1f, 0.7f},   {9.3f, 5.5f, 0.8f},   {8.6f, 4.9f, 0.5f},   {9.4f, 5.7f, 1.3f},  {8.8f, 4.8f, -0.3f},
    {9.1f, 5.1f, 0.0f},   {9.2f, 5.2f, 0.1f},   {9.8f, 5.8f, 0.7f},   {8.4f, 4.9f, 1.1f},  {8.4f, 4.9f, 1.2f},
    {9.1f, 5.5f, 1.7f},   {9.0f, 5.5f, 1.6f},   {7.7f, 4.4f, 1.1f},   {8.4f, 5.1f, 1.6f},  {7.5f, 4.3f, 0.9f},
    {8.0f, 4.8f, 1.3f},   {7.4f, 4.3f, 1.0f},   {7.9f, 4.4f, 0.5f},   {8.0f, 4.5f, 0.5f},  {8.4f, 4.9f, 0.7f},
    {5.7f, 2.6f, -0.9f},  {5.8f, 2.6f, -0.7f},  {5.9f, 2.8f, -0.4f},  {3.8f, 0.8f, -2.0f}, {3.4f, 0.4f, -2.1f},
    {2.8f, -0.2f, -2.6f}, {2.8f, -0.2f, -2.5f}, {2.5f, -0.3f, -2.3f}, {3.1f, 0.2f, -1.7f}, {3.1f, 0.3f, -1.5f},
    {3.0f, 0.3f, -1.3f},  {3.1f, 0.6f, -0.8f},  {3.3f, 0.9f, 0.2f},
};

}  // namespace

float refinedKeyTrimDb(int key, int velocity) {
  if (key < kLowestKey || key > kHighestKey) return 0.0f;
  const float* row = kTrimDb[key - kLowestKey];
  if (velocity <= kTrimVelocities[0]) return row[0];
  if (velocity >= kTrimVelocities[2]) return row[2];
  const int i = velocity < kTrimVelocities[1] ? 0 : 1;
  const float t = static_cast<float>(velocity - kTrimVelocities[i]) /
                  static_cast<float>(kTrimVelocities[i + 1] - kTrimVelocities[i]);
  return row[i] + t * (row[i + 1] - row[i]);
}

}  // namespace kv30
