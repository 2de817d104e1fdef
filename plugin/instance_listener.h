// What whoever hosts an instance hears of it: the user's edits in the instance's editor. The
// instance tells one listener at a time and does not own it: the VST2 face is its own listener
// (automation, begin and end of an edit, a window-size request), every other face sets its own
// through PluginInstance::setListener.
#pragma once

namespace kv30 {

// GUI thread, the editor's: never the audio thread.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
  virtual void parameterEdited(int index, float value) = 0;  // between begin and end
  virtual void gestureBegan(int index) = 0;
  virtual void gestureEnded(int index) = 0;
  // The editor's window has a new size (its scale changed): the face asks its host to fit it.
  virtual void editorResized(int /*width*/, int /*height*/) {}
};

}  // namespace kv30
