// The plug-in's editor for a UI that lives apart from the instance and reaches it only through
// the face's channel (an LV2 UI: control ports for the values, atom messages for the options).
// It keeps its own copy of what the instance reports and sends every edit through
// RemoteChannel; MIDI learn needs the instance itself and works only where the UI is handed it.
// GUI thread throughout.
#pragma once

#include <array>
#include <memory>

#include "editor/editor_interface.h"
#include "engine/parameters.h"
#include "plugin/instance_listener.h"

namespace kv30 {

class CPluginEditor;

// Where the editor's edits go: parameter values and gestures as for InstanceListener, and options.
class RemoteChannel : public InstanceListener {
 public:
  virtual void optionChosen(OptionId id, int value) = 0;
};

class RemoteEditor final : private PluginEditorInterface {
 public:
  // `learn`: the instance's own interface for MIDI learn, or null (learn then shows no
  // controller and cannot be armed). Both must outlive the editor.
  RemoteEditor(Instrument instrument, RemoteChannel& channel, PluginEditorInterface* learn);
  ~RemoteEditor() override;

  // The instance's values and options as the face reports them: the controls follow at idle.
  void showParameter(int index, float value);
  void showOption(OptionId id, int value);  // a value outside the option's range is kept, not shown

  bool open(void* parent);
  void close();
  void idle();
  bool size(int& width, int& height);
  CPluginEditor& view() const { return *editor_; }            // for tests
  PluginEditorInterface& editorInterface() { return *this; }  // what the editor reaches: for tests

 private:
  // PluginEditorInterface
  Instrument getInstrument() const override { return instrument_; }
  float getParameterValue(int index) override;
  void setParameterValue(int index, float value) override;
  void getParameterNameText(int index, char* text) override;
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int program) override;
  int getOption(OptionId option) const override;
  void setOption(OptionId option, int value) override;
  int getLearnedController(int parameter) const override;
  void clearLearnedController(int parameter) override;
  void armLearn(int parameter) override;
  void cancelLearn() override;
  bool isLearnArmed() const override;
  int getEditorScale() const override;
  void setEditorScale(int percent) override;
  void beginGesture(int index) override;
  void endGesture(int index) override;
  void windowResized(int width, int height) override;

  const Instrument instrument_;
  RemoteChannel& channel_;
  PluginEditorInterface* learn_;
  std::unique_ptr<CPluginEditor> editor_;  // its gestures come here, as an instance's editor's go to the instance
  std::array<float, kNumParams> values_ = kDefaultParameterValues;
  GlobalOptions options_;
  int editorScale_ = 0;  // without the instance at hand
};

}  // namespace kv30
