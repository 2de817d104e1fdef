#include "play/play_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kv30::play {

namespace {

constexpr unsigned char kController = 0xB0;
constexpr unsigned char kNoteOn = 0x90;
constexpr unsigned char kSustainController = 64;
constexpr unsigned char kAllSoundOff = 120;
constexpr unsigned char kAllNotesOff = 123;
constexpr float kLoadSmoothing = 0.1f;  // share of the newest period in the shown CPU load

// Data bytes a channel message carries after its status.
int dataBytes(unsigned char status) {
  const unsigned char kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

}  // namespace

PlayEngine::PlayEngine(vst::AEffect* effect, int maxFrames, int sampleRate)
    : effect_(effect), maxFrames_(std::max(maxFrames, 1)), sampleRate_(sampleRate), pending_(kMaxEventsPerPeriod) {
  fadeFrames_ = std::max(1, static_cast<int>(std::lround(kSwitchSeconds * sampleRate_)));
  for (int c = 0; c < 2; ++c) {
    fadeOut_[c].assign(static_cast<std::size_t>(maxFrames_), 0.0f);
    scratch_[c].assign(static_cast<std::size_t>(maxFrames_), 0.0f);
    silentInputs_[c].assign(static_cast<std::size_t>(maxFrames_), 0.0f);
    inputPointers_[c] = silentInputs_[c].data();
  }
}

PlayEngine::~PlayEngine() {
  delete incomingFile_.load();
  delete retiredFile_.load();
  delete liveFile_;
}

void PlayEngine::schedule(std::vector<host::TimedMidi> events) {
  scheduled_ = std::move(events);
  nextScheduled_ = 0;
  scheduleDone_.store(scheduled_.empty(), std::memory_order_release);
}

void PlayEngine::recordFrom(std::int64_t startFrame, SpscRing<StereoFrame>* ring) {
  recordStart_ = startFrame;
  record_ = ring;
}

void PlayEngine::playFile(std::unique_ptr<std::vector<host::TimedMidi>> events) {
  // One waiting handover at a time: a newer one replaces one not yet taken.
  delete incomingFile_.exchange(events.release(), std::memory_order_acq_rel);
}

bool PlayEngine::switchTo(vst::AEffect* next) {
  // One switch at a time, and the last replaced instance must have been taken back first.
  if (next == nullptr || retiredEffect_.load(std::memory_order_acquire) != nullptr ||
      switching_.exchange(true, std::memory_order_acq_rel))
    return false;
  incomingEffect_.store(next, std::memory_order_release);
  return true;
}

std::unique_ptr<std::vector<host::TimedMidi>> PlayEngine::takeRetiredFile() {
  return std::unique_ptr<std::vector<host::TimedMidi>>(retiredFile_.exchange(nullptr, std::memory_order_acq_rel));
}

// The channel filter and pedal flip apply when process() picks the message up, not when it is
// posted.
bool PlayEngine::post(unsigned char status, unsigned char data1, unsigned char data2) {
  return posted_.push(PostedMessage{{status, data1, data2}});
}

float PlayEngine::takePeak() { return peak_.exchange(0.0f); }

float PlayEngine::cpuLoad() const { return load_.load(); }

void PlayEngine::beginPeriod() { pendingCount_ = 0; }

void PlayEngine::keep(int offset, unsigned char status, unsigned char data1, unsigned char data2) {
  if (status < 0x80 || status >= 0xF0) return;  // system messages are not the instrument's
  const int filter = channelFilter_.load(std::memory_order_relaxed);
  // The filter counts channels from 1, the status byte from 0: filter 10 passes 0x99, whose low
  // nibble is 9.
  if (filter != 0 && (status & 0x0F) != filter - 1) return;
  // Flipping mirrors the pedal value, 0 to 127 and 127 to 0; the clamp keeps a byte above 127 from
  // going negative.
  if ((status & 0xF0) == kController && data1 == kSustainController && sustainFlipped_.load(std::memory_order_relaxed))
    data2 = static_cast<unsigned char>(127 - std::min<int>(data2, 127));
  if (pendingCount_ >= kMaxEventsPerPeriod) return;  // unreachable from a MIDI cable in one period
  pending_[static_cast<std::size_t>(pendingCount_++)] = PendingEvent{offset, {status, data1, data2}};
}

void PlayEngine::addPortEvent(int offset, const unsigned char* bytes, std::size_t size) {
  if (size < 2 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return;
  if (size < static_cast<std::size_t>(1 + dataBytes(bytes[0]))) return;
  keep(offset, bytes[0], bytes[1], dataBytes(bytes[0]) == 2 ? bytes[2] : 0);
}

void PlayEngine::dispatchEvents(const PendingEvent* events, int count, int blockStart) {
  batch_.clear();
  for (int i = 0; i < count; ++i) {
    batch_.add(std::max(events[i].offset - blockStart, 0), events[i].bytes[0], events[i].bytes[1], events[i].bytes[2]);
    if ((events[i].bytes[0] & 0xF0) == kNoteOn && events[i].bytes[2] > 0)
      noteOnsPlayed_.fetch_add(1, std::memory_order_relaxed);
  }
  eventsPlayed_.fetch_add(count, std::memory_order_relaxed);
  effect_->dispatcher(effect_, vst::effProcessEvents, 0, 0, batch_.list(), 0.0f);
}

void PlayEngine::process(float* const* outputs, int frames) {
  const auto started = std::chrono::steady_clock::now();
  frames = std::min(frames, maxFrames_);
  const std::int64_t periodStart = framesRendered_.load(std::memory_order_relaxed);
  // A switch of instruments: this period's events go to the new one.
  if (outgoing_ == nullptr) {
    if (vst::AEffect* next = incomingEffect_.exchange(nullptr, std::memory_order_acq_rel)) {
      outgoing_ = effect_;
      effect_ = next;
      fadeDone_ = 0;
    }
  }

  // Port events came first in time order; messages from other threads and a panic act at the
  // period's first frame, ahead of them; the file's events at their own frames.
  PostedMessage message{};
  while (pendingCount_ < kMaxEventsPerPeriod && posted_.pop(message))
    keep(0, message.bytes[0], message.bytes[1], message.bytes[2]);
  const int panics = panicRequests_.load(std::memory_order_relaxed);
  if (panics != panicsServed_) {
    panicsServed_ = panics;
    for (unsigned char channel = 0; channel < 16 && pendingCount_ + 2 <= kMaxEventsPerPeriod; ++channel) {
      pending_[static_cast<std::size_t>(pendingCount_++)] = {
          0, {static_cast<unsigned char>(kController | channel), kAllSoundOff, 0}};
      pending_[static_cast<std::size_t>(pendingCount_++)] = {
          0, {static_cast<unsigned char>(kController | channel), kAllNotesOff, 0}};
    }
  }
  while (nextScheduled_ < scheduled_.size() && scheduled_[nextScheduled_].frame < periodStart + frames &&
         pendingCount_ < kMaxEventsPerPeriod) {
    const host::TimedMidi& event = scheduled_[nextScheduled_++];
    keep(static_cast<int>(std::max<std::int64_t>(event.frame - periodStart, 0)), event.status, event.data1,
         event.data2);
  }
  if (nextScheduled_ >= scheduled_.size()) scheduleDone_.store(true, std::memory_order_release);
  // The window's file: a new one is taken while the dropped one can be handed back.
  if (retiredFile_.load(std::memory_order_acquire) == nullptr) {
    if (std::vector<host::TimedMidi>* next = incomingFile_.exchange(nullptr, std::memory_order_acq_rel)) {
      retiredFile_.store(liveFile_, std::memory_order_release);
      liveFile_ = next;
      nextLive_ = 0;
      filePlaying_.store(!next->empty(), std::memory_order_release);
    }
  }
  if (liveFile_ != nullptr) {
    while (nextLive_ < liveFile_->size() && (*liveFile_)[nextLive_].frame < periodStart + frames &&
           pendingCount_ < kMaxEventsPerPeriod) {
      const host::TimedMidi& event = (*liveFile_)[nextLive_++];
      keep(static_cast<int>(std::max<std::int64_t>(event.frame - periodStart, 0)), event.status, event.data1,
           event.data2);
    }
    if (nextLive_ >= liveFile_->size()) filePlaying_.store(false, std::memory_order_release);
  }
  // One stable order by frame (an insertion sort: no allocation, and the lists arrive nearly
  // in order, so it rarely moves anything).
  for (int i = 1; i < pendingCount_; ++i) {
    const PendingEvent event = pending_[static_cast<std::size_t>(i)];
    int at = i;
    while (at > 0 && pending_[static_cast<std::size_t>(at - 1)].offset > event.offset) {
      pending_[static_cast<std::size_t>(at)] = pending_[static_cast<std::size_t>(at - 1)];
      --at;
    }
    pending_[static_cast<std::size_t>(at)] = event;
  }

  // Render in blocks that each carry at most kMaxEventsPerCall events, so the plug-in holds
  // every event of a block and each acts at its own frame.
  float* targets[3] = {outputs[0] != nullptr ? outputs[0] : scratch_[0].data(),
                       outputs[1] != nullptr ? outputs[1] : scratch_[1].data(), nullptr};
  int taken = 0;
  int blockStart = 0;
  while (blockStart < frames) {
    // An offset past the period (never from a JACK port) goes with the period's last run.
    const vst::RunCut cut = vst::cutRun(
        [&](std::size_t i) {
          return static_cast<std::int64_t>(std::min(pending_[static_cast<std::size_t>(taken) + i].offset, frames - 1));
        },
        static_cast<std::size_t>(pendingCount_ - taken), blockStart, frames, kMaxEventsPerCall);
    const int count = static_cast<int>(cut.events);
    if (count > 0) dispatchEvents(&pending_[static_cast<std::size_t>(taken)], count, blockStart);
    taken += count;
    if (cut.end == blockStart) continue;  // more events at this very frame: hand them over before rendering
    const int blockEnd = static_cast<int>(cut.end);
    float* blockOutputs[3] = {targets[0] + blockStart, targets[1] + blockStart, nullptr};
    effect_->processReplacing(effect_, inputPointers_, blockOutputs, blockEnd - blockStart);
    blockStart = blockEnd;
  }

  // The replaced instance plays on without new events while it fades out under the new one.
  if (outgoing_ != nullptr) {
    float* fadeOutputs[3] = {fadeOut_[0].data(), fadeOut_[1].data(), nullptr};
    outgoing_->processReplacing(outgoing_, inputPointers_, fadeOutputs, frames);
    constexpr float kQuarterTurn = 1.57079633f;
    for (int i = 0; i < frames; ++i) {
      const float x = std::min(1.0f, static_cast<float>(fadeDone_ + i) / static_cast<float>(fadeFrames_));
      const float in = std::sin(kQuarterTurn * x);
      const float out = std::cos(kQuarterTurn * x);
      for (int c = 0; c < 2; ++c) targets[c][i] = targets[c][i] * in + fadeOut_[c][static_cast<std::size_t>(i)] * out;
    }
    fadeDone_ += frames;
    if (fadeDone_ >= fadeFrames_) {
      retiredEffect_.store(outgoing_, std::memory_order_release);
      outgoing_ = nullptr;
      switching_.store(false, std::memory_order_release);
    }
  }

  float peak = 0.0f;
  for (int i = 0; i < frames; ++i) peak = std::max(peak, std::max(std::fabs(targets[0][i]), std::fabs(targets[1][i])));
  if (peak > peak_.load(std::memory_order_relaxed)) peak_.store(peak, std::memory_order_relaxed);

  if (record_ != nullptr && recording_.load(std::memory_order_acquire)) {
    for (int i = 0; i < frames; ++i) {
      if (periodStart + i < recordStart_) continue;
      if (!record_->push(StereoFrame{targets[0][i], targets[1][i]}))
        droppedRecordFrames_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  framesRendered_.store(periodStart + frames, std::memory_order_release);

  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const float share = static_cast<float>(spent * sampleRate_ / std::max(frames, 1));
  load_.store(load_.load(std::memory_order_relaxed) * (1.0f - kLoadSmoothing) + share * kLoadSmoothing,
              std::memory_order_relaxed);
}

}  // namespace kv30::play
