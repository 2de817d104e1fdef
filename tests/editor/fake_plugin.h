// A stand-in plug-in for editor tests: stores parameters, options and the learn map as the
// real one does and tells its editor of every parameter change, but has no engine. It counts
// option writes so a test can see that an option change rewrote the options file.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "editor/editor_interface.h"
#include "editor/plugin_editor.h"

namespace kv30::testing {

// The window sizes the editor reported (PluginEditorInterface::windowResized: width, height),
// in order.
inline std::vector<std::pair<int, int>>& fakeSizeRequests() {
  static std::vector<std::pair<int, int>> requests;
  return requests;
}

inline constexpr const char* kFakeParameterNames[16] = {
    "Piano Volume",        "Piano EQ Bass", "Piano EQ Middle",      "Piano EQ Treble",
    "Piano EQ Brilliance", "Tremolo OnOff", "Tremolo Depth",        "Tremolo Speed",
    "Model Decay",         "Model Release", "Model Resonances",     "Reverb Level",
    "Reverb Room Size",    "Reverb Decay",  "Reverb Stereo Spread", "Reverb Tone"};

class FakePlugin : public PluginEditorInterface {
 public:
  explicit FakePlugin(Instrument instrument = Instrument::classic) : instrument(instrument) {
    for (auto& v : values) v.store(0.5f);
    values[4].store(0.0f);
    values[5].store(0.0f);
    values[11].store(0.3f);
    controllers[0].store(7);
    controllers[5].store(46);
    controllers[6].store(1);
  }
  ~FakePlugin() override { editor_.reset(); }

  CPluginEditor* pluginEditor() const { return editor_.get(); }
  // Owns `editor` from then on, as the plug-in owns its own.
  CPluginEditor* adopt(CPluginEditor* editor) {
    editor_.reset(editor);
    return editor;
  }

  // The plug-in's own setParameter: ignored before the engine is ready, then stored and
  // handed to the editor.
  void setParameter(int index, float value) {
    if (!engineReady.load() || index < 0 || index >= 16) return;
    values[static_cast<size_t>(index)].store(value);
    if (CPluginEditor* e = pluginEditor()) e->setParameter(index, value);
  }
  float getParameter(int index) { return index >= 0 && index < 16 ? values[static_cast<size_t>(index)].load() : 0.0f; }
  void setProgram(int program) {
    if (!engineReady.load() || program != 0) return;
    for (int i = 0; i < 16; ++i) setParameter(i, values[static_cast<size_t>(i)].load());
  }

  // PluginEditorInterface
  float getParameterValue(int index) override { return getParameter(index); }
  void setParameterValue(int index, float value) override { setParameter(index, value); }
  void getParameterNameText(int index, char* text) override {
    std::snprintf(text, 64, "%s", index >= 0 && index < 16 ? kFakeParameterNames[index] : "");
  }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int program) override { setProgram(program); }
  Instrument getInstrument() const override { return instrument; }
  int getOption(OptionId option) const override { return options[static_cast<size_t>(option)]; }
  void setOption(OptionId option, int value) override {
    options[static_cast<size_t>(option)] = value;
    optionWrites.push_back({option, value});
  }
  int getLearnedController(int parameter) const override { return controllers[static_cast<size_t>(parameter)].load(); }
  void clearLearnedController(int parameter) override { controllers[static_cast<size_t>(parameter)].store(0); }
  void armLearn(int parameter) override {
    learnTarget.store(parameter, std::memory_order_relaxed);
    learnArmed.store(true, std::memory_order_release);
  }
  void cancelLearn() override { learnArmed.store(false, std::memory_order_release); }
  bool isLearnArmed() const override { return learnArmed.load(std::memory_order_acquire); }
  int getEditorScale() const override { return editorScale; }
  void setEditorScale(int percent) override { editorScale = percent; }
  void beginGesture(int index) override { gestures.push_back(index); }
  void endGesture(int index) override { gestures.push_back(-1 - index); }
  void windowResized(int width, int height) override { fakeSizeRequests().emplace_back(width, height); }

  const Instrument instrument;
  std::atomic<bool> engineReady{true};
  std::array<std::atomic<float>, 16> values;
  std::array<int, 5> options{4, 2, 3, 3, 1};
  struct OptionWrite {
    OptionId option;
    int value;
    bool operator==(const OptionWrite&) const = default;
  };
  std::vector<OptionWrite> optionWrites;
  std::array<std::atomic<int>, 16> controllers{};
  std::atomic<bool> learnArmed{false};
  std::atomic<int> learnTarget{-1};
  int editorScale = 0;
  std::vector<int> gestures;  // the editor's gestures in order: index begins, -1 - index ends

 private:
  std::unique_ptr<CPluginEditor> editor_;
};

}  // namespace kv30::testing
