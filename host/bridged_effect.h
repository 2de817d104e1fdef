// The VST record a face bridge hands out (host/face_module.h): the dispatcher requests every
// bridge answers alike, with the face-specific work left to a few operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst/aeffect.h"

namespace kv30::host {

class BridgedEffect {
 public:
  BridgedEffect(vst::HostCallback callback, int parameterCount, vst::VstInt32 uniqueId);
  virtual ~BridgedEffect() = default;
  vst::AEffect* record() { return &record_; }

 protected:
  // A MIDI message at its frame in the coming block.
  struct MidiAt {
    int frame;
    unsigned char bytes[3];
  };
  // A parameter value for the coming block's first frame.
  struct ValueAt {
    int index;
    float value;
  };

  virtual bool activate(double sampleRate, int maxFrames) = 0;
  virtual void deactivate() = 0;
  // Renders `frames` into left and right with the block's values and events (frame order).
  virtual void process(float* left, float* right, int frames, const std::vector<ValueAt>& values,
                       const std::vector<MidiAt>& events) = 0;
  // A value the host set (setParameter), after it joined the coming block's values.
  virtual void parameterSet(int /*index*/, float /*value*/) {}
  virtual std::string parameterName(int index) = 0;
  virtual std::string parameterDisplay(int index, float value) = 0;
  virtual bool setInstanceOption(int option, double value) = 0;  // option counted from 1 (0: stop writes)
  virtual std::string name() = 0;
  virtual std::string vendor() = 0;

  // The plug-in's editor, GUI thread; none unless a bridge offers one (offerEditor, from its
  // constructor). openEditor with a null parent opens it off screen (kVendorEditorOpenOffscreen).
  virtual bool editorSize(int& /*width*/, int& /*height*/) { return false; }
  virtual bool openEditor(void* /*parent*/) { return false; }
  virtual void idleEditor() {}
  virtual bool snapshotEditor(const char* /*path*/) { return false; }
  virtual void closeEditor() {}
  void offerEditor() { record_.flags |= vst::effFlagsHasEditor; }
  // The editor's edits, told to the host as a VST2 plug-in tells them (audioMasterBeginEdit,
  // audioMasterAutomate, audioMasterEndEdit).
  void reportEdit(vst::VstInt32 opcode, int index, float value);

  float sampleRate() const { return sampleRate_; }
  int maxFrames() const { return maxFrames_; }
  // The values the plug-in holds, as the host last set them or as the plug-in reported them.
  std::vector<float> values_;

 private:
  static vst::VstIntPtr VSTCALL dispatchEntry(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                              vst::VstIntPtr value, void* ptr, float opt);
  static void VSTCALL processEntry(vst::AEffect* effect, float** inputs, float** outputs, vst::VstInt32 frames);
  static void VSTCALL setParameterEntry(vst::AEffect* effect, vst::VstInt32 index, float value);
  static float VSTCALL getParameterEntry(vst::AEffect* effect, vst::VstInt32 index);
  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr, float opt);

  vst::AEffect record_{};
  vst::HostCallback callback_;
  vst::ERect editorRect_{};
  float sampleRate_ = 44100.0f;
  int maxFrames_ = 1024;
  bool active_ = false;
  std::vector<ValueAt> pendingValues_;
  std::vector<MidiAt> pendingEvents_;
};

}  // namespace kv30::host
