// CPlugin: the instance a host creates for each track, as typed operations that know no plug-in
// format: switching on at a rate and off, a block's events and its rendering, parameter values
// and texts, the program, the options, the editor, the Scala and Refined tuning calls. Every face
// is a thin adapter over these: the VST2 record's requests in plugin/vst2_effect.*, the LV2,
// CLAP and VST3 faces through PluginInstance (plugin/instance.h). This file holds the shell
// (lifecycle); parameters and programs live in cplugin_parameters.cpp, the instance's own state
// set-up in cplugin_state.cpp, the editor in cplugin_editor.cpp, the audio calls in
// cplugin_audio.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "editor/editor_interface.h"
#include "engine/piano_engine.h"
#include "plugin/block_event_queue.h"
#include "plugin/instance_listener.h"
#include "vst/aeffect.h"

namespace kv30 {

class CPluginEditor;

constexpr vst::VstInt32 kNumOutputs = 2;  // left and right, both written by every render

inline constexpr int kNumPrograms = 1;
inline constexpr int kProgramNameSize = 24;  // bytes: at most 23 characters and the terminator

// The one program: its name and the sixteen normalised values. The values are atomics so that
// any thread may read them while another stores; the name is guarded by the instance's
// programNameLock.
struct CPluginProgram {
  char name[kProgramNameSize] = {};
  std::atomic<float> values[kNumParams] = {};
};

// How the options file beside the module is named: after the module (a VST2 module plays one
// instrument: KV30.so -> KV30.dat, as a renamed module keeps its own), or after the instrument
// (the LV2 and CLAP modules hold every instrument: KV30.dat, "KV30 Refined.dat").
enum class OptionsNaming { AfterModule, AfterInstrument };

class CPlugin final : public PluginEditorInterface, private ControllerParameterSink {
 public:
  // Host's loading thread. Brings the instance up in a fixed order; no engine is built yet. The
  // instrument is the module's (chosen by its entry point) and fixed for the instance's life.
  // Throws when memory runs out (the faces then give their host no instance).
  explicit CPlugin(Instrument instrument = Instrument::classic, OptionsNaming naming = OptionsNaming::AfterModule);
  // Host's closing thread. Saves the options, releases the editor, then the engine.
  ~CPlugin() override;
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  // --- Switching on and off (never during an audio call) ---
  void setSampleRate(float rate) { sampleRate_ = rate; }  // Hz; takes effect at the next resume
  void setBlockSize(int frames) { blockSize_ = frames; }  // the largest block; any block works
  float sampleRate() const { return sampleRate_; }
  int blockSize() const { return blockSize_; }
  void resume();  // builds the engine for the current rate and applies the program
  void suspend();

  // Audio thread: queueEvents keeps a block's MIDI events with their frames (deltaFrames; the
  // list is vst/event_batch.h's, as a VST2 host hands it); render overwrites both outputs for
  // any frame count, also before the first resume, and applies each event at its frame.
  void queueEvents(const vst::VstEvents* events);
  void render(float** outputs, int frames);

  // --- Parameters and programs (cplugin_parameters.cpp) ---
  // Any thread. A value acts at the start of the next block rendered; dropped before the first
  // resume, NaN ignored, others clamped to 0..1.
  void setParameter(int index, float value);
  float getParameter(int index) const;  // 0 for an index outside 0..15
  int getProgram() const { return 0; }  // the one program
  void setProgram(int program);
  // The program's name: at most 23 characters kept; read into kVstMaxProgNameLen bytes.
  void setProgramName(const char* name);
  void getProgramName(char* name);
  bool getProgramNameIndexed(int index, char* text);
  // Each text into 24 bytes: the unit, the value as the host shows it, the name.
  void getParameterLabel(int index, char* label);
  void getParameterDisplay(int index, char* text);
  void getParameterName(int index, char* text);

  // --- Who hears the editor's edits (cplugin_editor.cpp) ---
  // Main thread, before the editor opens: the VST2 face turns them into host automation, the
  // begin and end of each edit and a window-size request; another face into its own calls.
  // Null: nobody hears them.
  void setListener(InstanceListener* listener);

  // --- The editor (GUI thread; cplugin_editor.cpp). ---
  bool openEditor(void* parent);  // in the host's window (X11 Window id, HWND); false without one
  // Without a window, rendering into memory, at `scalePercent` (100, 150, 200) or (0) at the
  // scale it would choose; false for another scale. snapshotEditor writes what it shows as PNG.
  bool openEditorOffscreen(int scalePercent);
  bool snapshotEditor(const char* path);
  void closeEditor();
  void idleEditor();
  bool editorIsOpen() const;
  bool editorSize(int& width, int& height);  // at the scale it is (or will be) drawn at
  // The same as the editor's own rectangle: *rect stays valid and follows the window's size
  // while the instance lives (a VST2 host may keep it). False, with null, without an editor.
  bool editorRect(vst::ERect** rect);
  bool editorKeyDown(int character, vst::VstIntPtr virtualKey);
  bool setEditorKnobMode(int mode);
  CPluginEditor* editorView() const { return pluginEditor; }  // for tests

  // Main thread: an option set in this instance only (the options file is never written again
  // from then on); option -1 only stops the writing. The value
  // is rounded to a whole number. False for an option outside 0 .. 4 or a value that is no number
  // (a face's double becomes a float first, as the request's value is, so both agree).
  bool setInstanceOption(int option, float value);

  // A tuning change costs Refined a design of its strings: a face running in real time has
  // designTuning do it off the audio thread before the option that carries it out, which then
  // only copies it. Any thread but the audio thread.
  bool tuningNeedsDesign() const { return engine->tuningsNeedDesign(); }
  void designTuning(int tuning) { engine->stageTuning(tuning); }

  // --- PluginEditorInterface (cplugin_parameters.cpp) ---
  float getParameterValue(int index) override;
  void setParameterValue(int index, float value) override;
  void getParameterNameText(int index, char* text) override;
  int getCurrentProgram() override;
  void setCurrentProgram(int program) override;
  int getOption(OptionId option) const override;  // the latest value, whoever set it (lock-free)
  void setOption(OptionId option, int value) override;
  int getLearnedController(int parameter) const override;
  void clearLearnedController(int parameter) override;
  void armLearn(int parameter) override;
  void cancelLearn() override;
  bool isLearnArmed() const override;
  // The editor's gestures and window size, to the listener (setListener).
  void beginGesture(int index) override;
  void endGesture(int index) override;
  void windowResized(int width, int height) override;
  int getEditorScale() const override { return editorScale.load(std::memory_order_relaxed); }
  // GUI thread: a host's content scale for the editor in percent (0: none).
  void setEditorHostScale(int percent);
  void setEditorScale(int percent) override;

  // Audio thread, between two renders (a face's message channel): the engine takes the option
  // at the start of the next stretch it renders, and getOption answers it at once. Neither a
  // lock nor a file: the stored options and the options file follow in storeAudioThreadOptions.
  void setOptionOnAudioThread(OptionId option, int value);
  // Any thread but the audio thread: the options set on the audio thread join the stored
  // options and the file is rewritten as setOption does. False when there were none.
  bool storeAudioThreadOptions();

  // Any thread but the audio thread. Plays a Scala scale with its keyboard mapping (empty: the
  // standard one) from the next block on: Tuning becomes the nearest built-in type, the texts
  // go to the options file. False, with the reason ("scale: line N: ..."), for a refused text.
  bool setScaleTuning(const std::string& scale, const std::string& mapping, std::string& error) override;
  std::string getScaleTuning() const override { return scaleTuningText(); }
  std::string getTuningProblem() const override { return tuningProblem_; }
  // Back to the built-in Tuning. Any thread but the audio thread.
  void clearScaleTuning();
  // The scale playing (empty: none), and why the one in the options file was not taken.
  std::string scaleTuningText() const;
  const std::string& tuningProblem() const { return tuningProblem_; }

  // Any thread. The instrument this instance plays and its row (name, identity, caption).
  Instrument getInstrument() const override { return instrument; }
  const InstrumentInfo& instrumentRow() const { return instrumentInfo(instrument); }

  // Any thread. False before the first resume and after a resume that ran out of memory.
  bool isEngineReady() const { return engine->engineReady(); }

  // The options file this instance reads at construction and writes when it goes away and
  // after every option change; empty when the module's path is unknown.
  const std::string& optionsFile() const { return optionsFilePath; }
  // Tests and tools only, before any instance is created: read and write `path` instead of the
  // file beside the module (empty: back to the module's file).
  static void overrideOptionsFilePath(std::string path);

  // The audio engine; exists from construction on, built for a sample rate by resume. For tests:
  // the faces reach it only through the typed calls above.
  PianoEngine& audioEngine() { return *engine; }

 private:
  // Construction, in this order (host's loading thread).
  void fillProgramDefaults();                  // the program's name and the table's default values
  void loadOptionsFile(OptionsNaming naming);  // options and learned controllers; defaults without a file
  void createEditor();                         // cplugin_editor.cpp

  // Destruction, in this order (host's closing thread).
  void saveOptionsFile();  // also after every option change; takes optionsLock
  // Holds optionsLock: stores a value in the options, their live copy and the engine's request.
  void storeOption(OptionId option, int value);
  void destroyEditor();  // cplugin_editor.cpp

  // Resume: the engine for the current sample rate. False when memory ran out (the engine
  // is then silent until a later resume succeeds).
  bool buildEngine();

  // Tells the editor that a parameter changed (any thread, the audio thread too; only records
  // it, the editor moves the control in its idle; cplugin_editor.cpp).
  void editorParameterChanged(ParameterIndex index);
  void editorOptionChanged(OptionId option);  // the same for an option
  // Audio thread, inside processEvents: a mapped controller changed a parameter.
  void controllerChangedParameter(CheckedParameter change) override;
  // Stores a value in the program and hands it to the engine: pending from host threads,
  // or at once where no block can be running (resume).
  enum class Apply { Pending, Now };
  void storeParameter(CheckedParameter change, Apply apply);
  // Sends the program's sixteen values through storeParameter in index order.
  void applyProgram(Apply apply);

  // Threads: the host's dispatcher thread, the audio thread and an editor on a thread of its
  // own all reach the instance. Parameter values and the engine's hand-over are atomics; the
  // program name and the options, which the audio thread never touches, are each guarded by a
  // lock that is held only for a copy (and, for the options, the file write).
  const Instrument instrument;  // fixed at construction; the engine plays the same one
  CPluginProgram programs[kNumPrograms];
  mutable std::mutex programNameLock;   // programs[].name
  std::unique_ptr<PianoEngine> engine;  // exists from construction; knows when it is ready
  InstanceListener& listener();         // the one set, or one that hears nothing

  CPluginEditor* pluginEditor = nullptr;  // owned: created last, released first
  std::atomic<InstanceListener*> listener_{nullptr};
  float sampleRate_ = 44100.0f;            // Hz, until the host sets another
  int blockSize_ = 1024;                   // frames, until the host sets another
  BlockEventQueue blockEvents;             // audio thread: the coming block's events; emptied by resume
  mutable std::mutex optionsLock;          // options and writes of the options file
  GlobalOptions options;                   // the engine gets copies through requests
  std::atomic<int> editorScale{0};         // percent; 0: the screen's (a line of the options file)
  std::string optionsFilePath;             // options/options_location.h; set at construction only
  std::atomic<bool> persistOptions{true};  // false: options live in this instance only
  // The latest value of each option (any thread reads it, the audio thread too), and the options
  // the audio thread set that the stored options do not hold yet (bit i: option i).
  std::atomic<int> liveOptions[kOptionCount] = {};
  std::atomic<std::uint32_t> audioThreadOptions{0};
  // The Scala tuning playing instead of the Tuning type, under optionsLock; empty: none.
  std::string scaleText_;
  std::string mappingText_;
  std::string tuningProblem_;  // set at construction only
};

}  // namespace kv30
