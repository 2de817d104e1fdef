// The CLAP face: a thin adapter from CLAP's plug-in, factory and extensions to the one plug-in
// instance (plugin/instance.h). Notes (CLAP and MIDI dialects), chokes, MIDI and parameter
// values act at their own sample; note expressions are passed over (the instrument has no
// per-note expression); the editor's edits reach the host as gesture and value events.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/spsc_ring.h"
#include "plugin/face_ids.h"
#include "plugin/instance.h"
#include "plugin/vendor_requests.h"

namespace kv30::clapface {
namespace {

#if defined(_WIN32)
constexpr const char* kWindowApi = CLAP_WINDOW_API_WIN32;
#else
// guiApiSupported and guiSetParent compare the host's API name with this string by content, so the
// host may pass its own copy of it.
constexpr const char* kWindowApi = CLAP_WINDOW_API_X11;
#endif
// The period asked of the host's timer: 30 ms gives about 33 idle calls a second while the editor
// is open.
constexpr uint32_t kEditorIdleMs = 30;

// An edit the user made in the editor, on its way from the GUI thread to the host's event
// list (written by process or flush).
struct Edit {
  uint16_t type;  // CLAP_EVENT_PARAM_GESTURE_BEGIN, _END or CLAP_EVENT_PARAM_VALUE
  int index;
  // Stays 0 for gesture events, where writeEdits does not read it.
  float value;
};

struct ClapInstance final : InstanceListener {
  clap_plugin_t plugin{};
  const clap_host_t* host = nullptr;
  Instrument instrument = Instrument::classic;
  std::unique_ptr<PluginInstance> face;
  const clap_host_params_t* hostParams = nullptr;
  const clap_host_timer_support_t* hostTimer = nullptr;
  const clap_host_state_t* hostState = nullptr;
  const clap_host_gui_t* hostGui = nullptr;
  // One writer (GUI thread), one reader (audio thread, or the main thread in flush). A full
  // ring drops the edit's report; the value itself is already in the instance.
  SpscRing<Edit> edits{256};
  // Where the instance is in the format's life cycle: calls the format allows only elsewhere
  // are refused. `active` is the main thread's; `processing` is set on the audio thread and
  // read by deactivate.
  bool active = false;
  std::atomic<bool> processing{false};
  // Audio thread: the note id of each key's last note-on (-1: none given), for chokes by id.
  int32_t keyNoteIds[128];
  // The two flags mark separate steps: guiCreate sets this one, while editorOpen becomes true only
  // after guiSetParent has opened the editor in a window.
  bool editorCreated = false;
  bool editorOpen = false;
  // CLAP_INVALID_ID stands for no running timer. guiSetParent relies on it so as not to register a
  // second one.
  clap_id idleTimer = CLAP_INVALID_ID;

  void report(uint16_t type, int index, float value) {
    edits.push({type, index, value});
    if (hostParams != nullptr) hostParams->request_flush(host);
  }
  void parameterEdited(int index, float value) override { report(CLAP_EVENT_PARAM_VALUE, index, value); }
  void gestureBegan(int index) override { report(CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0f); }
  void gestureEnded(int index) override {
    report(CLAP_EVENT_PARAM_GESTURE_END, index, 0.0f);
    if (hostState != nullptr) hostState->mark_dirty(host);
  }
  // The editor was drawn anew at another scale: the host is asked for the window's new size.
  void editorResized(int width, int height) override {
    if (hostGui != nullptr && hostGui->request_resize != nullptr)
      hostGui->request_resize(host, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  }

  // Hands the editor's edits to the host.
  void writeEdits(const clap_output_events_t* out) {
    Edit edit{};
    while (edits.pop(edit)) {
      if (out == nullptr || out->try_push == nullptr) continue;
      if (edit.type == CLAP_EVENT_PARAM_VALUE) {
        clap_event_param_value_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = static_cast<clap_id>(edit.index);
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = edit.value;
        out->try_push(out, &event.header);
      } else {
        clap_event_param_gesture_t event{};
        event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, edit.type, 0};
        event.param_id = static_cast<clap_id>(edit.index);
        out->try_push(out, &event.header);
      }
    }
  }
};

// Valid for a plug-in made by factoryCreate, which stores the instance in plugin_data.
ClapInstance* self(const clap_plugin_t* plugin) { return static_cast<ClapInstance*>(plugin->plugin_data); }

// The plug-in's face once init has made it; null before (every call that needs it is refused).
PluginInstance* faceOf(const clap_plugin_t* plugin) { return self(plugin)->face.get(); }

// The event as its full record, or null when the host declares fewer bytes than the record
// holds (the rest would be read from whatever follows it).
template <class Record>
const Record* eventAs(const clap_event_header_t* header) {
  return header->size >= sizeof(Record) ? reinterpret_cast<const Record*>(header) : nullptr;
}

// A value the host sets for one of our parameters: a core PARAM_VALUE event of its full size,
// a valid index and a finite value; null for anything else.
const clap_event_param_value_t* parameterValueEvent(const clap_event_header_t* header) {
  if (header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE) return nullptr;
  const auto* param = eventAs<clap_event_param_value_t>(header);
  if (param == nullptr || !validParameterIndex(static_cast<int>(param->param_id)) || !std::isfinite(param->value))
    return nullptr;
  return param;
}

// The input event at `index`, or null for a missing one or one too short for its header.
const clap_event_header_t* inputEvent(const clap_input_events_t* in, uint32_t index) {
  const clap_event_header_t* header = in->get(in, index);
  if (header == nullptr || header->size < sizeof(clap_event_header_t)) return nullptr;
  return header;
}

// The number of input events; none when the host gives no list or no functions.
uint32_t inputEventCount(const clap_input_events_t* in) {
  return in != nullptr && in->size != nullptr && in->get != nullptr ? in->size(in) : 0;
}

// A choke ends its keys as fast as the instrument ends a note: a note-off of each key it names
// (the key's damper falls, as after any note-off: a held sustain pedal or a key without damper
// keeps sounding), and with every key and every note named, all sound off, which also lifts the
// pedal. Ports and channels are not told apart: the instrument has one of each.
void choke(ClapInstance& instance, int frame, const clap_event_note_t& note) {
  // -1 is let through because it means every key. Anything else outside 0..127 would index past
  // keyNoteIds.
  if (note.key < -1 || note.key > 127) return;
  if (note.key == -1 && note.note_id == -1) {
    // A control change on the first channel: controller 120 is MIDI's all sound off.
    const unsigned char allSoundOff[3] = {0xB0, 120, 0};
    instance.face->midiAt(frame, allSoundOff);
    return;
  }
  for (int key = 0; key < 128; ++key) {
    // A field of -1 matches every key, and a named field must agree. Key 60 with id -1 ends key 60
    // whatever its id. Key -1 with id 7 ends each key whose last stored id is 7. Key 60 with id 7
    // ends key 60 only if its stored id is 7.
    if ((note.key != -1 && key != note.key) || (note.note_id != -1 && instance.keyNoteIds[key] != note.note_id))
      continue;
    const unsigned char noteOff[3] = {0x80, static_cast<unsigned char>(key), 0};
    instance.face->midiAt(frame, noteOff);
  }
}

// Maps 0..1 to 0..127, rounding halves away from zero: 0.5 gives 63.5 and so 64. Values beyond the
// range are clamped, so 1.2 gives 152 and then 127.
unsigned char midiVelocity(double velocity) {
  return static_cast<unsigned char>(std::clamp<long>(std::lround(velocity * 127.0), 0, 127));
}

// One input event at its sample: notes and MIDI to the instance, parameter values cut the run.
// Note expressions, every other event and events shorter than their type are passed over.
void handleEvent(ClapInstance& instance, const clap_event_header_t* header) {
  PluginInstance& face = *instance.face;
  if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) return;
  const int frame = static_cast<int>(header->time);
  switch (header->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF: {
      const auto* note = eventAs<clap_event_note_t>(header);
      if (note == nullptr || note->key < 0 || note->key > 127) return;
      const unsigned char channel =
          static_cast<unsigned char>(note->channel >= 0 && note->channel < 16 ? note->channel : 0);
      unsigned char message[3] = {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note->key),
                                  midiVelocity(note->velocity)};
      if (header->type == CLAP_EVENT_NOTE_ON) {
        message[0] = static_cast<unsigned char>(0x90 | channel);
        message[2] = std::max<unsigned char>(message[2], 1);  // velocity 0 would mean note off
        instance.keyNoteIds[note->key] = note->note_id;
      }
      face.midiAt(frame, message);
      return;
    }
    case CLAP_EVENT_NOTE_CHOKE:
      if (const auto* note = eventAs<clap_event_note_t>(header)) choke(instance, frame, *note);
      return;
    case CLAP_EVENT_MIDI: {
      const auto* midi = eventAs<clap_event_midi_t>(header);
      if (midi == nullptr || midi->data[0] < 0x80 || midi->data[0] >= 0xF0) return;
      face.midiAt(frame, midi->data);
      return;
    }
    case CLAP_EVENT_PARAM_VALUE:
      if (const auto* param = parameterValueEvent(header))
        face.parameterAt(frame, static_cast<int>(param->param_id), static_cast<float>(param->value));
      return;
    default: return;
  }
}

// --- Plug-in ---

bool init(const clap_plugin_t* plugin) {
  ClapInstance* instance = self(plugin);
  if (instance->face) return false;  // initialised already
  const clap_host_t* host = instance->host;
  if (host->get_extension == nullptr) return false;
  instance->hostParams = static_cast<const clap_host_params_t*>(host->get_extension(host, CLAP_EXT_PARAMS));
  instance->hostTimer =
      static_cast<const clap_host_timer_support_t*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
  instance->hostState = static_cast<const clap_host_state_t*>(host->get_extension(host, CLAP_EXT_STATE));
  instance->hostGui = static_cast<const clap_host_gui_t*>(host->get_extension(host, CLAP_EXT_GUI));
  instance->face = PluginInstance::create(instance->instrument);
  if (!instance->face) return false;
  std::fill(std::begin(instance->keyNoteIds), std::end(instance->keyNoteIds), -1);
  instance->face->setListener(instance);
  return true;
}

void destroy(const clap_plugin_t* plugin) {
  ClapInstance* instance = self(plugin);
  if (instance->idleTimer != CLAP_INVALID_ID && instance->hostTimer != nullptr)
    instance->hostTimer->unregister_timer(instance->host, instance->idleTimer);
  if (instance->face && instance->editorOpen) instance->face->closeEditor();
  delete instance;  // the face deactivates a host's running instance first
}

// Main thread, inactive, after init. The rate must be positive and the largest run at least
// the smallest (and at least one frame); otherwise, or when active already, refused.
bool activate(const clap_plugin_t* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  ClapInstance* instance = self(plugin);
  if (!instance->face || instance->active || !(sampleRate > 0.0) || !std::isfinite(sampleRate) || maxFrames < 1 ||
      minFrames > maxFrames)
    return false;
  instance->face->activate(sampleRate, static_cast<int>(std::min<uint32_t>(maxFrames, 1u << 20)));
  instance->active = true;
  return true;
}

// Main thread. A host that forgot stop_processing has processing stopped first.
void deactivate(const clap_plugin_t* plugin) {
  ClapInstance* instance = self(plugin);
  if (!instance->active) return;
  instance->processing = false;
  instance->face->deactivate();
  instance->active = false;
}

// Audio thread, active: process is answered only between start and stop.
bool startProcessing(const clap_plugin_t* plugin) {
  ClapInstance* instance = self(plugin);
  if (!instance->active || instance->processing) return false;
  instance->processing = true;
  return true;
}
void stopProcessing(const clap_plugin_t* plugin) { self(plugin)->processing = false; }
void reset(const clap_plugin_t*) {}

// The first output port's two channels, or false when the host gave fewer.
bool stereoOutputs(const clap_process_t& process, float*& left, float*& right) {
  if (process.audio_outputs_count < 1 || process.audio_outputs == nullptr) return false;
  const clap_audio_buffer_t& port = process.audio_outputs[0];
  if (port.channel_count < 2 || port.data32 == nullptr) return false;
  left = port.data32[0];
  right = port.data32[1];
  return left != nullptr && right != nullptr;
}

// Audio thread, while processing. The input events arrive in time order. Without two output
// channels to write, nothing is rendered or written and the host is told to discard the block.
clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* process) {
  ClapInstance* instance = self(plugin);
  float* left = nullptr;
  float* right = nullptr;
  if (!instance->processing || process == nullptr || !stereoOutputs(*process, left, right)) return CLAP_PROCESS_ERROR;
  PluginInstance& face = *instance->face;
  face.beginRun(left, right, static_cast<int>(std::min<uint32_t>(process->frames_count, INT32_MAX)));
  const clap_input_events_t* in = process->in_events;
  const uint32_t count = inputEventCount(in);
  for (uint32_t i = 0; i < count; ++i)
    if (const clap_event_header_t* header = inputEvent(in, i)) handleEvent(*instance, header);
  face.endRun();
  instance->writeEdits(process->out_events);
  return CLAP_PROCESS_CONTINUE;
}

// --- Parameters ---

uint32_t paramsCount(const clap_plugin_t*) { return kNumParams; }

bool paramsInfo(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
  if (!validParameterIndex(static_cast<int>(index)) || info == nullptr) return false;
  const ParameterInfo& row = parameterInfo(static_cast<int>(index));
  *info = clap_param_info_t{};
  info->id = index;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  if (row.toggle) info->flags |= CLAP_PARAM_IS_STEPPED;
  std::snprintf(info->name, sizeof info->name, "%s", row.name);
  info->min_value = 0.0;
  info->max_value = 1.0;
  info->default_value = row.defaultValue;
  return true;
}

bool paramsValue(const clap_plugin_t* plugin, clap_id id, double* value) {
  if (faceOf(plugin) == nullptr || !validParameterIndex(static_cast<int>(id)) || value == nullptr) return false;
  *value = faceOf(plugin)->parameter(static_cast<int>(id));
  return true;
}

bool paramsValueToText(const clap_plugin_t*, clap_id id, double value, char* text, uint32_t size) {
  if (!validParameterIndex(static_cast<int>(id)) || text == nullptr || size == 0) return false;
  PluginInstance::parameterText(static_cast<int>(id), static_cast<float>(value), text, size);
  return true;
}

bool paramsTextToValue(const clap_plugin_t*, clap_id id, const char* text, double* value) {
  float parsed = 0.0f;
  if (value == nullptr || !PluginInstance::parameterFromText(static_cast<int>(id), text, parsed)) return false;
  *value = parsed;
  return true;
}

// Outside process: values take effect at the next run's first sample.
void paramsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out) {
  ClapInstance* instance = self(plugin);
  if (!instance->face) return;
  const uint32_t count = inputEventCount(in);
  for (uint32_t i = 0; i < count; ++i) {
    const clap_event_header_t* header = inputEvent(in, i);
    if (const auto* param = header != nullptr ? parameterValueEvent(header) : nullptr)
      instance->face->setParameter(static_cast<int>(param->param_id), static_cast<float>(param->value));
  }
  instance->writeEdits(out);
}

// The entries follow the field order of CLAP's structure. The table is static because the host
// keeps the pointer that getExtension returns.
const clap_plugin_params_t kParams = {paramsCount,       paramsInfo,        paramsValue,
                                      paramsValueToText, paramsTextToValue, paramsFlush};

// --- Ports ---

// Notes in the CLAP dialect (on, off, choke; expressions are accepted and passed over) or as
// MIDI 1.0 channel messages; neither MPE nor MIDI 2.0.
uint32_t notePortsCount(const clap_plugin_t*, bool isInput) { return isInput ? 1 : 0; }
bool notePortsGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_note_port_info_t* info) {
  if (!isInput || index != 0 || info == nullptr) return false;
  *info = clap_note_port_info_t{};
  info->id = 0;
  info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
  info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
  std::snprintf(info->name, sizeof info->name, "MIDI In");
  return true;
}
const clap_plugin_note_ports_t kNotePorts = {notePortsCount, notePortsGet};

uint32_t audioPortsCount(const clap_plugin_t*, bool isInput) { return isInput ? 0 : 1; }
bool audioPortsGet(const clap_plugin_t* plugin, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
  if (isInput || index != 0 || info == nullptr) return false;
  *info = clap_audio_port_info_t{};
  info->id = 0;
  std::snprintf(info->name, sizeof info->name, "%s", instrumentInfo(self(plugin)->instrument).displayName);
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}
const clap_plugin_audio_ports_t kAudioPorts = {audioPortsCount, audioPortsGet};

uint32_t latencyGet(const clap_plugin_t*) { return 0; }
const clap_plugin_latency_t kLatency = {latencyGet};

// --- State: the program and the instance's options as text ---

// Main thread. The stream must take every byte: a write that fails, takes nothing or claims
// more than it was given fails the save.
bool stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
  if (faceOf(plugin) == nullptr || stream == nullptr || stream->write == nullptr) return false;
  const std::string text = faceOf(plugin)->stateText();
  std::size_t written = 0;
  while (written < text.size()) {
    const std::size_t left = text.size() - written;
    const int64_t n = stream->write(stream, text.data() + written, left);
    if (n <= 0 || static_cast<uint64_t>(n) > left) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Main thread. The whole stream is read before anything is loaded: a read that fails or
// claims more than it was asked for, and a stream longer than any state, load nothing.
bool stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream) {
  if (faceOf(plugin) == nullptr || stream == nullptr || stream->read == nullptr) return false;
  std::string text;
  char buffer[1024];
  for (;;) {
    const int64_t n = stream->read(stream, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || static_cast<uint64_t>(n) > sizeof buffer) return false;
    if (text.size() + static_cast<std::size_t>(n) > PluginInstance::kMaxStateBytes) return false;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!faceOf(plugin)->loadStateText(text, true)) return false;
  if (ClapInstance* instance = self(plugin); instance->hostParams != nullptr)
    instance->hostParams->rescan(instance->host, CLAP_PARAM_RESCAN_VALUES);
  return true;
}
const clap_plugin_state_t kState = {stateSave, stateLoad};

// --- Editor: the same editor, embedded in the host's window; idles on the host's timer ---

bool guiApiSupported(const clap_plugin_t*, const char* api, bool floating) {
  return !floating && api != nullptr && std::strcmp(api, kWindowApi) == 0;
}
bool guiPreferredApi(const clap_plugin_t*, const char** api, bool* floating) {
  *api = kWindowApi;
  *floating = false;
  return true;
}
bool guiCreate(const clap_plugin_t* plugin, const char* api, bool floating) {
  if (faceOf(plugin) == nullptr || !guiApiSupported(plugin, api, floating)) return false;
  self(plugin)->editorCreated = true;
  return true;
}
void guiDestroy(const clap_plugin_t* plugin) {
  ClapInstance* instance = self(plugin);
  if (instance->idleTimer != CLAP_INVALID_ID && instance->hostTimer != nullptr)
    instance->hostTimer->unregister_timer(instance->host, instance->idleTimer);
  instance->idleTimer = CLAP_INVALID_ID;
  if (instance->editorOpen) instance->face->closeEditor();
  instance->editorOpen = false;
  instance->editorCreated = false;
}
// The host's content scale: the editor is drawn at the nearest of its sizes (100, 150, 200 %)
// unless the user chose one.
bool guiSetScale(const clap_plugin_t* plugin, double scale) {
  if (faceOf(plugin) == nullptr || !std::isfinite(scale) || scale <= 0.0) return false;
  self(plugin)->face->setEditorHostScale(scale);
  return true;
}
bool guiGetSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) {
  int w = 0;
  int h = 0;
  if (faceOf(plugin) == nullptr || width == nullptr || height == nullptr || !faceOf(plugin)->editorSize(w, h))
    return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}
bool guiCanResize(const clap_plugin_t*) { return false; }
bool guiResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }
bool guiAdjustSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) {
  return guiGetSize(plugin, width, height);
}
bool guiSetSize(const clap_plugin_t* plugin, uint32_t width, uint32_t height) {
  uint32_t w = 0;
  uint32_t h = 0;
  return guiGetSize(plugin, &w, &h) && w == width && h == height;
}
bool guiSetParent(const clap_plugin_t* plugin, const clap_window_t* window) {
  ClapInstance* instance = self(plugin);
  if (!instance->editorCreated || window == nullptr || window->api == nullptr ||
      std::strcmp(window->api, kWindowApi) != 0)
    return false;
  void* parent = window->ptr;
  if (!instance->face->openEditor(parent)) return false;
  instance->editorOpen = true;
  if (instance->hostTimer != nullptr && instance->idleTimer == CLAP_INVALID_ID)
    instance->hostTimer->register_timer(instance->host, kEditorIdleMs, &instance->idleTimer);
  return true;
}
bool guiSetTransient(const clap_plugin_t*, const clap_window_t*) { return false; }
void guiSuggestTitle(const clap_plugin_t*, const char*) {}
bool guiShow(const clap_plugin_t* plugin) { return self(plugin)->editorOpen; }
bool guiHide(const clap_plugin_t* plugin) { return self(plugin)->editorOpen; }
const clap_plugin_gui_t kGui = {guiApiSupported, guiPreferredApi, guiCreate,       guiDestroy,    guiSetScale,
                                guiGetSize,      guiCanResize,    guiResizeHints,  guiAdjustSize, guiSetSize,
                                guiSetParent,    guiSetTransient, guiSuggestTitle, guiShow,       guiHide};

void onTimer(const clap_plugin_t* plugin, clap_id id) {
  ClapInstance* instance = self(plugin);
  // The id is compared because the host reports all of a plug-in's timers through this one
  // function.
  if (id == instance->idleTimer && instance->editorOpen) instance->face->idleEditor();
}
const clap_plugin_timer_support_t kTimer = {onTimer};

int setInstanceOption(const void* plugin, int option, double value) {
  PluginInstance* face = faceOf(static_cast<const clap_plugin_t*>(plugin));
  return face != nullptr && face->setInstanceOption(option - 1, value) ? 1 : 0;
}
const InstanceOptionsExtension kInstanceOptions = {setInstanceOption};

// The editor off screen, for tools and tests: open (as guiSetParent does with a window) and
// write what it shows.
int openEditorOffscreen(const void* plugin) {
  ClapInstance* instance = self(static_cast<const clap_plugin_t*>(plugin));
  if (!instance->face || instance->editorOpen || !instance->face->openEditorOffscreen()) return 0;
  instance->editorCreated = true;
  instance->editorOpen = true;
  if (instance->hostTimer != nullptr && instance->idleTimer == CLAP_INVALID_ID)
    instance->hostTimer->register_timer(instance->host, kEditorIdleMs, &instance->idleTimer);
  return 1;
}
int snapshotEditor(const void* plugin, const char* path) {
  ClapInstance* instance = self(static_cast<const clap_plugin_t*>(plugin));
  return instance->editorOpen && path != nullptr && instance->face->snapshotEditor(path) ? 1 : 0;
}
const EditorPicturesExtension kEditorPictures = {openEditorOffscreen, snapshotEditor};

const void* getExtension(const clap_plugin_t*, const char* id) {
  if (id == nullptr) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &kNotePorts;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimer;
  if (std::strcmp(id, kInstanceOptionsExtension) == 0) return &kInstanceOptions;
  if (std::strcmp(id, kEditorPicturesExtension) == 0) return &kEditorPictures;
  return nullptr;
}

void onMainThread(const clap_plugin_t*) {}

// --- Factory: one descriptor per instrument row ---

const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER, CLAP_PLUGIN_FEATURE_STEREO,
                           nullptr};

// Each descriptor points into the string stored beside it. A copy of this object would still point
// into the original, so it is built once in place and handed out by reference.
struct Descriptors {
  std::string ids[kInstruments.size()];
  clap_plugin_descriptor_t descriptors[kInstruments.size()];
  Descriptors() {
    for (std::size_t i = 0; i < kInstruments.size(); ++i) {
      // The host recognises a plug-in by this id and saves it in projects. Changing either part
      // would keep old projects from finding the instrument.
      ids[i] = kFaceIdBase + faceId(kInstruments[i]);
      descriptors[i] = clap_plugin_descriptor_t{};
      descriptors[i].clap_version = CLAP_VERSION;
      descriptors[i].id = ids[i].c_str();
      descriptors[i].name = kInstruments[i].displayName;
      descriptors[i].vendor = kVendorName;
      descriptors[i].url = "";
      descriptors[i].manual_url = "";
      descriptors[i].support_url = "";
      descriptors[i].version = kFaceVersion;
      descriptors[i].description = "Electric grand piano";
      descriptors[i].features = kFeatures;
    }
  }
};

const Descriptors& descriptors() {
  // Built on the first call, which C++ guards against simultaneous callers, and kept until the
  // program ends, because hosts hold on to the descriptor pointers.
  static const Descriptors table;
  return table;
}

uint32_t factoryCount(const clap_plugin_factory_t*) { return static_cast<uint32_t>(kInstruments.size()); }

const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t*, uint32_t index) {
  return index < kInstruments.size() ? &descriptors().descriptors[index] : nullptr;
}

const clap_plugin_t* factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  // The version is checked before any of the host's functions is used, since an incompatible host
  // may lay out its structure differently.
  if (host == nullptr || id == nullptr || !clap_version_is_compatible(host->clap_version)) return nullptr;
  for (std::size_t i = 0; i < kInstruments.size(); ++i) {
    if (descriptors().ids[i] != id) continue;
    // The nothrow form turns a failed allocation into a null result, as an exception must not pass
    // through the C interface.
    auto* instance = new (std::nothrow) ClapInstance;
    if (instance == nullptr) return nullptr;
    instance->host = host;
    instance->instrument = kInstruments[i].id;
    // The entries follow the field order of clap_plugin_t. The face is still null at this point:
    // init creates it, and functions such as activate and process rely on that having succeeded.
    instance->plugin = {&descriptors().descriptors[i],
                        instance,
                        init,
                        destroy,
                        activate,
                        deactivate,
                        startProcessing,
                        stopProcessing,
                        reset,
                        process,
                        getExtension,
                        onMainThread};
    // From here the host owns the instance, through a pointer to its member, and gives it back by
    // calling destroy.
    return &instance->plugin;
  }
  return nullptr;
}

const clap_plugin_factory_t kFactory = {factoryCount, factoryDescriptor, factoryCreate};

bool entryInit(const char*) { return true; }
void entryDeinit() {}
// The plug-in factory is the only kind offered. Any other id gets null.
const void* entryFactory(const char* id) { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr; }

}  // namespace
}  // namespace kv30::clapface

// Exported under its C name; clap/entry.h declares it with the export attribute.
extern "C" const clap_plugin_entry_t clap_entry = {CLAP_VERSION, kv30::clapface::entryInit, kv30::clapface::entryDeinit,
                                                   kv30::clapface::entryFactory};
