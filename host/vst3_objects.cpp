/*
 * Provides the objects a VST3 plug-in expects from its host, and builds and takes down the plug-in
 * itself. Each host object holds a facet that pairs a table of C functions with its owner; the
 * plug-in calls through the table, and ownerOf leads from the self pointer back to the C++ object.
 * facetFor answers the plug-in's interface queries with that facet or null. Vst3Plugin::make
 * creates the component, finds its controller, connects the two and lists the visible parameters,
 * and the destructor undoes this in an order that keeps each part valid while it is used.
 */
#include "host/vst3_objects.h"

#include <algorithm>
#include <cstring>

namespace kv30::host {
namespace {

using vst3face::Facet;
using vst3face::ownerOf;

// --- Application context ---

v3_result V3_API applicationName(void*, v3_str_128 name) {
  vst3face::toUtf16("kv30-host", name, 128);
  return V3_OK;
}
// The host makes no objects for the plug-in; the result pointer is cleared so that a caller who
// ignores the error finds null.
v3_result V3_API applicationCreate(void*, v3_tuid, v3_tuid, void** object) {
  if (object != nullptr) *object = nullptr;
  return V3_NOT_IMPLEMENTED;
}
// The plug-in calls by position in the table, so the shared base functions come first and the
// others must stay in the order the interface declares them.
const v3_host_application_cpp kApplicationTable = {KV30_V3_UNKNOWN, {applicationName, applicationCreate}};

// --- Component handler ---

struct ComponentHandlerTable : v3_funknown {
  v3_component_handler handler;
};
// An edit gesture is counted whether or not anyone listens; the callback is empty until an effect
// installs one.
v3_result V3_API beginEdit(void* self, v3_param_id id) {
  ComponentHandler& handler = ownerOf<ComponentHandler>(self);
  ++handler.begun;
  if (handler.gesture) handler.gesture(id, true);
  return V3_OK;
}
v3_result V3_API performEdit(void* self, v3_param_id id, double value) {
  // Tested because an edit may arrive before the callback is set, in which case it is accepted and
  // ignored.
  if (auto& performed = ownerOf<ComponentHandler>(self).performed) performed(id, value);
  return V3_OK;
}
v3_result V3_API endEdit(void* self, v3_param_id id) {
  ComponentHandler& handler = ownerOf<ComponentHandler>(self);
  ++handler.ended;
  if (handler.gesture) handler.gesture(id, false);
  return V3_OK;
}
v3_result V3_API restartComponent(void*, int32_t) { return V3_OK; }
const ComponentHandlerTable kHandlerTable = {KV30_V3_UNKNOWN, {beginEdit, performEdit, endEdit, restartComponent}};

// --- Memory stream ---

struct StreamTable : v3_funknown {
  v3_bstream stream;
};
// Reads at most what is left: with 10 bytes, position 8 and size 4, it copies 2. At the end it
// still answers V3_OK with a count of 0, and a negative size counts as 0.
v3_result V3_API streamRead(void* self, void* buffer, int32_t size, int32_t* read) {
  MemoryStream& stream = ownerOf<MemoryStream>(self);
  // A seek may leave the position beyond the end; the inner min then makes the remainder 0, where
  // a plain subtraction of unsigned numbers would wrap to a huge count.
  const std::size_t count = std::min<std::size_t>(size > 0 ? static_cast<std::size_t>(size) : 0,
                                                  stream.bytes.size() - std::min(stream.position, stream.bytes.size()));
  if (count > 0) std::memcpy(buffer, stream.bytes.data() + stream.position, count);
  stream.position += count;
  if (read != nullptr) *read = static_cast<int32_t>(count);
  return V3_OK;
}
v3_result V3_API streamWrite(void* self, void* buffer, int32_t size, int32_t* written) {
  MemoryStream& stream = ownerOf<MemoryStream>(self);
  if (size < 0 || buffer == nullptr) return V3_INVALID_ARG;
  // After a seek beyond the end the gap is filled with zero bytes, so that the replace below
  // starts inside the string.
  if (stream.position > stream.bytes.size()) stream.bytes.resize(stream.position);
  // Overwrites what is there and grows for the rest: with 10 bytes, position 8 and size 4, the
  // last 2 bytes are replaced by 4 and the stream holds 12.
  stream.bytes.replace(stream.position,
                       std::min<std::size_t>(static_cast<std::size_t>(size), stream.bytes.size() - stream.position),
                       static_cast<const char*>(buffer), static_cast<std::size_t>(size));
  stream.position += static_cast<std::size_t>(size);
  if (written != nullptr) *written = size;
  return V3_OK;
}
v3_result V3_API streamSeek(void* self, int64_t offset, int32_t mode, int64_t* result) {
  MemoryStream& stream = ownerOf<MemoryStream>(self);
  // A mode other than current or end counts from the start. From the end of 100 bytes, an offset
  // of -4 gives position 96.
  int64_t base = 0;
  if (mode == V3_SEEK_CUR) base = static_cast<int64_t>(stream.position);
  if (mode == V3_SEEK_END) base = static_cast<int64_t>(stream.bytes.size());
  // A target before the start is refused and the position stays as it was.
  if (base + offset < 0) return V3_INVALID_ARG;
  stream.position = static_cast<std::size_t>(base + offset);
  if (result != nullptr) *result = static_cast<int64_t>(stream.position);
  return V3_OK;
}
v3_result V3_API streamTell(void* self, int64_t* position) {
  if (position == nullptr) return V3_INVALID_ARG;
  *position = static_cast<int64_t>(ownerOf<MemoryStream>(self).position);
  return V3_OK;
}
const StreamTable kStreamTable = {KV30_V3_UNKNOWN, {streamRead, streamWrite, streamSeek, streamTell}};

// --- Parameter changes ---

using Queue = ParameterChanges::Queue;

v3_param_id V3_API queueId(void* self) { return ownerOf<Queue>(self).id; }
int32_t V3_API pointCount(void* self) { return static_cast<int32_t>(ownerOf<Queue>(self).points.size()); }
// Copies one point out; an index outside the queue or a null result pointer is refused before
// anything is written.
v3_result V3_API point(void* self, int32_t index, int32_t* offset, double* value) {
  const Queue& queue = ownerOf<Queue>(self);
  if (index < 0 || index >= static_cast<int32_t>(queue.points.size()) || offset == nullptr || value == nullptr)
    return V3_INVALID_ARG;
  *offset = queue.points[static_cast<std::size_t>(index)].offset;
  *value = queue.points[static_cast<std::size_t>(index)].value;
  return V3_OK;
}
// The point goes to the end whatever its offset, so the index answered is that of the last one:
// the third point gets 2.
v3_result V3_API addPoint(void* self, int32_t offset, double value, int32_t* index) {
  Queue& queue = ownerOf<Queue>(self);
  queue.points.push_back({offset, value});
  if (index != nullptr) *index = static_cast<int32_t>(queue.points.size()) - 1;
  return V3_OK;
}
const v3_param_value_queue_cpp kQueueTable = {KV30_V3_UNKNOWN, {queueId, pointCount, point, addPoint}};

int32_t V3_API changesCount(void* self) { return ownerOf<ParameterChanges>(self).count(); }
v3_param_value_queue** V3_API changesQueue(void* self, int32_t index) {
  ParameterChanges& changes = ownerOf<ParameterChanges>(self);
  // The bound is count() and not the size of the pool, which may hold spare queues from earlier
  // blocks.
  if (index < 0 || index >= changes.count()) return nullptr;
  return vst3face::asInterface<v3_param_value_queue>(changes.queue(index).facet);
}
// Asking again for an id that already has a queue gives that same queue, so a parameter has one
// queue at most.
v3_param_value_queue** V3_API changesAdd(void* self, v3_param_id* id, int32_t* index) {
  if (id == nullptr) return nullptr;
  return vst3face::asInterface<v3_param_value_queue>(ownerOf<ParameterChanges>(self).queueFor(*id, index).facet);
}
const v3_param_changes_cpp kChangesTable = {KV30_V3_UNKNOWN, {changesCount, changesQueue, changesAdd}};

// --- Event list ---

uint32_t V3_API eventCount(void* self) { return static_cast<uint32_t>(ownerOf<Vst3EventList>(self).events.size()); }
v3_result V3_API eventAt(void* self, int32_t index, v3_event* event) {
  const Vst3EventList& list = ownerOf<Vst3EventList>(self);
  if (index < 0 || index >= static_cast<int32_t>(list.events.size()) || event == nullptr) return V3_INVALID_ARG;
  *event = list.events[static_cast<std::size_t>(index)];
  return V3_OK;
}
v3_result V3_API eventAdd(void* self, v3_event* event) {
  if (event == nullptr) return V3_INVALID_ARG;
  // The list takes the event by value from the plug-in's pointer.
  ownerOf<Vst3EventList>(self).add(*event);
  return V3_OK;
}
const v3_event_list_cpp kEventsTable = {KV30_V3_UNKNOWN, {eventCount, eventAt, eventAdd}};

// --- Plug frame and run loop ---

v3_result V3_API resizeView(void*, v3_plugin_view**, v3_view_rect*) { return V3_FALSE; }
// The one request of a frame, to resize the view, is answered with V3_FALSE, so no window changes
// its size here.
const v3_plugin_frame_cpp kFrameTable = {KV30_V3_UNKNOWN, {resizeView}};

// Handlers for file descriptors are not offered; a view is driven by its timers alone.
v3_result V3_API registerHandler(void*, v3_event_handler**, int) { return V3_NOT_IMPLEMENTED; }
v3_result V3_API unregisterHandler(void*, v3_event_handler**) { return V3_NOT_IMPLEMENTED; }
// Takes a reference, held until the timer is unregistered. The interval is not stored: the timer
// fires at each call of fireTimers, so its pace is that of the host's idle calls.
v3_result V3_API registerTimer(void* self, v3_timer_handler** timer, uint64_t) {
  if (timer == nullptr) return V3_INVALID_ARG;
  v3_cpp_obj_ref(timer);
  ownerOf<PlugFrame>(self).timers.push_back(timer);
  return V3_OK;
}
v3_result V3_API unregisterTimer(void* self, v3_timer_handler** timer) {
  auto& timers = ownerOf<PlugFrame>(self).timers;
  const auto found = std::find(timers.begin(), timers.end(), timer);
  if (found == timers.end()) return V3_INVALID_ARG;
  // Erased before the reference is released, since the release may destroy the timer and the list
  // must not still point to it.
  timers.erase(found);
  v3_cpp_obj_unref(timer);
  return V3_OK;
}
const v3_run_loop_cpp kRunLoopTable = {KV30_V3_UNKNOWN,
                                       {registerHandler, unregisterHandler, registerTimer, unregisterTimer}};

}  // namespace

HostApplication::HostApplication() : facet_{&kApplicationTable, this} {}
// The base interface and the specific one share a facet, because the table starts with the base
// functions. Other ids get null, and the objects below answer in the same way.
void* HostApplication::facetFor(const v3_tuid iid) {
  return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_host_application_iid) ? &facet_ : nullptr;
}

ComponentHandler::ComponentHandler() : facet_{&kHandlerTable, this} {}
void* ComponentHandler::facetFor(const v3_tuid iid) {
  return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_component_handler_iid) ? &facet_ : nullptr;
}

MemoryStream::MemoryStream() : facet_{&kStreamTable, this} {}
void* MemoryStream::facetFor(const v3_tuid iid) {
  return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid) ? &facet_ : nullptr;
}

ParameterChanges::Queue::Queue() : facet{&kQueueTable, this} {}
void* ParameterChanges::Queue::facetFor(const v3_tuid iid) {
  return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_value_queue_iid) ? &facet : nullptr;
}

ParameterChanges::ParameterChanges() : facet_{&kChangesTable, this} {}
void* ParameterChanges::facetFor(const v3_tuid iid) {
  return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_param_changes_iid) ? &facet_ : nullptr;
}

// Finds the queue of an id among the first count_ entries or opens the next one. Queues past
// count_ are spares whose memory is used again, so a block with no more parameters than before
// allocates no queue.
ParameterChanges::Queue& ParameterChanges::queueFor(v3_param_id id, int32_t* index) {
  for (int i = 0; i < count_; ++i) {
    if (queues_[static_cast<std::size_t>(i)]->id != id) continue;
    if (index != nullptr) *index = i;
    return *queues_[static_cast<std::size_t>(i)];
  }
  // The queues are held by pointer because each one's facet stores its own address, and the
  // plug-in may hold that facet while the vector grows.
  if (count_ == static_cast<int>(queues_.size())) queues_.push_back(std::make_unique<Queue>());
  Queue& queue = *queues_[static_cast<std::size_t>(count_)];
  queue.id = id;
  // A reused queue still has the points of its earlier use.
  queue.points.clear();
  if (index != nullptr) *index = count_;
  ++count_;
  return queue;
}

Vst3EventList::Vst3EventList() : facet_{&kEventsTable, this} {}
void* Vst3EventList::facetFor(const v3_tuid iid) {
  return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_event_list_iid) ? &facet_ : nullptr;
}

PlugFrame::PlugFrame() : frameFacet_{&kFrameTable, this}, loopFacet_{&kRunLoopTable, this} {}
void* PlugFrame::facetFor(const v3_tuid iid) {
  // This object has two interfaces with a table each; a view is given the frame and finds the run
  // loop by querying it.
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) return &frameFacet_;
  if (v3_tuid_match(iid, v3_run_loop_iid)) return &loopFacet_;
  return nullptr;
}
void PlugFrame::fireTimers() {
  // Walks a copy, because a timer's callback may register or unregister timers and so change the
  // list. One registered meanwhile first fires at the next call.
  const std::vector<v3_timer_handler**> now = timers;
  for (v3_timer_handler** timer : now) v3_cpp_obj(timer)->on_timer(timer);
}

// --- The plug-in ---

bool Vst3Plugin::make(v3_plugin_factory** factory, const v3_tuid classId, std::string& error) {
  // Each failure returns with the members as far as they were made, and a failed pointer is set
  // back to null, so that the destructor can tell what has to be released.
  v3_plugin_factory* table = v3_cpp_obj(factory);
  if (table->create_instance(factory, classId, v3_component_iid, reinterpret_cast<void**>(&component)) != V3_OK ||
      component == nullptr) {
    component = nullptr;
    error = "the VST3 factory made no component";
    return false;
  }
  // The component is initialised with the host's context before it is asked for its other
  // interfaces.
  if (v3_cpp_obj_initialize(component, application.context()) != V3_OK) {
    error = "the VST3 component did not initialise";
    return false;
  }
  if (v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor) != V3_OK || processor == nullptr) {
    processor = nullptr;
    error = "the VST3 component is no audio processor";
    return false;
  }
  // A plug-in either names a separate controller class, which is created here, or has the
  // component act as its own controller, which the query in the other branch finds.
  v3_tuid controllerId{};
  if (componentTable()->get_controller_class_id(component, controllerId) == V3_OK &&
      table->create_instance(factory, controllerId, v3_edit_controller_iid, reinterpret_cast<void**>(&controller)) ==
          V3_OK &&
      controller != nullptr) {
    // Tells the destructor that the controller is an object of its own and needs its own terminate
    // call.
    separateController = true;
    v3_cpp_obj_initialize(controller, application.context());
  } else if (v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller) != V3_OK) {
    controller = nullptr;
    error = "the VST3 plug-in has no edit controller";
    return false;
  }
  // Both sides have to offer a connection point; then each is told of the other so that messages
  // can pass both ways. If only the component has one, nothing is connected, but the reference is
  // still released at the end.
  if (separateController && v3_cpp_obj_query_interface(component, v3_connection_point_iid, &componentPoint_) == V3_OK &&
      v3_cpp_obj_query_interface(controller, v3_connection_point_iid, &controllerPoint_) == V3_OK) {
    v3_cpp_obj(componentPoint_)->connect(componentPoint_, controllerPoint_);
    v3_cpp_obj(controllerPoint_)->connect(controllerPoint_, componentPoint_);
  }
  controllerTable()->set_component_handler(controller, handler.handler());
  // The component writes its state into memory and the controller reads it back, so that both
  // start from the same values.
  MemoryStream state;
  if (componentTable()->get_state(component, state.stream()) == V3_OK) {
    // Writing left the position at the end; without this rewind the controller would read 0 bytes.
    state.position = 0;
    controllerTable()->set_component_state(controller, state.stream());
  }
  const int32_t count = controllerTable()->get_parameter_count(controller);
  // visibleIds and visibleNames grow together, so one index serves both and is the VST2 parameter
  // number. Of three parameters with the second hidden, the third gets index 1.
  for (int32_t i = 0; i < count; ++i) {
    v3_param_info info{};
    // Hidden parameters and the program change are no parameters of the VST2 record.
    if (controllerTable()->get_parameter_info(controller, i, &info) != V3_OK ||
        (info.flags & (V3_PARAM_IS_HIDDEN | V3_PARAM_PROGRAM_CHANGE)) != 0)
      continue;
    visibleIds.push_back(info.param_id);
    visibleNames.push_back(vst3face::fromUtf16(info.title, 128));
  }
  // Optional: with a null mapping the effect sends no controllers to the plug-in.
  if (v3_cpp_obj_query_interface(controller, v3_midi_mapping_iid, &mapping) != V3_OK) mapping = nullptr;
  return true;
}

Vst3Plugin::~Vst3Plugin() {
  // The handler is taken away first, so that the controller no longer calls it during the steps
  // below.
  if (controller != nullptr) controllerTable()->set_component_handler(controller, nullptr);
  // Disconnecting mirrors the connection in make, and comes before the references to the two
  // points are given up.
  if (componentPoint_ != nullptr && controllerPoint_ != nullptr) {
    v3_cpp_obj(componentPoint_)->disconnect(componentPoint_, controllerPoint_);
    v3_cpp_obj(controllerPoint_)->disconnect(controllerPoint_, componentPoint_);
  }
  if (componentPoint_ != nullptr) v3_cpp_obj_unref(componentPoint_);
  if (controllerPoint_ != nullptr) v3_cpp_obj_unref(controllerPoint_);
  if (mapping != nullptr) v3_cpp_obj_unref(mapping);
  if (controller != nullptr) {
    // A controller that is the component itself is terminated once, with the component below; here
    // only the reference from the query is released.
    if (separateController) v3_cpp_obj_terminate(controller);
    v3_cpp_obj_unref(controller);
  }
  // The processor is a further interface of the component, so its reference goes before the
  // component is terminated and released.
  if (processor != nullptr) v3_cpp_obj_unref(processor);
  if (component != nullptr) {
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
  }
}

}  // namespace kv30::host
