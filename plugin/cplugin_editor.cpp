// The editor: the instance creates it last and releases it first, and reaches it only through
// its typed editor calls. A VST2 host reaches the same calls through the editor record
// registered here; the editor's gestures go to the instance's listener.
#include "editor/plugin_editor.h"
#include "plugin/cplugin.h"
#include "vst/aeffeditor.h"

namespace kv30 {
namespace {

// The VST2 face's editor record: every request of the host's dispatcher (effEditGetRect,
// effEditOpen, effEditClose, effEditIdle, effEditKeyDown, effSetEditKnobMode) is one typed
// editor call of the instance. GUI thread.
class EditorRecord final : public vst::AEffEditor {
 public:
  explicit EditorRecord(CPlugin& plugin) : vst::AEffEditor(&plugin), plugin_(plugin) {}

  bool getRect(vst::ERect** rect) override {
    int width = 0;
    int height = 0;
    *rect = nullptr;
    if (!plugin_.editorSize(width, height)) return false;
    rect_ = vst::ERect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    *rect = &rect_;  // stays valid while the record lives
    return true;
  }
  bool open(void* parent) override { return plugin_.openEditor(parent); }
  void close() override { plugin_.closeEditor(); }
  bool isOpen() const override { return plugin_.editorIsOpen(); }
  void idle() override { plugin_.idleEditor(); }
  bool onKeyDown(vst::VstInt32 character, vst::VstIntPtr virtualKey) override {
    return plugin_.editorKeyDown(character, virtualKey);
  }
  bool setKnobMode(vst::VstInt32 mode) override { return plugin_.setEditorKnobMode(mode); }

 private:
  CPlugin& plugin_;
  vst::ERect rect_{};
};

}  // namespace

// The record registers itself through setEditor (its base constructor), which sets
// effFlagsHasEditor; the base owns the record from then on.
void CPlugin::createEditor() {
  pluginEditor = new CPluginEditor(*this);
  new EditorRecord(*this);
}

void CPlugin::destroyEditor() {
  vst::AEffEditor* record = editor;
  // Cleared first so that nothing (nor the base destructor) reaches either again.
  editor = nullptr;
  delete record;
  CPluginEditor* owned = pluginEditor;
  pluginEditor = nullptr;
  delete owned;
}

// --- Typed editor calls (GUI thread) ---

bool CPlugin::openEditor(void* parent) {
  return pluginEditor != nullptr && parent != nullptr && pluginEditor->open(parent);
}

bool CPlugin::openEditorOffscreen(int scalePercent) {
  if (pluginEditor == nullptr) return false;
  if (scalePercent != 0 && scalePercent != 100 && scalePercent != 150 && scalePercent != 200) return false;
  pluginEditor->forceScale(scalePercent);
  return pluginEditor->open(nullptr);
}

bool CPlugin::snapshotEditor(const char* path) { return pluginEditor != nullptr && pluginEditor->saveSnapshot(path); }

void CPlugin::closeEditor() {
  if (pluginEditor != nullptr) pluginEditor->close();
}

void CPlugin::idleEditor() {
  if (pluginEditor != nullptr) pluginEditor->idle();
}

bool CPlugin::editorIsOpen() const { return pluginEditor != nullptr && pluginEditor->isOpen(); }

bool CPlugin::editorSize(int& width, int& height) {
  vst::ERect* rect = nullptr;
  if (pluginEditor == nullptr || !pluginEditor->getRect(&rect) || rect == nullptr) return false;
  width = rect->right - rect->left;
  height = rect->bottom - rect->top;
  return true;
}

bool CPlugin::editorKeyDown(int character, vst::VstIntPtr virtualKey) {
  return pluginEditor != nullptr && pluginEditor->onKeyDown(character, virtualKey);
}

bool CPlugin::setEditorKnobMode(int mode) { return pluginEditor != nullptr && pluginEditor->setKnobMode(mode); }

void CPlugin::setEditorHostScale(int percent) {
  if (pluginEditor != nullptr) pluginEditor->setHostScale(percent);
}

// Any thread, after every parameter change (host, editor, mapped controller, program). The
// editor only records which parameter changed (never waits, never touches a view); until an
// editor is created there is nothing to tell.
void CPlugin::editorParameterChanged(ParameterIndex index) {
  if (pluginEditor != nullptr) pluginEditor->parameterChanged(index);
}

void CPlugin::editorOptionChanged(OptionId option) {
  if (pluginEditor != nullptr) pluginEditor->optionChanged(option);
}

// --- The editor's edits, to whoever hosts the instance ---

void CPlugin::setListener(InstanceListener* listener) {
  listener_.store(listener != nullptr ? listener : &hostListener, std::memory_order_release);
}

void CPlugin::beginGesture(int index) { listener().gestureBegan(index); }
void CPlugin::endGesture(int index) { listener().gestureEnded(index); }
void CPlugin::windowResized(int width, int height) { listener().editorResized(width, height); }

void CPlugin::HostListener::parameterEdited(int index, float value) {
  plugin_.callHost(vst::audioMasterAutomate, index, 0, nullptr, value);
}
void CPlugin::HostListener::gestureBegan(int index) { plugin_.callHost(vst::audioMasterBeginEdit, index); }
void CPlugin::HostListener::gestureEnded(int index) { plugin_.callHost(vst::audioMasterEndEdit, index); }
void CPlugin::HostListener::editorResized(int width, int height) {
  plugin_.callHost(vst::audioMasterSizeWindow, width, height);
}

}  // namespace kv30
