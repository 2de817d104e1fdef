// The editor hook: the instance creates its editor last and releases it first.
#include "plugin/cplugin.h"

#include "vst/aeffeditor.h"

namespace kv30 {

// An editor registers itself through setEditor (its base constructor), which sets
// effFlagsHasEditor; the instance owns it from then on.
void CPlugin::createEditor() {}

void CPlugin::destroyEditor() {
  vst::AEffEditor* owned = editor;
  editor = nullptr;  // cleared first so that nothing (nor the base destructor) reaches it again
  delete owned;
}

}  // namespace kv30
