// The editor hook: the instance creates its editor last and releases it first.
#include "plugin/cplugin.h"

#include "editor/plugin_editor.h"
#include "plugin/vendor_requests.h"
#include "vst/aeffeditor.h"

namespace kv30 {

// An editor registers itself through setEditor (its base constructor), which sets
// effFlagsHasEditor; the instance owns it from then on.
void CPlugin::createEditor() { pluginEditor = new CPluginEditor(this, *this); }

// Any editor that registers itself replaces the typed one: until createEditor has typed the
// new registration, nothing is told to an editor that may no longer exist.
void CPlugin::editorRegistered(vst::AEffEditor*) { pluginEditor = nullptr; }

void CPlugin::destroyEditor() {
  vst::AEffEditor* owned = editor;
  // Cleared first so that nothing (nor the base destructor) reaches it again.
  editor = nullptr;
  pluginEditor = nullptr;
  delete owned;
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

// GUI thread: the off-screen editor requests of plugin/vendor_requests.h; 0 for others.
void CPlugin::setEditorHostScale(int percent) {
  if (pluginEditor != nullptr) pluginEditor->setHostScale(percent);
}

vst::VstIntPtr CPlugin::editorVendorRequest(vst::VstInt32 index, vst::VstIntPtr value, void* ptr) {
  if (pluginEditor == nullptr) return 0;
  if (index == kVendorEditorOpenOffscreen) {
    if (value != 0 && value != 100 && value != 150 && value != 200) return 0;
    pluginEditor->forceScale(static_cast<int>(value));
    return pluginEditor->open(nullptr) ? 1 : 0;
  }
  if (index == kVendorEditorSnapshot) return pluginEditor->saveSnapshot(static_cast<const char*>(ptr)) ? 1 : 0;
  return 0;
}

}  // namespace kv30
