// The editor hook: the instance creates its editor last and releases it first.
#include "plugin/cplugin.h"

#include "editor/plugin_editor.h"
#include "editor/snapshot_request.h"
#include "vst/aeffeditor.h"

namespace kv30 {

// An editor registers itself through setEditor (its base constructor), which sets
// effFlagsHasEditor; the instance owns it from then on.
void CPlugin::createEditor() { new CPluginEditor(this, *this); }

void CPlugin::destroyEditor() {
  vst::AEffEditor* owned = editor;
  editor = nullptr;  // cleared first so that nothing (nor the base destructor) reaches it again
  delete owned;
}

}  // namespace kv30

namespace kv30 {

// Any thread, after every parameter change (host, editor, mapped controller, program). The
// editor hands the value to its GUI thread; until an editor is created there is nothing to tell.
void CPlugin::editorParameterChanged(int index, float value) {
  // A test may register an editor of its own in place of ours.
  if (auto* ours = dynamic_cast<CPluginEditor*>(editor)) ours->setParameter(index, value);
}

// GUI thread: the off-screen editor requests of editor/snapshot_request.h; 0 for others.
vst::VstIntPtr CPlugin::editorVendorRequest(vst::VstInt32 index, void* ptr) {
  auto* ours = dynamic_cast<CPluginEditor*>(editor);
  if (ours == nullptr) return 0;
  if (index == kVendorEditorOpenOffscreen) return ours->open(nullptr) ? 1 : 0;
  if (index == kVendorEditorSnapshot) return ours->saveSnapshot(static_cast<const char*>(ptr)) ? 1 : 0;
  return 0;
}

}  // namespace kv30
