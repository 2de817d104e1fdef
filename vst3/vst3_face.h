// The VST3 face: one bundle (KV30.vst3) whose factory offers every instrument row of
// engine/instrument.h as a processor class and a controller class. The processor owns the one
// plug-in instance (plugin/instance.h) and everything that is heard; the controller shows
// the values the host reports and the state the processor wrote, and its editor is the
// plug-in's editor apart from the instance (plugin/remote_editor.h). When the host connects the
// two directly (one process), the controller also reaches the instance for MIDI learn and the
// options menu.
// The interface records are the ISC travesty headers of Debian's dpf-source (vst3/vst3_com.h).
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/message.h>
#include <travesty/unit.h>
#include <travesty/view.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/factory_presets.h"
#include "engine/global_options.h"
#include "engine/instrument.h"
#include "engine/parameters.h"
#include "plugin/instance.h"
#include "plugin/remote_editor.h"
#include "vst3/vst3_com.h"

namespace kv30::vst3face {

// --- Identities that hosts store in their projects: never change ---

struct ClassIds {
  v3_tuid processor;
  v3_tuid controller;
};
const ClassIds& classIds(Instrument instrument);

// Parameter ids: the 16 parameters keep their table index as id; the program list's program
// change (the factory presets, engine/factory_presets.h) is one more; the 128 MIDI controllers
// (IMidiMapping, every channel onto the same one) are hidden parameters from kFirstControllerId.
inline constexpr v3_param_id kProgramId = 2000;
inline constexpr v3_param_id kFirstControllerId = 1000;
inline constexpr int kControllerCount = 128;
inline constexpr int kParameterCount = kNumParams + 1 + kControllerCount;
inline constexpr int kProgramCount = static_cast<int>(kFactoryPresets.size());
// The program a program change's normalised value picks (0 .. kProgramCount - 1), and back.
inline int programOfValue(double value) {
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * (kProgramCount - 1)));
}
inline double valueOfProgram(int program) { return static_cast<double>(program) / (kProgramCount - 1); }
inline constexpr int32_t kProgramListId = 1;
inline constexpr int32_t kRootUnitId = 0;
inline constexpr uint32_t kEditorIdleMs = 30;
inline constexpr int32_t kEventBusChannels = 16;

// A host's stream read whole (at most one byte beyond PluginInstance::kMaxStateBytes, which the
// state reader then refuses), or written whole. A stream that reports more bytes than it was
// given room for or handed fails either way.
bool readStream(v3_bstream** stream, std::string& text);
bool writeStream(v3_bstream** stream, const std::string& text);

// A value the host or the editor set on a controller, for its processor's state: the controller
// tells a processor of ours linked directly, else it sends this message through the connection
// point the host gave it (the host relays it to the processor), with the parameter's id and value.
inline constexpr char kHeldValueMessage[] = "KV30 held value";
inline constexpr char kHeldValueIdKey[] = "id";
inline constexpr char kHeldValueKey[] = "value";

class Controller;

// --- The processor: IComponent, IAudioProcessor, IConnectionPoint ---

class Processor final : public ComObject {
 public:
  // Null when the instance cannot be created (memory exhausted).
  static Processor* create(Instrument instrument);
  ~Processor() override;
  void* facetFor(const v3_tuid iid) override;

  Instrument instrument() const { return instrument_; }
  PluginInstance& face() { return *face_; }
  // Main thread: the controller the host connected directly, or null.
  void link(Controller* controller) { controller_ = controller; }
  Controller* linkedController() const { return controller_; }

  // The interfaces' operations (vst3_processor.cpp).
  v3_result setActive(bool active);
  v3_result setupProcessing(const v3_process_setup& setup);
  v3_result process(v3_process_data& data) noexcept;
  v3_result setState(v3_bstream** stream);
  v3_result getState(v3_bstream** stream);
  // Main thread: a value the host (or the editor) set on the controller. The host hands it to a
  // run too; until a run begins after it, the state holds it (a host that runs no block, as Ardour
  // for a deactivated instrument or an inactive track, still saves what it shows), and a state
  // loaded after it supersedes it.
  void holdValue(int index, float value);

  Facet componentFacet;
  Facet processorFacet;
  Facet connectionFacet;
  Facet instanceOptionsFacet;

 private:
  explicit Processor(Instrument instrument);
  void runInputs(v3_process_data& data);
  void choose(int offset, int program);  // audio thread
  void nameChosenProgram();              // main thread: the name of a program chosen in a run
  void reportValues(v3_param_changes** out);
  std::string stateText();  // the instance's, with the values held since the last run began

  const Instrument instrument_;
  std::unique_ptr<PluginInstance> face_;
  Controller* controller_ = nullptr;
  double sampleRate_ = 44100.0;
  int maxFrames_ = 1024;
  bool active_ = false;
  // Audio thread: the values last reported to (or heard from) the host.
  std::array<float, kNumParams> reported_ = kDefaultParameterValues;
  // A program chosen on the audio thread, whose name the main thread gives the instance (its
  // name is behind a lock the audio thread never takes); -1: none.
  std::atomic<int> chosenProgram_{-1};
  // Runs begun (the audio thread counts them; the main thread compares).
  std::atomic<uint32_t> runs_{0};
  // Main thread: the values held for the state, each with the runs begun when it was set.
  struct HeldValue {
    bool held = false;
    float value = 0.0f;
    uint32_t runs = 0;
  };
  std::array<HeldValue, kNumParams> held_{};
};

// --- The controller: IEditController, IMidiMapping, IUnitInfo, IConnectionPoint ---

class View;

class Controller;

// MIDI learn as the editor reaches it: the linked instance's, nothing while none is linked (the
// editor outlives links: the host may disconnect and destroy the processor first).
class LinkedLearn final : public PluginEditorInterface {
 public:
  explicit LinkedLearn(const Controller& controller) : controller_(controller) {}
  Instrument getInstrument() const override;
  float getParameterValue(int) override { return 0.0f; }
  void setParameterValue(int, float) override {}
  void getParameterNameText(int, char* text) override { text[0] = '\0'; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  int getOption(OptionId) const override { return 0; }
  void setOption(OptionId, int) override {}
  int getLearnedController(int parameter) const override;
  void clearLearnedController(int parameter) override;
  void armLearn(int parameter) override;
  void cancelLearn() override;
  bool isLearnArmed() const override;
  // The editor's gestures go to its own interface (RemoteEditor), never here.
  void beginGesture(int) override {}
  void endGesture(int) override {}
  void windowResized(int, int) override {}

 private:
  PluginEditorInterface* instance() const;
  const Controller& controller_;
};

class Controller final : public ComObject, private RemoteChannel {
 public:
  static Controller* create(Instrument instrument);
  ~Controller() override;
  void* facetFor(const v3_tuid iid) override;

  Instrument instrument() const { return instrument_; }
  void link(Processor* processor) { processor_ = processor; }
  Processor* linkedProcessor() const { return processor_; }

  // The interfaces' operations (vst3_controller.cpp). Main thread throughout.
  void setHostContext(v3_funknown** context);
  void setHostConnection(v3_connection_point** connection);  // the host's own point, or null
  v3_result setComponentState(v3_bstream** stream);
  v3_result parameterInfo(int32_t index, v3_param_info& info) const;
  double value(v3_param_id id) const;
  v3_result setValue(v3_param_id id, double value);
  v3_result setHostValue(v3_param_id id, double value);  // the host's setParamNormalized
  void setHandler(v3_component_handler** handler);
  View* createView();
  void viewGone(View* view);
  const std::string& programName() const { return programName_; }

  // The editor of an open view: made for `view`, showing the values and options held here.
  std::unique_ptr<RemoteEditor> makeEditor();

  Facet controllerFacet;
  Facet mappingFacet;
  Facet unitFacet;
  Facet connectionFacet;

 private:
  explicit Controller(Instrument instrument);
  // RemoteChannel: the editor's edits, to the host (and an option to the linked instance).
  void parameterEdited(int index, float value) override;
  void gestureBegan(int index) override;
  void gestureEnded(int index) override;
  void editorResized(int width, int height) override;
  void optionChosen(OptionId id, int value) override;
  void tellProcessor(int index, float value);  // a value the processor's state holds

  const Instrument instrument_;
  Processor* processor_ = nullptr;
  v3_host_application** application_ = nullptr;
  v3_connection_point** hostConnection_ = nullptr;
  v3_component_handler** handler_ = nullptr;
  View* view_ = nullptr;
  LinkedLearn learn_{*this};
  int program_ = 0;
  std::array<float, kNumParams> values_ = kDefaultParameterValues;
  std::array<float, kControllerCount> controllers_{};
  GlobalOptions options_;
  std::string programName_;
};

// --- The editor's view: IPlugView, and ITimerHandler for the host's run loop (X11) ---

class View final : public ComObject {
 public:
  explicit View(Controller& controller);
  ~View() override;
  void* facetFor(const v3_tuid iid) override;

  v3_result attached(void* parent, const char* platform);
  bool openOffscreen();  // tools and tests: the editor without a window
  bool snapshot(const char* path);
  v3_result removed();
  v3_result size(v3_view_rect& rect);
  void setFrame(v3_plugin_frame** frame);
  void idle();
  RemoteEditor* editor() { return editor_.get(); }
  void controllerGone() { controller_ = nullptr; }
  void setContentScale(float factor);
  void resized(int width, int height);  // the editor's window changed size: the host is asked to fit it

  Facet viewFacet;
  Facet timerFacet;
  Facet picturesFacet;
  Facet scaleFacet;

 private:
  void startIdle();
  void stopIdle();
  std::unique_ptr<RemoteEditor> makeEditor();

  Controller* controller_;
  std::unique_ptr<RemoteEditor> editor_;
  v3_plugin_frame** frame_ = nullptr;
  v3_run_loop** runLoop_ = nullptr;
  uintptr_t windowsTimer_ = 0;
  int hostScale_ = 0;  // the host's content scale in percent; 0: none given
};

// The connection facets' tables: a connection of ours is told from a host's proxy by them.
const void* processorConnectionTable();
const void* controllerConnectionTable();

// Whether the native window type names the one this build's editor embeds in.
bool supportedPlatform(const char* platform);

}  // namespace kv30::vst3face
