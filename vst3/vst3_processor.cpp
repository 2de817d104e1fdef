// The processor: the instance, its buses, its runs and its state. Notes and the parameter
// queues' points act at their own sample; a point of a hidden controller parameter is that MIDI
// controller's message at its sample (so the pedals, the mapped controllers, MIDI learn and the
// all-notes-off messages reach the instrument as they do in VST2).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vst3/vst3_face.h"

namespace kv30::vst3face {
namespace {

Processor& processorOf(void* self) { return ownerOf<Processor>(self); }

unsigned char midiByte(double normalised) {
  return static_cast<unsigned char>(std::clamp<long>(std::lround(normalised * 127.0), 0, 127));
}

unsigned char channelOf(int16_t channel) {
  return static_cast<unsigned char>(channel >= 0 && channel < 16 ? channel : 0);
}

// --- IComponent ---

v3_result V3_API initialize(void*, v3_funknown**) { return V3_OK; }
v3_result V3_API terminate(void* self) { return processorOf(self).setActive(false); }

v3_result V3_API controllerClassId(void* self, v3_tuid classId) {
  std::memcpy(classId, classIds(processorOf(self).instrument()).controller, sizeof(v3_tuid));
  return V3_OK;
}
v3_result V3_API setIoMode(void*, int32_t) { return V3_OK; }

int32_t V3_API busCount(void*, int32_t mediaType, int32_t direction) {
  if (mediaType == V3_AUDIO) return direction == V3_OUTPUT ? 1 : 0;
  if (mediaType == V3_EVENT) return direction == V3_INPUT ? 1 : 0;
  return 0;
}

v3_result V3_API busInfo(void* self, int32_t mediaType, int32_t direction, int32_t index, v3_bus_info* info) {
  if (info == nullptr || index != 0 || busCount(self, mediaType, direction) == 0) return V3_INVALID_ARG;
  *info = v3_bus_info{};
  info->media_type = mediaType;
  info->direction = direction;
  info->bus_type = V3_MAIN;
  info->flags = V3_DEFAULT_ACTIVE;
  if (mediaType == V3_AUDIO) {
    info->channel_count = 2;
    toUtf16(instrumentInfo(processorOf(self).instrument()).displayName, info->bus_name, 128);
  } else {
    info->channel_count = kEventBusChannels;
    toUtf16("MIDI In", info->bus_name, 128);
  }
  return V3_OK;
}

v3_result V3_API routingInfo(void*, v3_routing_info*, v3_routing_info*) { return V3_FALSE; }

v3_result V3_API activateBus(void* self, int32_t mediaType, int32_t direction, int32_t index, v3_bool) {
  return index == 0 && busCount(self, mediaType, direction) == 1 ? V3_OK : V3_INVALID_ARG;
}

v3_result V3_API setActive(void* self, v3_bool state) { return processorOf(self).setActive(state != 0); }
v3_result V3_API setState(void* self, v3_bstream** stream) { return processorOf(self).setState(stream); }
v3_result V3_API getState(void* self, v3_bstream** stream) { return processorOf(self).getState(stream); }

const v3_component_cpp kComponentTable = {
    KV30_V3_UNKNOWN,
    {initialize, terminate},
    {controllerClassId, setIoMode, busCount, busInfo, routingInfo, activateBus, setActive, setState, getState}};

// --- IAudioProcessor ---

constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;

// One stereo output, no audio input; anything else is refused.
v3_result V3_API setBusArrangements(void*, v3_speaker_arrangement*, int32_t inputCount, v3_speaker_arrangement* outputs,
                                    int32_t outputCount) {
  return inputCount == 0 && outputCount == 1 && outputs != nullptr && outputs[0] == kStereo ? V3_OK : V3_FALSE;
}

v3_result V3_API busArrangement(void*, int32_t direction, int32_t index, v3_speaker_arrangement* arrangement) {
  if (direction != V3_OUTPUT || index != 0 || arrangement == nullptr) return V3_INVALID_ARG;
  *arrangement = kStereo;
  return V3_OK;
}

v3_result V3_API canProcessSampleSize(void*, int32_t size) { return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE; }
uint32_t V3_API latencySamples(void*) { return 0; }

v3_result V3_API setupProcessing(void* self, v3_process_setup* setup) {
  if (setup == nullptr) return V3_INVALID_ARG;
  return processorOf(self).setupProcessing(*setup);
}
v3_result V3_API setProcessing(void*, v3_bool) { return V3_OK; }
v3_result V3_API process(void* self, v3_process_data* data) {
  if (data == nullptr) return V3_INVALID_ARG;
  return processorOf(self).process(*data);
}

// The instrument rings on after its last note (the pedal, undamped keys, Refined's after-sound):
// an infinite tail, so that no host cuts it.
uint32_t V3_API tailSamples(void*) { return UINT32_MAX; }

const v3_audio_processor_cpp kProcessorTable = {KV30_V3_UNKNOWN,
                                                {setBusArrangements, busArrangement, canProcessSampleSize,
                                                 latencySamples, setupProcessing, setProcessing, process, tailSamples}};

// --- IConnectionPoint: a controller of ours connected directly is linked ---

v3_result V3_API connect(void* self, v3_connection_point** other);
v3_result V3_API disconnect(void* self, v3_connection_point**) {
  Processor& processor = processorOf(self);
  if (Controller* controller = processor.linkedController()) controller->link(nullptr);
  processor.link(nullptr);
  return V3_OK;
}
// A value the controller held, relayed by the host (vst3_face.h); other messages are not ours.
v3_result V3_API notify(void* self, v3_message** message) {
  if (message == nullptr || *message == nullptr) return V3_INVALID_ARG;
  const char* id = v3_cpp_obj(message)->get_message_id(message);
  if (id == nullptr || std::strcmp(id, kHeldValueMessage) != 0) return V3_FALSE;
  v3_attribute_list** attributes = v3_cpp_obj(message)->get_attributes(message);
  int64_t index = -1;
  double value = 0.0;
  if (attributes == nullptr || *attributes == nullptr ||
      v3_cpp_obj(attributes)->get_int(attributes, kHeldValueIdKey, &index) != V3_OK ||
      v3_cpp_obj(attributes)->get_float(attributes, kHeldValueKey, &value) != V3_OK || index < 0 ||
      index >= kNumParams || !std::isfinite(value))
    return V3_INVALID_ARG;
  processorOf(self).holdValue(static_cast<int>(index), static_cast<float>(std::clamp(value, 0.0, 1.0)));
  return V3_OK;
}

const v3_connection_point_cpp kConnectionTable = {KV30_V3_UNKNOWN, {connect, disconnect, notify}};

v3_result V3_API connect(void* self, v3_connection_point** other) {
  if (other == nullptr) return V3_INVALID_ARG;
  auto* facet = reinterpret_cast<Facet*>(other);
  if (facet->vtable == controllerConnectionTable()) {
    auto& controller = *static_cast<Controller*>(facet->owner);
    if (controller.instrument() == processorOf(self).instrument()) {
      processorOf(self).link(&controller);
      controller.link(&processorOf(self));
    }
  }
  return V3_OK;
}
// --- Options kept in this instance (tools and tests) ---

int32_t V3_API setInstanceOption(void* self, int32_t option, double value) {
  return processorOf(self).face().setInstanceOption(option - 1, value) ? 1 : 0;
}
const InstanceOptionsTable kInstanceOptionsTable = {KV30_V3_UNKNOWN, setInstanceOption};

}  // namespace

const void* processorConnectionTable() { return &kConnectionTable; }

// --- The processor ---

Processor::Processor(Instrument instrument)
    : componentFacet{&kComponentTable, this},
      processorFacet{&kProcessorTable, this},
      connectionFacet{&kConnectionTable, this},
      instanceOptionsFacet{&kInstanceOptionsTable, this},
      instrument_(instrument) {}

Processor* Processor::create(Instrument instrument) {
  auto* processor = new (std::nothrow) Processor(instrument);
  if (processor == nullptr) return nullptr;
  processor->face_ = PluginInstance::create(instrument);
  if (!processor->face_) {
    delete processor;
    return nullptr;
  }
  for (int i = 0; i < kNumParams; ++i)
    processor->reported_[static_cast<std::size_t>(i)] = processor->face_->parameter(i);
  return processor;
}

Processor::~Processor() {
  if (controller_ != nullptr) controller_->link(nullptr);
}

void* Processor::facetFor(const v3_tuid iid) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
      v3_tuid_match(iid, v3_component_iid))
    return &componentFacet;
  if (v3_tuid_match(iid, v3_audio_processor_iid)) return &processorFacet;
  if (v3_tuid_match(iid, v3_connection_point_iid)) return &connectionFacet;
  if (v3_tuid_match(iid, kInstanceOptionsIid)) return &instanceOptionsFacet;
  return nullptr;
}

// Deactivating an instance that never ran does nothing.
v3_result Processor::setActive(bool active) {
  if (active && !active_) face_->activate(sampleRate_, maxFrames_);
  if (!active && active_) face_->deactivate();
  active_ = active;
  return V3_OK;
}

// 64-bit samples are refused: the instance renders 32-bit samples only.
v3_result Processor::setupProcessing(const v3_process_setup& setup) {
  if (setup.symbolic_sample_size != V3_SAMPLE_32 || !(setup.sample_rate > 0.0) || setup.max_block_size < 0)
    return V3_FALSE;
  sampleRate_ = setup.sample_rate;
  maxFrames_ = std::max(setup.max_block_size, 1);
  return V3_OK;
}

// Main thread, also while the audio thread runs (a host restoring a session after activation):
// the instance takes the values through its lock-free hand-over, acting at the next run.
v3_result Processor::setState(v3_bstream** stream) {
  std::string text;
  if (!readStream(stream, text)) return V3_INVALID_ARG;
  nameChosenProgram();  // an older choice, before the state that follows it
  if (!face_->loadStateText(text, true)) return V3_FALSE;
  held_ = {};  // the loaded values supersede the held ones
  return V3_OK;
}

v3_result Processor::getState(v3_bstream** stream) {
  nameChosenProgram();
  return writeStream(stream, stateText()) ? V3_OK : V3_FALSE;
}

void Processor::holdValue(int index, float value) {
  held_[static_cast<std::size_t>(index)] = {true, value, runs_.load(std::memory_order_acquire)};
}

// The instance's state text, where a value set on the controller since the last run began stands
// in its parameter's line (the instance hears it only in the next run).
std::string Processor::stateText() {
  std::string text = face_->stateText();
  const uint32_t runs = runs_.load(std::memory_order_acquire);
  for (int i = 0; i < kNumParams; ++i) {
    const HeldValue& held = held_[static_cast<std::size_t>(i)];
    if (!held.held || held.runs != runs) continue;
    const std::string key = std::string(kv30::parameterInfo(i).name) + "=";
    for (std::size_t line = 0; line < text.size();) {
      const std::size_t end = std::min(text.find('\n', line), text.size());
      if (text.compare(line, key.size(), key) == 0) {
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", static_cast<double>(held.value));
        text.replace(line + key.size(), end - line - key.size(), number);
        break;
      }
      line = end + 1;
    }
  }
  return text;
}

// Audio thread. A run without frames (a host's flush) delivers its points and events to the
// next run that has frames.
v3_result Processor::process(v3_process_data& data) noexcept {
  if (data.symbolic_sample_size != V3_SAMPLE_32) return V3_INVALID_ARG;
  runs_.fetch_add(1, std::memory_order_acq_rel);  // the values held so far reach the instance now
  const int frames = std::max(data.nframes, 0);
  float* left = nullptr;
  float* right = nullptr;
  if (frames > 0) {
    if (data.num_output_buses < 1 || data.outputs == nullptr || data.outputs[0].num_channels < 2 ||
        data.outputs[0].channel_buffers_32 == nullptr || data.outputs[0].channel_buffers_32[0] == nullptr ||
        data.outputs[0].channel_buffers_32[1] == nullptr)
      return V3_INVALID_ARG;
    left = data.outputs[0].channel_buffers_32[0];
    right = data.outputs[0].channel_buffers_32[1];
    data.outputs[0].channel_silence_bitset = 0;
  }
  face_->beginRun(left, right, frames);
  runInputs(data);
  face_->endRun();
  reportValues(data.output_params);
  return V3_OK;
}

namespace {

// Where one parameter queue's next point is.
struct QueueCursor {
  v3_param_value_queue** queue;
  v3_param_id id;
  int32_t count;
  int32_t next;
  int32_t offset;
  double value;
  bool load() {
    while (next < count) {
      if (v3_cpp_obj(queue)->get_point(queue, next, &offset, &value) == V3_OK && std::isfinite(value)) return true;
      ++next;
    }
    return false;
  }
};

// Every queue of ours a host can send (one per parameter id).
constexpr int kMaxQueues = kParameterCount;

}  // namespace

// The points of every queue and the input events, merged into time order: at one sample the
// parameters first (the visible ones, then the controllers), then the notes, so that a pedal
// pressed with a note holds it.
void Processor::runInputs(v3_process_data& data) {
  QueueCursor cursors[kMaxQueues];
  int cursorCount = 0;
  if (v3_param_changes** changes = data.input_params; changes != nullptr && *changes != nullptr) {
    const int32_t count = v3_cpp_obj(changes)->get_param_count(changes);
    for (int32_t i = 0; i < count && cursorCount < kMaxQueues; ++i) {
      v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, i);
      if (queue == nullptr || *queue == nullptr) continue;
      QueueCursor cursor{queue, v3_cpp_obj(queue)->get_param_id(queue), v3_cpp_obj(queue)->get_point_count(queue), 0, 0,
                         0.0};
      const bool known = cursor.id < static_cast<v3_param_id>(kNumParams) || cursor.id == kProgramId ||
                         (cursor.id >= kFirstControllerId && cursor.id < kFirstControllerId + kControllerCount);
      if (known && cursor.load()) cursors[cursorCount++] = cursor;
    }
    // Visible parameters before controllers at the same sample.
    std::sort(cursors, cursors + cursorCount, [](const QueueCursor& a, const QueueCursor& b) { return a.id < b.id; });
  }
  v3_event_list** events = data.input_events;
  const uint32_t eventCount = events != nullptr && *events != nullptr ? v3_cpp_obj(events)->get_event_count(events) : 0;
  uint32_t eventIndex = 0;
  v3_event event{};
  bool haveEvent = false;
  auto loadEvent = [&] {
    haveEvent = false;
    while (!haveEvent && eventIndex < eventCount)
      haveEvent = v3_cpp_obj(events)->get_event(events, static_cast<int32_t>(eventIndex++), &event) == V3_OK;
  };
  loadEvent();

  for (;;) {
    int earliest = -1;
    for (int i = 0; i < cursorCount; ++i)
      if (cursors[i].next < cursors[i].count && (earliest < 0 || cursors[i].offset < cursors[earliest].offset))
        earliest = i;
    if (earliest >= 0 && (!haveEvent || cursors[earliest].offset <= event.sample_offset)) {
      QueueCursor& cursor = cursors[earliest];
      if (cursor.id < static_cast<v3_param_id>(kNumParams)) {
        const float value = static_cast<float>(std::clamp(cursor.value, 0.0, 1.0));
        face_->parameterAt(cursor.offset, static_cast<int>(cursor.id), value);
        reported_[cursor.id] = value;
      } else if (cursor.id == kProgramId) {
        choose(cursor.offset, programOfValue(cursor.value));
      } else {
        const unsigned char message[3] = {0xB0, static_cast<unsigned char>(cursor.id - kFirstControllerId),
                                          midiByte(cursor.value)};
        face_->midiAt(cursor.offset, message);
      }
      ++cursor.next;
      cursor.load();
      continue;
    }
    if (!haveEvent) break;
    const int frame = event.sample_offset;
    switch (event.type) {
      case V3_EVENT_NOTE_ON: {
        const v3_event_note_on& note = event.note_on;
        if (note.pitch < 0 || note.pitch > 127) break;
        // A note-on never has velocity 0 (that would read as a note-off).
        const unsigned char message[3] = {static_cast<unsigned char>(0x90 | channelOf(note.channel)),
                                          static_cast<unsigned char>(note.pitch),
                                          std::max<unsigned char>(midiByte(note.velocity), 1)};
        face_->midiAt(frame, message);
        break;
      }
      case V3_EVENT_NOTE_OFF: {
        const v3_event_note_off& note = event.note_off;
        if (note.pitch < 0 || note.pitch > 127) break;
        const unsigned char message[3] = {static_cast<unsigned char>(0x80 | channelOf(note.channel)),
                                          static_cast<unsigned char>(note.pitch), midiByte(note.velocity)};
        face_->midiAt(frame, message);
        break;
      }
      case V3_EVENT_POLY_PRESSURE: {
        const v3_event_poly_pressure& pressure = event.poly_pressure;
        if (pressure.pitch < 0 || pressure.pitch > 127) break;
        const unsigned char message[3] = {static_cast<unsigned char>(0xA0 | channelOf(pressure.channel)),
                                          static_cast<unsigned char>(pressure.pitch), midiByte(pressure.pressure)};
        face_->midiAt(frame, message);
        break;
      }
      default: break;  // note expressions, chords, scales, system exclusive data: not heard
    }
    loadEvent();
  }
}

// A factory preset chosen through the program list: its sixteen values from `offset` on.
void Processor::choose(int offset, int program) {
  const PresetValues& values = kFactoryPresets[static_cast<std::size_t>(program)].valuesFor(instrument_);
  for (int i = 0; i < kNumParams; ++i) face_->parameterAt(offset, i, values[static_cast<std::size_t>(i)]);
  chosenProgram_.store(program, std::memory_order_release);
}

void Processor::nameChosenProgram() {
  const int program = chosenProgram_.exchange(-1, std::memory_order_acq_rel);
  if (program >= 0) face_->setProgramName(kFactoryPresets[static_cast<std::size_t>(program)].name);
}

// Values the instance changed itself (a learned or default controller moved a parameter) go
// back to the host, which shows them in the controller.
void Processor::reportValues(v3_param_changes** out) {
  for (int i = 0; i < kNumParams; ++i) {
    const float value = face_->parameter(i);
    float& reported = reported_[static_cast<std::size_t>(i)];
    if (value == reported) continue;
    if (out == nullptr || *out == nullptr) {
      reported = value;
      continue;
    }
    v3_param_id id = static_cast<v3_param_id>(i);
    int32_t queueIndex = 0;
    v3_param_value_queue** queue = v3_cpp_obj(out)->add_param_data(out, &id, &queueIndex);
    int32_t pointIndex = 0;
    if (queue != nullptr && *queue != nullptr && v3_cpp_obj(queue)->add_point(queue, 0, value, &pointIndex) == V3_OK)
      reported = value;
  }
}

}  // namespace kv30::vst3face
