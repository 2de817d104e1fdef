// The LV2 face: a thin adapter from LV2's ports, atom MIDI, messages and state to the one
// plug-in instance (plugin/instance.h). Every MIDI event and message acts at its own frame,
// parameter ports at the first frame of the run where their value changed; any run length
// works. Options set by message act in run() and are written to the options file by the
// worker (or the next main-thread call); the notify port reports every option change.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lv2/lv2_face.h"
#include "plugin/vendor_requests.h"

namespace kv30::lv2 {
namespace {

// The largest run the host announces (buf-size), or a default: runs may be longer anyway.
int announcedMaxBlock(const LV2_Feature* const* features, const LV2_URID_Map* map) {
  const auto* options = static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options));
  if (options == nullptr || map == nullptr) return 4096;
  const LV2_URID maxLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
  const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
  for (const LV2_Options_Option* o = options; o->key != 0; ++o)
    if ((o->key == maxLength || o->key == nominal) && o->type == intType && o->size == sizeof(int32_t) &&
        o->value != nullptr)
      return *static_cast<const int32_t*>(o->value);
  return 4096;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features) {
  const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
  if (map == nullptr) return nullptr;  // required: the MIDI events' type is a URID
  const InstrumentInfo* row = nullptr;
  for (const InstrumentInfo& instrument : kInstruments)
    if (pluginUri(instrument) == descriptor->URI) row = &instrument;
  if (row == nullptr) return nullptr;
  auto instance = std::make_unique<Lv2Instance>();
  instance->face = PluginInstance::create(row->id);
  if (!instance->face) return nullptr;
  instance->map = *map;
  instance->midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
  instance->atomString = map->map(map->handle, LV2_ATOM__String);
  instance->optionsKey = map->map(map->handle, optionsStateUri().c_str());
  instance->sampleRate = rate;
  instance->maxBlock = announcedMaxBlock(features, map);
  instance->urids.mapAll(*map);
  lv2_atom_forge_init(&instance->forge, &instance->map);
  instance->schedule = static_cast<const LV2_Worker_Schedule*>(findFeature(features, LV2_WORKER__schedule));
  for (int i = 0; i < kNumParams; ++i) instance->lastValues[i] = instance->face->parameter(i);
  return instance.release();
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* instance = static_cast<Lv2Instance*>(handle);
  if (port == kMidiIn)
    instance->controlIn = static_cast<const LV2_Atom_Sequence*>(data);
  else if (port == kNotifyOut)
    instance->notify = static_cast<LV2_Atom_Sequence*>(data);
  else if (port == kLeftOut)
    instance->left = static_cast<float*>(data);
  else if (port == kRightOut)
    instance->right = static_cast<float*>(data);
  else if (port == kFreeWheel)
    instance->freeWheel = static_cast<const float*>(data);
  else if (port >= kFirstParameter && port < kFirstParameter + kNumParams)
    instance->controls[port - kFirstParameter] = static_cast<const float*>(data);
}

void activate(LV2_Handle handle) {
  auto* instance = static_cast<Lv2Instance*>(handle);
  instance->face->activate(instance->sampleRate, instance->maxBlock);
}

void deactivate(LV2_Handle handle) { static_cast<Lv2Instance*>(handle)->face->deactivate(); }

// Audio thread: each option whose value differs from the last report, or that a patch:Get
// asked for, goes out as patch:Set at the run's last frame; what does not fit waits for the next.
void reportOptions(Lv2Instance& instance, uint32_t frames) {
  if (instance.notify == nullptr) return;
  LV2_Atom_Forge& forge = instance.forge;
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(instance.notify), instance.notify->atom.size);
  LV2_Atom_Forge_Frame sequence;
  if (lv2_atom_forge_sequence_head(&forge, &sequence, 0) == 0) return;
  for (const OptionInfo& row : kOptions) {
    const int bit = static_cast<int>(row.id);
    const int value = instance.face->option(row.id);
    if (value == instance.reportedOptions[bit] && (instance.askedOptions & (1u << bit)) == 0) continue;
    if (forge.size - forge.offset < kOptionSetEventBytes) break;
    lv2_atom_forge_frame_time(&forge, frames > 0 ? frames - 1 : 0);
    if (!instance.urids.writeOptionSet(forge, row.id, value)) break;
    instance.reportedOptions[bit] = value;
    instance.askedOptions &= ~(1u << bit);
  }
  lv2_atom_forge_pop(&forge, &sequence);
}

// The worker's jobs: storing the options set by message (one byte), or designing Refined's
// strings for a tuning (the tuning as an int32_t, answered with the same).
constexpr char kStoreOptionsJob = 1;

// Audio thread: a tuning message whose strings the worker should design first. While the host
// free-wheels (an export), or offers no worker, the audio thread designs them at the message's
// own frame, so renders stay the same whatever the worker's timing.
bool tuningGoesToWorker(const Lv2Instance& instance, OptionId option) {
  const bool freeWheeling = instance.freeWheel != nullptr && *instance.freeWheel > 0.5f;
  return option == OptionId::Tuning && instance.schedule != nullptr && !freeWheeling &&
         instance.face->tuningNeedsDesign();
}

// Audio thread.
void run(LV2_Handle handle, uint32_t frames) {
  auto* instance = static_cast<Lv2Instance*>(handle);
  PluginInstance& face = *instance->face;
  if (instance->left == nullptr || instance->right == nullptr) return;
  face.beginRun(instance->left, instance->right, static_cast<int>(frames));
  for (int i = 0; i < kNumParams; ++i) {
    const float* port = instance->controls[i];
    if (port == nullptr || !std::isfinite(*port) || *port == instance->lastValues[i]) continue;
    instance->lastValues[i] = *port;
    face.parameterAt(0, i, *port);
  }
  bool optionsSet = false;
  if (instance->tuningDesigned != 0) {
    face.optionAt(0, OptionId::Tuning, instance->tuningDesigned);
    instance->tuningDesigned = 0;
    optionsSet = true;
  }
  if (instance->controlIn != nullptr) {
    LV2_ATOM_SEQUENCE_FOREACH(instance->controlIn, event) {
      if (!eventFits(*instance->controlIn, event)) break;  // the rest of the sequence cannot be read
      const int frame = static_cast<int>(std::clamp<int64_t>(event->time.frames, 0, frames));
      if (event->body.type == instance->midiEvent) {
        if (event->body.size == 0) continue;
        const auto* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body));
        unsigned char message[3] = {bytes[0], 0, 0};
        for (uint32_t b = 1; b < 3 && b < event->body.size; ++b) message[b] = bytes[b];
        if (message[0] < 0x80 || message[0] >= 0xF0) continue;  // channel messages only
        face.midiAt(frame, message);
        continue;
      }
      // Messages: anything malformed, unknown or out of range is passed over.
      const LV2_Atom_Object* message = instance->urids.asObject(event->body);
      if (message == nullptr) continue;
      OptionId option{};
      int optionValue = 0;
      int parameter = 0;
      float parameterValue = 0.0f;
      if (instance->urids.readOptionSet(message, option, optionValue)) {
        if (tuningGoesToWorker(*instance, option)) {
          const std::int32_t tuning = optionValue;
          if (instance->schedule->schedule_work(instance->schedule->handle, sizeof tuning, &tuning) ==
              LV2_WORKER_SUCCESS) {
            ++instance->tuningsAtWorker;
            instance->tuningsAtWorkerSuperseded = false;
            continue;
          }
        }
        if (option == OptionId::Tuning && instance->tuningsAtWorker > 0) instance->tuningsAtWorkerSuperseded = true;
        face.optionAt(frame, option, optionValue);
        optionsSet = true;
      } else if (instance->urids.readParameterSet(message, parameter, parameterValue)) {
        face.parameterAt(frame, parameter, parameterValue);
      } else {
        instance->askedOptions |= instance->urids.readOptionGet(message);
      }
    }
  }
  face.endRun();
  reportOptions(*instance, frames);
  if (optionsSet && instance->schedule != nullptr) {
    instance->schedule->schedule_work(instance->schedule->handle, sizeof kStoreOptionsJob, &kStoreOptionsJob);
  }
}

void cleanup(LV2_Handle handle) { delete static_cast<Lv2Instance*>(handle); }

// --- State: the instance's options and program name as text (the values are ports) ---

// Main thread. The host's refusal to store the text is the save's answer.
LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                           const LV2_Feature* const*) {
  auto* instance = static_cast<Lv2Instance*>(handle);
  if (store == nullptr) return LV2_STATE_ERR_UNKNOWN;
  const std::string text = instance->face->stateText();
  return store(state, instance->optionsKey, text.c_str(), text.size() + 1, instance->atomString,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// Main thread. The value must be an atom:String as saveState stores it: its size the text
// and its closing NUL, no larger than the largest state. Anything else loads nothing and is
// answered with an error; no value under the key leaves the instance as it is.
LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                              const LV2_Feature* const*) {
  auto* instance = static_cast<Lv2Instance*>(handle);
  if (retrieve == nullptr) return LV2_STATE_ERR_UNKNOWN;
  std::size_t size = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  const void* data = retrieve(state, instance->optionsKey, &size, &type, &flags);
  if (data == nullptr) return LV2_STATE_SUCCESS;
  if (type != instance->atomString) return LV2_STATE_ERR_BAD_TYPE;
  const char* text = static_cast<const char*>(data);
  if (size == 0 || size > PluginInstance::kMaxStateBytes + 1 || strnlen(text, size) != size - 1)
    return LV2_STATE_ERR_UNKNOWN;
  // The parameters are ports: the host restores them.
  return instance->face->loadStateText(std::string(text, size - 1), false) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

const LV2_State_Interface kStateInterface = {saveState, restoreState};

// Worker thread: the options set by message join the stored options and the options file, or
// Refined's strings are designed for a tuning and the tuning goes back to the audio thread.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle responder,
                       uint32_t size, const void* data) {
  auto* instance = static_cast<Lv2Instance*>(handle);
  if (size == sizeof(std::int32_t)) {
    std::int32_t tuning = 0;
    std::memcpy(&tuning, data, sizeof tuning);
    instance->face->designTuning(tuning);
    return respond(responder, sizeof tuning, &tuning);
  }
  instance->face->storeRunOptions();
  return LV2_WORKER_SUCCESS;
}

// Audio thread, between runs: a designed tuning. Of several sent, only the last acts, and not
// when a tuning acted at its own frame after it was sent.
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
  auto* instance = static_cast<Lv2Instance*>(handle);
  if (size != sizeof(std::int32_t) || instance->tuningsAtWorker == 0) return LV2_WORKER_SUCCESS;
  if (--instance->tuningsAtWorker > 0) return LV2_WORKER_SUCCESS;
  if (!instance->tuningsAtWorkerSuperseded) std::memcpy(&instance->tuningDesigned, data, sizeof(std::int32_t));
  instance->tuningsAtWorkerSuperseded = false;
  return LV2_WORKER_SUCCESS;
}
const LV2_Worker_Interface kWorkerInterface = {work, workResponse, nullptr};

int setInstanceOption(const void* handle, int option, double value) {
  auto* instance = static_cast<Lv2Instance*>(const_cast<void*>(handle));
  return instance->face->setInstanceOption(option - 1, value) ? 1 : 0;
}
const InstanceOptionsExtension kInstanceOptions = {setInstanceOption};

const void* extensionData(const char* uri) {
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
  if (std::strcmp(uri, kInstanceOptionsExtension) == 0) return &kInstanceOptions;
  return nullptr;
}

struct Descriptors {
  std::string uris[kInstruments.size()];
  LV2_Descriptor descriptors[kInstruments.size()];
  Descriptors() {
    for (std::size_t i = 0; i < kInstruments.size(); ++i) {
      uris[i] = pluginUri(kInstruments[i]);
      descriptors[i] = {uris[i].c_str(), instantiate, connectPort, activate, run, deactivate, cleanup, extensionData};
    }
  }
};

}  // namespace

}  // namespace kv30::lv2

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  static const kv30::lv2::Descriptors table;
  return index < kv30::kInstruments.size() ? &table.descriptors[index] : nullptr;
}
