// The controller: the parameters as the host lists them (16 automatable, 128 hidden MIDI
// controllers), their texts, the MIDI mapping, the program list, and the values the host and
// the processor's state report. Main thread throughout.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vst3/vst3_face.h"

namespace kv30::vst3face {
namespace {

// Presents one Controller object to the host through four facets: the C functions recover the
// object from `self` and forward to it, or answer from constant tables where no state is needed.
// Values come from the host, from the processor's saved state or from an edit, and are kept here
// so that the host and a newly made editor can read them. Parameter changes by the host or an edit
// go on to the processor, by direct call when it is linked, otherwise as a message, which needs
// initialize to have supplied the host application and connect the connection.
Controller& controllerOf(void* self) { return ownerOf<Controller>(self); }

// Guards the indexing of controllers_: an id that passes gives an offset from kFirstControllerId
// between 0 and kControllerCount - 1.
bool isController(v3_param_id id) { return id >= kFirstControllerId && id < kFirstControllerId + kControllerCount; }

// --- IEditController ---

v3_result V3_API initialize(void* self, v3_funknown** context) {
  controllerOf(self).setHostContext(context);
  return V3_OK;
}
// Drops the references to the host's application and connection. A direct link to a processor and
// the component handler stay until disconnect, setComponentHandler or the destructor changes them.
v3_result V3_API terminate(void* self) {
  controllerOf(self).setHostContext(nullptr);
  controllerOf(self).setHostConnection(nullptr);
  return V3_OK;
}

v3_result V3_API setComponentState(void* self, v3_bstream** stream) {
  return controllerOf(self).setComponentState(stream);
}
// The controller keeps nothing of its own: everything heard is the processor's state.
v3_result V3_API setState(void*, v3_bstream**) { return V3_OK; }
v3_result V3_API getState(void*, v3_bstream**) { return V3_OK; }

int32_t V3_API parameterCount(void*) { return kParameterCount; }
v3_result V3_API parameterInfo(void* self, int32_t index, v3_param_info* info) {
  if (info == nullptr) return V3_INVALID_ARG;
  return controllerOf(self).parameterInfo(index, *info);
}

// Formats the value passed in, not the current one, so the host can ask about values that are not
// set. A controller at 0.5 is 63.5 of 127 and reads "64"; an unknown id is refused before `output`
// is touched.
v3_result V3_API stringForValue(void*, v3_param_id id, double value, v3_str_128 output) {
  char text[64] = {};
  if (id == kProgramId)
    std::snprintf(text, sizeof text, "%s", kFactoryPresets[static_cast<std::size_t>(programOfValue(value))].name);
  else if (id < static_cast<v3_param_id>(kNumParams))
    PluginInstance::parameterText(static_cast<int>(id), static_cast<float>(std::clamp(value, 0.0, 1.0)), text,
                                  sizeof text);
  else if (isController(id))
    std::snprintf(text, sizeof text, "%ld", std::lround(std::clamp(value, 0.0, 1.0) * 127.0));
  else
    return V3_INVALID_ARG;
  toUtf16(text, output, 128);
  return V3_OK;
}

v3_result V3_API valueForString(void*, v3_param_id id, int16_t* input, double* output) {
  if (input == nullptr || output == nullptr) return V3_INVALID_ARG;
  const std::string text = fromUtf16(input, 128);
  if (id == kProgramId) {
    // The text must equal a preset's name exactly, case included; the first match gives the value.
    for (int program = 0; program < kProgramCount; ++program) {
      if (text != kFactoryPresets[static_cast<std::size_t>(program)].name) continue;
      *output = valueOfProgram(program);
      return V3_OK;
    }
    return V3_FALSE;
  }
  if (isController(id)) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // No digits at all is a refusal, but text after a number is ignored. "64 x" reads as 64, and
    // "200" is held to 127 and so gives 1.0.
    if (end == text.c_str()) return V3_FALSE;
    *output = static_cast<double>(std::clamp(number, 0L, 127L)) / 127.0;
    return V3_OK;
  }
  float value = 0.0f;
  if (!PluginInstance::parameterFromText(static_cast<int>(id), text.c_str(), value)) return V3_FALSE;
  *output = value;
  return V3_OK;
}

// Every value is its own plain value (0..1); a controller's plain value is 0..127, the program
// change's the program's number.
double V3_API toPlain(void*, v3_param_id id, double normalised) {
  if (id == kProgramId) return programOfValue(normalised);
  // Rounding makes the plain value a whole controller number: 0.5 gives 63.5, which becomes 64,
  // and toNormalised turns that into 64/127, about 0.504.
  return isController(id) ? std::round(normalised * 127.0) : normalised;
}
double V3_API toNormalised(void*, v3_param_id id, double plain) {
  // A fractional number goes to the nearest program, and one outside the list is held to its first
  // or last entry.
  if (id == kProgramId) return valueOfProgram(std::clamp(static_cast<int>(std::lround(plain)), 0, kProgramCount - 1));
  return isController(id) ? plain / 127.0 : plain;
}

double V3_API valueNormalised(void* self, v3_param_id id) { return controllerOf(self).value(id); }
v3_result V3_API setValueNormalised(void* self, v3_param_id id, double value) {
  return controllerOf(self).setHostValue(id, value);
}

v3_result V3_API setComponentHandler(void* self, v3_component_handler** handler) {
  controllerOf(self).setHandler(handler);
  return V3_OK;
}

// Answers null for any view name but "editor", while a view already exists, or when memory runs
// out. No reference is added here: the one the view is created with goes to the host.
v3_plugin_view** V3_API createView(void* self, const char* name) {
  if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
  View* view = controllerOf(self).createView();
  return view != nullptr ? reinterpret_cast<v3_plugin_view**>(&view->viewFacet) : nullptr;
}

// The host calls these entries by position, so their order must match the interface's declaration.
// The base groups come first, which lets facetFor answer the unknown, plug-in base and edit
// controller ids with this one table.
const v3_edit_controller_cpp kControllerTable = {
    KV30_V3_UNKNOWN,
    {initialize, terminate},
    {setComponentState, setState, getState, parameterCount, parameterInfo, stringForValue, valueForString, toPlain,
     toNormalised, valueNormalised, setValueNormalised, setComponentHandler, createView}};

// --- IMidiMapping: every controller number of every channel onto its hidden parameter ---

v3_result V3_API controllerAssignment(void*, int32_t bus, int16_t, int16_t number, v3_param_id* id) {
  // The channel is not looked at, so the same controller number on two channels moves the same
  // parameter. Numbers from kControllerCount up get no mapping.
  if (bus != 0 || number < 0 || number >= kControllerCount || id == nullptr) return V3_FALSE;
  *id = kFirstControllerId + static_cast<v3_param_id>(number);
  return V3_OK;
}

const v3_midi_mapping_cpp kMappingTable = {KV30_V3_UNKNOWN, {controllerAssignment}};

// --- IUnitInfo: the root unit and its program list (the factory presets) ---

int32_t V3_API unitCount(void*) { return 1; }
v3_result V3_API unitInfo(void*, int32_t index, v3_unit_info* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  *info = v3_unit_info{};
  info->id = kRootUnitId;
  // -1 marks a unit without a parent. The program list id below must equal the one programListInfo
  // reports, as the host joins the two by it.
  info->parent_unit_id = -1;
  toUtf16("Root", info->name, 128);
  info->program_list_id = kProgramListId;
  return V3_OK;
}
int32_t V3_API programListCount(void*) { return 1; }
v3_result V3_API programListInfo(void*, int32_t index, v3_program_list_info* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  *info = v3_program_list_info{};
  info->id = kProgramListId;
  toUtf16("Programs", info->name, 128);
  info->programCount = kProgramCount;
  return V3_OK;
}
// Gives the same preset names that stringForValue shows and valueForString looks up, so a name
// taken from this list can be turned back into a program value.
v3_result V3_API programName(void* self, int32_t list, int32_t program, v3_str_128 name) {
  if (list != kProgramListId || program < 0 || program >= kProgramCount || name == nullptr) return V3_INVALID_ARG;
  toUtf16(kFactoryPresets[static_cast<std::size_t>(program)].name, name, 128);
  return V3_OK;
}
v3_result V3_API programInfo(void*, int32_t, int32_t, const char*, v3_str_128) { return V3_FALSE; }
v3_result V3_API hasPitchNames(void*, int32_t, int32_t) { return V3_FALSE; }
v3_result V3_API pitchName(void*, int32_t, int32_t, int16_t, v3_str_128) { return V3_FALSE; }
int32_t V3_API selectedUnit(void*) { return kRootUnitId; }
v3_result V3_API selectUnit(void*, int32_t unit) { return unit == kRootUnitId ? V3_OK : V3_INVALID_ARG; }
// With a single unit, every bus and channel belongs to the root.
v3_result V3_API unitByBus(void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) {
  if (unit == nullptr) return V3_INVALID_ARG;
  *unit = kRootUnitId;
  return V3_OK;
}
v3_result V3_API setUnitProgramData(void*, int32_t, int32_t, v3_bstream**) { return V3_NOT_IMPLEMENTED; }

const v3_unit_information_cpp kUnitTable = {
    KV30_V3_UNKNOWN,
    {unitCount, unitInfo, programListCount, programListInfo, programName, programInfo, hasPitchNames, pitchName,
     selectedUnit, selectUnit, unitByBus, setUnitProgramData}};

// --- IConnectionPoint: a processor of ours connected directly is linked ---

v3_result V3_API connect(void* self, v3_connection_point** other) {
  if (other == nullptr) return V3_INVALID_ARG;
  auto* facet = reinterpret_cast<Facet*>(other);
  // The address of the connection table tells our own processor in this process from an object of
  // the host's that stands between the two. Only after this match is the cast of the owner to
  // Processor valid; reading the vtable first works because it is the first field of the record.
  if (facet->vtable == processorConnectionTable()) {
    auto& processor = *static_cast<Processor*>(facet->owner);
    // Both sides are told, since each keeps a plain pointer to the other. A processor of a
    // different instrument stays unlinked, and the answer is still V3_OK.
    if (processor.instrument() == controllerOf(self).instrument()) {
      controllerOf(self).link(&processor);
      processor.link(&controllerOf(self));
    }
  } else {
    controllerOf(self).setHostConnection(other);  // the host relays messages to the processor
  }
  return V3_OK;
}
// Undoes either kind of connection, whichever was made, without looking at the argument. The
// processor is told before the controller forgets it, as its pointer is needed for that.
v3_result V3_API disconnect(void* self, v3_connection_point**) {
  Controller& controller = controllerOf(self);
  if (Processor* processor = controller.linkedProcessor()) processor->link(nullptr);
  controller.link(nullptr);
  controller.setHostConnection(nullptr);
  return V3_OK;
}
v3_result V3_API notify(void*, v3_message**) { return V3_OK; }

const v3_connection_point_cpp kConnectionTable = {KV30_V3_UNKNOWN, {connect, disconnect, notify}};

}  // namespace

// The table is local to this file; this hands out its address so that other code can recognise a
// controller's connection point by comparing vtables.
const void* controllerConnectionTable() { return &kConnectionTable; }

// --- MIDI learn through the link ---

PluginEditorInterface* LinkedLearn::instance() const {
  // Looked up anew on each request and not stored, because the link can go away while an editor is
  // open. Without a link the learn requests below do nothing and the queries answer 0 or false.
  Processor* processor = controller_.linkedProcessor();
  return processor != nullptr ? &processor->face().editorInterface() : nullptr;
}
Instrument LinkedLearn::getInstrument() const { return controller_.instrument(); }
int LinkedLearn::getLearnedController(int parameter) const {
  PluginEditorInterface* linked = instance();
  return linked != nullptr ? linked->getLearnedController(parameter) : 0;
}
void LinkedLearn::clearLearnedController(int parameter) {
  if (PluginEditorInterface* linked = instance()) linked->clearLearnedController(parameter);
}
void LinkedLearn::armLearn(int parameter) {
  if (PluginEditorInterface* linked = instance()) linked->armLearn(parameter);
}
void LinkedLearn::cancelLearn() {
  if (PluginEditorInterface* linked = instance()) linked->cancelLearn();
}
bool LinkedLearn::isLearnArmed() const {
  PluginEditorInterface* linked = instance();
  return linked != nullptr && linked->isLearnArmed();
}

// --- The controller ---

Controller::Controller(Instrument instrument)
    : controllerFacet{&kControllerTable, this},
      mappingFacet{&kMappingTable, this},
      unitFacet{&kUnitTable, this},
      connectionFacet{&kConnectionTable, this},
      instrument_(instrument),
      programName_(instrumentInfo(instrument).defaultProgramName) {}

// Null when memory runs out. The new object already counts one reference, which belongs to the
// caller.
Controller* Controller::create(Instrument instrument) { return new (std::nothrow) Controller(instrument); }

Controller::~Controller() {
  setHostContext(nullptr);
  setHostConnection(nullptr);
  // The processor and the view may outlive the controller and hold pointers to it, so both are
  // told before it goes. Neither is released here, as the controller holds no reference to them.
  if (processor_ != nullptr) processor_->link(nullptr);
  if (view_ != nullptr) view_->controllerGone();
  if (handler_ != nullptr) v3_cpp_obj_unref(handler_);
}

// Adds no reference; queryInterface does that after a facet is found. An interface added to this
// class needs both its facet and a line here, or the host cannot reach it.
void* Controller::facetFor(const v3_tuid iid) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
      v3_tuid_match(iid, v3_edit_controller_iid))
    return &controllerFacet;
  if (v3_tuid_match(iid, v3_midi_mapping_iid)) return &mappingFacet;
  if (v3_tuid_match(iid, v3_unit_information_iid)) return &unitFacet;
  if (v3_tuid_match(iid, v3_connection_point_iid)) return &connectionFacet;
  return nullptr;
}

// The host application, kept for the messages it makes (null: none).
void Controller::setHostContext(v3_funknown** context) {
  if (application_ != nullptr) v3_cpp_obj_unref(application_);
  application_ = nullptr;
  // A successful query already returns a counted reference, so none is added; the next call or the
  // destructor releases it. A context without the application interface leaves application_ null,
  // and tellProcessor then has no way to make messages.
  if (context != nullptr && *context != nullptr &&
      v3_cpp_obj_query_interface(context, v3_host_application_iid, &application_) != V3_OK)
    application_ = nullptr;
}

void Controller::setHostConnection(v3_connection_point** connection) {
  // The new reference is taken before the old one is dropped, so passing the connection already
  // held cannot free it in between.
  if (connection != nullptr) v3_cpp_obj_ref(connection);
  if (hostConnection_ != nullptr) v3_cpp_obj_unref(hostConnection_);
  hostConnection_ = connection;
}

// The processor's state holds what the host shows, also before a run has carried it there.
void Controller::tellProcessor(int index, float value) {
  if (processor_ != nullptr) {
    processor_->holdValue(index, value);
    return;
  }
  // A message needs the application to create it and the connection to carry it; lacking either,
  // the value stays in the controller alone.
  if (application_ == nullptr || hostConnection_ == nullptr) return;
  v3_tuid messageIid;
  std::memcpy(messageIid, v3_message_iid, sizeof messageIid);
  v3_message** message = nullptr;
  if (v3_cpp_obj(application_)
              ->create_instance(application_, messageIid, messageIid, reinterpret_cast<void**>(&message)) != V3_OK ||
      message == nullptr)
    return;
  v3_cpp_obj(message)->set_message_id(message, kHeldValueMessage);
  v3_attribute_list** attributes = v3_cpp_obj(message)->get_attributes(message);
  // The message goes out only when both the index and the value were stored, so the receiver never
  // gets half a pair. The reference from create_instance is released below in either case.
  if (attributes != nullptr && *attributes != nullptr &&
      v3_cpp_obj(attributes)->set_int(attributes, kHeldValueIdKey, index) == V3_OK &&
      v3_cpp_obj(attributes)->set_float(attributes, kHeldValueKey, value) == V3_OK)
    v3_cpp_obj(hostConnection_)->notify(hostConnection_, message);
  v3_cpp_obj_unref(message);
}

// The processor's state text, read for what it shows: values, options, the program's name.
v3_result Controller::setComponentState(v3_bstream** stream) {
  std::string text;
  if (!readStream(stream, text)) return V3_INVALID_ARG;
  const PluginInstance::StateValues state = PluginInstance::readStateText(text);
  if (!state.known) return V3_FALSE;
  // Uses setValue and not setHostValue: these values come from the processor and need not be sent
  // back to it. A parameter absent from the text keeps its present value.
  for (std::size_t i = 0; i < state.parameters.size(); ++i)
    if (state.parameters[i]) setValue(static_cast<v3_param_id>(i), *state.parameters[i]);
  for (const OptionInfo& row : kOptions) {
    const auto& value = state.options[static_cast<std::size_t>(row.id)];
    if (!value) continue;
    options_[row.id] = *value;
    if (view_ != nullptr && view_->editor() != nullptr) view_->editor()->showOption(row.id, *value);
  }
  // program_ is set directly because setValue with kProgramId would replace the values just
  // restored by the preset's own. A name that matches no preset, as after a rename, leaves
  // program_ as it was.
  if (state.programName) {
    programName_ = *state.programName;
    for (int program = 0; program < kProgramCount; ++program)
      if (programName_ == kFactoryPresets[static_cast<std::size_t>(program)].name) program_ = program;
  }
  return V3_OK;
}

v3_result Controller::parameterInfo(int32_t index, v3_param_info& info) const {
  if (index < 0 || index >= kParameterCount) return V3_INVALID_ARG;
  info = v3_param_info{};
  info.unit_id = kRootUnitId;
  // The index runs over the parameters, then the program change, then the controllers. With 16
  // parameters, index 16 is the program change and index 17 is controller 0 (17 - 16 - 1).
  if (index < kNumParams) {
    const ParameterInfo& row = kv30::parameterInfo(index);
    info.param_id = static_cast<v3_param_id>(index);
    toUtf16(row.name, info.title, 128);
    toUtf16(row.name, info.short_title, 128);
    toUtf16(row.label, info.units, 128);
    // A step count is the number of states less one: 1 for a switch, 0 for a continuous value, and
    // likewise kProgramCount - 1 and 127 below.
    info.step_count = row.toggle ? 1 : 0;
    info.default_normalised_value = row.defaultValue;
    info.flags = V3_PARAM_CAN_AUTOMATE;
    return V3_OK;
  }
  if (index == kNumParams) {
    // The program list's program change: a list of the presets' names.
    info.param_id = kProgramId;
    toUtf16("Program", info.title, 128);
    toUtf16("Program", info.short_title, 128);
    info.step_count = kProgramCount - 1;
    info.flags = V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE;
    return V3_OK;
  }
  const int number = index - kNumParams - 1;
  char title[32];
  std::snprintf(title, sizeof title, "MIDI CC %d", number);
  info.param_id = kFirstControllerId + static_cast<v3_param_id>(number);
  toUtf16(title, info.title, 128);
  toUtf16(title, info.short_title, 128);
  info.step_count = 127;
  info.flags = V3_PARAM_IS_HIDDEN;
  return V3_OK;
}

double Controller::value(v3_param_id id) const {
  if (id == kProgramId) return valueOfProgram(program_);
  if (id < static_cast<v3_param_id>(kNumParams)) return values_[id];
  if (isController(id)) return controllers_[id - kFirstControllerId];
  // An unknown id reads as 0, since this call has no way to report an error.
  return 0.0;
}

v3_result Controller::setValue(v3_param_id id, double value) {
  // Tested before clamping, because std::clamp would let a NaN through into the stored values.
  if (!std::isfinite(value)) return V3_INVALID_ARG;
  const float clamped = static_cast<float>(std::clamp(value, 0.0, 1.0));
  if (id == kProgramId) {
    // A program chosen: its values shown here (the processor applies them itself), the host
    // told to read the values again.
    program_ = programOfValue(value);
    const FactoryPreset& preset = kFactoryPresets[static_cast<std::size_t>(program_)];
    programName_ = preset.name;
    // Each value goes through setValue again, so an open editor follows the program. The host is
    // told after the loop, when reading any parameter already gives the new value.
    for (int i = 0; i < kNumParams; ++i)
      setValue(static_cast<v3_param_id>(i), preset.valuesFor(instrument_)[static_cast<std::size_t>(i)]);
    if (handler_ != nullptr) v3_cpp_obj(handler_)->restart_component(handler_, V3_RESTART_PARAM_VALUES_CHANGED);
    return V3_OK;
  }
  if (isController(id)) {
    controllers_[id - kFirstControllerId] = clamped;
    return V3_OK;
  }
  if (id >= static_cast<v3_param_id>(kNumParams)) return V3_INVALID_ARG;
  values_[id] = clamped;
  if (view_ != nullptr && view_->editor() != nullptr) view_->editor()->showParameter(static_cast<int>(id), clamped);
  return V3_OK;
}

v3_result Controller::setHostValue(v3_param_id id, double value) {
  const v3_result result = setValue(id, value);
  // The value sent is the stored one, already clamped: 1.3 from the host reaches the processor as
  // 1.0. Program changes and MIDI controllers are not passed on by this path.
  if (result == V3_OK && id < static_cast<v3_param_id>(kNumParams)) tellProcessor(static_cast<int>(id), values_[id]);
  return result;
}

void Controller::setHandler(v3_component_handler** handler) {
  // The new handler is counted before the old one is released, so setting the same handler twice
  // keeps it alive.
  if (handler != nullptr) v3_cpp_obj_ref(handler);
  if (handler_ != nullptr) v3_cpp_obj_unref(handler_);
  handler_ = handler;
}

View* Controller::createView() {
  // view_ does not own the view. It is cleared by viewGone, and until then a second request is
  // refused.
  if (view_ != nullptr) return nullptr;  // one editor per controller
  view_ = new (std::nothrow) View(*this);
  return view_;
}

void Controller::viewGone(View* view) {
  // A view other than the current one changes nothing.
  if (view_ == view) view_ = nullptr;
}

std::unique_ptr<RemoteEditor> Controller::makeEditor() {
  RemoteChannel& channel = *this;
  auto editor = std::make_unique<RemoteEditor>(instrument_, channel, &learn_);
  // A new editor starts from the values held here, so it shows the present state without waiting
  // for a change. Options come from the linked instance if there is one, otherwise from the last
  // choice or state seen.
  for (int i = 0; i < kNumParams; ++i) editor->showParameter(i, values_[static_cast<std::size_t>(i)]);
  for (const OptionInfo& row : kOptions)
    editor->showOption(row.id, processor_ != nullptr ? processor_->face().option(row.id) : options_[row.id]);
  return editor;
}

// Stores the value without calling showParameter, unlike setValue. The index must lie within the
// parameters, as it is used unchecked. The processor is told before the host, so its state already
// holds the new value if the host asks for it in response.
void Controller::parameterEdited(int index, float value) {
  values_[static_cast<std::size_t>(index)] = value;
  tellProcessor(index, value);
  if (handler_ != nullptr) v3_cpp_obj(handler_)->perform_edit(handler_, static_cast<v3_param_id>(index), value);
}
// Begin and end bracket the perform_edit calls of one gesture, so the host can record them as a
// single edit; without a handler they do nothing.
void Controller::gestureBegan(int index) {
  if (handler_ != nullptr) v3_cpp_obj(handler_)->begin_edit(handler_, static_cast<v3_param_id>(index));
}
void Controller::gestureEnded(int index) {
  if (handler_ != nullptr) v3_cpp_obj(handler_)->end_edit(handler_, static_cast<v3_param_id>(index));
}

void Controller::editorResized(int width, int height) {
  if (view_ != nullptr) view_->resized(width, height);
}

// An option acts in the linked instance as its own menu does; unlinked, the choice is only
// shown (VST3 carries no message of ours from a controller to a processor in another process).
void Controller::optionChosen(OptionId id, int value) {
  // Kept here even when linked, because makeEditor falls back on it once the link is gone.
  options_[id] = value;
  if (processor_ != nullptr) processor_->face().setOption(id, value);
}

}  // namespace kv30::vst3face
