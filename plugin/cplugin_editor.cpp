// The editor: the instance creates it last and releases it first, and reaches it only through
// its typed editor calls; the editor's gestures go to the instance's listener.
#include "editor/plugin_editor.h"
#include "plugin/cplugin.h"

namespace kv30 {

// The editor registers with no host effect: the instance owns it.
void CPlugin::createEditor() { pluginEditor = new CPluginEditor(*this); }

void CPlugin::destroyEditor() {
  CPluginEditor* owned = pluginEditor;
  pluginEditor = nullptr;  // cleared first so that nothing reaches it again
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

bool CPlugin::editorRect(vst::ERect** rect) {
  *rect = nullptr;
  return pluginEditor != nullptr && pluginEditor->getRect(rect) && *rect != nullptr;
}

bool CPlugin::editorSize(int& width, int& height) {
  vst::ERect* rect = nullptr;
  if (!editorRect(&rect)) return false;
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

void CPlugin::setListener(InstanceListener* listener) { listener_.store(listener, std::memory_order_release); }

InstanceListener& CPlugin::listener() {
  struct Nobody final : InstanceListener {
    void parameterEdited(int, float) override {}
    void gestureBegan(int) override {}
    void gestureEnded(int) override {}
  };
  static Nobody nobody;
  InstanceListener* set = listener_.load(std::memory_order_acquire);
  return set != nullptr ? *set : nobody;
}

void CPlugin::beginGesture(int index) { listener().gestureBegan(index); }
void CPlugin::endGesture(int index) { listener().gestureEnded(index); }
void CPlugin::windowResized(int width, int height) { listener().editorResized(width, height); }

}  // namespace kv30
