// PluginInstance: the one typed route into an instance of the plug-in, as every face but VST2
// drives it (the LV2, CLAP and VST3 faces; our hosts reach those faces through them). It owns
// one CPlugin and calls only its typed operations, the very ones the VST2 face's requests reach
// (plugin/cplugin.h, plugin/vst2_effect.h): no opcode, no host callback, no request code. So
// every face shares the engine, the parameter and option rows, the options file and the
// editor, and sounds the same. What this adds over those operations is the run: a face's
// block with its events, parameter points and options at their frames, cut where a value acts
// or the next event does not fit. The face hears the editor's edits through its
// InstanceListener (plugin/instance_listener.h).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "editor/editor_interface.h"
#include "engine/global_options.h"
#include "engine/instrument.h"
#include "engine/parameters.h"
#include "plugin/instance_listener.h"
#include "vst/event_batch.h"

namespace kv30 {

class CPlugin;
class CPluginEditor;

class PluginInstance {
 public:
  // Null when the instance cannot be created (memory exhausted). Its options file is named
  // after the instrument, beside the face's module.
  static std::unique_ptr<PluginInstance> create(Instrument instrument);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // Main thread, before the editor opens: who hears the editor's edits (null: nobody).
  void setListener(InstanceListener* listener);

  // Main thread: switching on builds the engine for `sampleRate`; any run length works.
  void activate(double sampleRate, int maxFrames);
  void deactivate();
  bool active() const { return active_; }

  // --- Audio thread, one run at a time: begin, events in frame order, end. ---
  // Events and parameter changes act at their own frame (0 .. frames - 1; others at the
  // nearest end).
  void beginRun(float* left, float* right, int frames);
  void midiAt(int frame, const unsigned char message[3]);
  void parameterAt(int frame, int index, float value);
  // An option set from the audio thread (a face's message channel), acting from `frame` on as
  // the editor's menu does between blocks. No lock, no file: storeRunOptions follows up.
  void optionAt(int frame, OptionId id, int value);
  void endRun();

  // A tuning change costs this instrument a design of its strings (Refined): a face running in
  // real time has designTuning do it off the audio thread (a worker) before the optionAt that
  // carries it out, which then only copies it.
  bool tuningNeedsDesign() const;
  void designTuning(int tuning);

  // Any thread: the program's value (0..1), its text as the host shows it.
  float parameter(int index) const;
  void setParameter(int index, float value);  // acts at the next run's first frame
  static void parameterText(int index, float value, char* text, std::size_t size);
  static bool parameterFromText(int index, const char* text, float& value);

  // Not the audio thread (a worker, the main thread): the options optionAt set join the stored
  // options and rewrite the options file under its usual rules. activate, the state calls and
  // the destructor do it too. False when there were none.
  bool storeRunOptions();

  // The options (counted from 1). option: any thread, the audio thread too. Main thread:
  // setOption acts as the editor's menu does (rewrites the options file); setInstanceOption
  // keeps the change in this instance only and stops the file writes (option -1: only stops
  // them).
  int option(OptionId id) const;
  void setOption(OptionId id, int value);
  bool setInstanceOption(int option, double value);

  // The program's name (at most 23 characters).
  void programName(char* text, std::size_t size);
  void setProgramName(const char* text);

  // Main thread: the instance as text, one "key=value" line each: the parameters (keyed by
  // their names), the options (keyed as in the options file) and "Program" (the name). Loading
  // accepts the lines in any order and skips unknown keys and bad values (an option's value
  // outside its range 1 .. the number of its entries, however many digits it has, is refused
  // and the instance keeps its own); with `withParameters` false the parameter lines are
  // skipped too (LV2 keeps them in its ports). Options loaded act as the editor's menu does.
  // False, loading nothing, for a text longer than kMaxStateBytes; false when the text holds
  // no known line.
  std::string stateText() const;
  bool loadStateText(const std::string& text, bool withParameters);
  // The same text read without an instance (a controller that only shows it): the last good
  // value of each known line.
  struct StateValues {
    std::array<std::optional<float>, kNumParams> parameters{};
    std::array<std::optional<int>, kOptionCount> options{};
    std::optional<std::string> programName;
    bool known = false;  // some line had a known key, whatever its value
  };
  static StateValues readStateText(const std::string& text);

  // GUI thread: the editor in a native parent window (X11 Window / HWND), its idle, its size.
  bool openEditor(void* parent);
  void closeEditor();
  void idleEditor();
  bool editorSize(int& width, int& height);
  // The host's content scale for the editor (1.0, 1.5, 2.0; 0: none); a window that changes
  // size reports it through editorResized.
  void setEditorHostScale(double factor);
  // GUI thread: the editor opened without a window, and what it shows written as PNG (tools
  // and tests; closeEditor closes it).
  bool openEditorOffscreen();
  bool snapshotEditor(const char* path);

  // The largest state text loadStateText reads.
  static constexpr std::size_t kMaxStateBytes = 1 << 16;
  // The instance's own editor (tests drive its off-screen window).
  CPluginEditor* editorView() const;
  // GUI thread: the instance as its own editor reaches it (a separate editor's MIDI learn).
  PluginEditorInterface& editorInterface() const;

 private:
  PluginInstance();
  void renderTo(int frame);       // hands the waiting events over and renders up to `frame`
  void renderStretch(int frame);  // renders up to `frame`, the waiting events kept
  void sendWaiting();

  // Events collected for the stretch since the last render; more than this many in one
  // stretch cut it where the next event does not fit (vst::cutRun).
  static constexpr int kSlice = 512;

  std::unique_ptr<CPlugin> plugin_;  // CPlugin's complete type stays out of the faces
  bool active_ = false;
  // Values set before the instance first ran (the instance drops those): applied by activate.
  std::array<float, kNumParams> earlyValues_{};
  std::array<bool, kNumParams> earlyValueSet_{};

  float* left_ = nullptr;
  float* right_ = nullptr;
  int frames_ = 0;
  int rendered_ = 0;                     // frames of this run already rendered
  vst::MidiEventBatch<kSlice> waiting_;  // events collected since
};

}  // namespace kv30
