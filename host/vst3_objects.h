// The objects our VST3 host hands a plug-in (host/vst3_bridge.cpp): its application context, a
// component handler, memory streams, parameter changes, an event list, and a plug-in made and
// connected as hosts do. Each is owned by the host (never freed by a plug-in's release).
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/view.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vst3/vst3_com.h"

namespace kv30::host {

class HostObject : public vst3face::ComObject {
 protected:
  void lastReferenceGone() override {}
};

class HostApplication final : public HostObject {
 public:
  HostApplication();
  void* facetFor(const v3_tuid iid) override;
  v3_funknown** context() { return vst3face::asInterface<v3_funknown>(facet_); }

 private:
  vst3face::Facet facet_;
};

// The controller's edits: values go to `performed` (the processor hears them at its next
// block); gestures are counted.
class ComponentHandler final : public HostObject {
 public:
  ComponentHandler();
  void* facetFor(const v3_tuid iid) override;
  v3_component_handler** handler() { return vst3face::asInterface<v3_component_handler>(facet_); }
  std::function<void(v3_param_id, double)> performed;
  std::function<void(v3_param_id, bool)> gesture;  // true: begun, false: ended
  int begun = 0;
  int ended = 0;

 private:
  vst3face::Facet facet_;
};

class MemoryStream final : public HostObject {
 public:
  MemoryStream();
  void* facetFor(const v3_tuid iid) override;
  v3_bstream** stream() { return vst3face::asInterface<v3_bstream>(facet_); }
  std::string bytes;
  std::size_t position = 0;

 private:
  vst3face::Facet facet_;
};

// Parameter points of one block, one queue per id (in and out).
class ParameterChanges final : public HostObject {
 public:
  struct Point {
    int32_t offset;
    double value;
  };
  struct Queue final : HostObject {
    Queue();
    void* facetFor(const v3_tuid iid) override;
    vst3face::Facet facet;
    v3_param_id id = 0;
    std::vector<Point> points;
  };

  ParameterChanges();
  void* facetFor(const v3_tuid iid) override;
  v3_param_changes** record() { return vst3face::asInterface<v3_param_changes>(facet_); }
  void clear() { count_ = 0; }
  void add(v3_param_id id, int32_t offset, double value) { queueFor(id, nullptr).points.push_back({offset, value}); }
  Queue& queueFor(v3_param_id id, int32_t* index);
  int count() const { return count_; }
  Queue& queue(int index) const { return *queues_[static_cast<std::size_t>(index)]; }

 private:
  vst3face::Facet facet_;
  std::vector<std::unique_ptr<Queue>> queues_;  // kept between blocks; the first count_ in use
  int count_ = 0;
};

class Vst3EventList final : public HostObject {
 public:
  Vst3EventList();
  void* facetFor(const v3_tuid iid) override;
  v3_event_list** record() { return vst3face::asInterface<v3_event_list>(facet_); }
  void clear() { events.clear(); }
  void add(const v3_event& event) { events.push_back(event); }
  std::vector<v3_event> events;

 private:
  vst3face::Facet facet_;
};

// The window an editor is attached to, with a run loop whose timers the host's own loop fires.
class PlugFrame final : public HostObject {
 public:
  PlugFrame();
  void* facetFor(const v3_tuid iid) override;
  v3_plugin_frame** frame() { return vst3face::asInterface<v3_plugin_frame>(frameFacet_); }
  void fireTimers();  // GUI thread: every registered timer once
  std::vector<v3_timer_handler**> timers;

 private:
  vst3face::Facet frameFacet_;
  vst3face::Facet loopFacet_;
};

// One plug-in: its component and processor, its controller (made from the class the component
// names, or the component itself), connected to each other, handed the component's state.
class Vst3Plugin {
 public:
  Vst3Plugin() = default;
  ~Vst3Plugin();
  Vst3Plugin(const Vst3Plugin&) = delete;
  Vst3Plugin& operator=(const Vst3Plugin&) = delete;
  bool make(v3_plugin_factory** factory, const v3_tuid classId, std::string& error);

  v3_component* componentTable() const { return v3_cpp_obj(component); }
  v3_audio_processor* processorTable() const { return v3_cpp_obj(processor); }
  v3_edit_controller* controllerTable() const { return v3_cpp_obj(controller); }
  v3_midi_mapping* mappingTable() const { return v3_cpp_obj(mapping); }

  v3_component** component = nullptr;
  v3_audio_processor** processor = nullptr;
  v3_edit_controller** controller = nullptr;
  v3_midi_mapping** mapping = nullptr;
  bool separateController = false;
  std::vector<v3_param_id> visibleIds;  // the parameters neither hidden nor the program change, in order
  std::vector<std::string> visibleNames;
  HostApplication application;
  ComponentHandler handler;
  PlugFrame frame;

 private:
  v3_connection_point** componentPoint_ = nullptr;
  v3_connection_point** controllerPoint_ = nullptr;
};

}  // namespace kv30::host
