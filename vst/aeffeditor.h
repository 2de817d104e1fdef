// Base of a plug-in editor. The host reaches it through the dispatcher (effEditGetRect,
// effEditOpen, effEditClose, effEditIdle); every call runs on the host's GUI thread.
#pragma once

#include "vst/aeffect.h"

namespace vst {

class AudioEffect;

class AEffEditor {
 public:
  // Registers itself with `effect` (setEditor), which then owns it and reports an editor.
  explicit AEffEditor(AudioEffect* effect);
  virtual ~AEffEditor() = default;

  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;

  // The window's size in pixels; *rect stays valid while the editor lives. False: no size.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  // parent: the host's window (HWND on Windows, X11 Window id on Linux). True when open.
  virtual bool open(void* parent) {
    systemWindow = parent;
    return false;
  }
  virtual void close() { systemWindow = nullptr; }
  virtual bool isOpen() const { return systemWindow != nullptr; }
  // Called by the host regularly while the window is open (repaints, timers).
  virtual void idle() {}
  // effEditKeyDown: a key the host hands on from its own window (index: the character, value:
  // the virtual key, kVirtualKey*). True when the editor took it (the host then drops it).
  virtual bool onKeyDown(VstInt32 character, VstIntPtr virtualKey) { return false; }
  // effSetEditKnobMode: 0 circular, 1 circular relative, 2 linear. True when accepted.
  virtual bool setKnobMode(VstInt32 mode) { return false; }

  AudioEffect* getEffect() const { return effect; }
  void* getSystemWindow() const { return systemWindow; }

 protected:
  AudioEffect* effect = nullptr;  // not owned: the effect owns the editor
  void* systemWindow = nullptr;   // the host's parent window while open
};

}  // namespace vst
