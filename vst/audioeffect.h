// Plug-in side of the host interface: the base classes a plug-in derives from. The host talks
// to the AEffect record; its function entries land here and are routed to virtual operations.
// Defaults answer "not supported" (0 / false) so a derived class overrides only what it offers.
#pragma once

#include "vst/aeffect.h"

namespace vst {

class AEffEditor;

// Version 1.0 operations: identity, programs, parameters, switching on and off, audio.
class AudioEffect {
 public:
  // host: the callback the host handed to the entry point (may be null in tests).
  AudioEffect(HostCallback host, VstInt32 numPrograms, VstInt32 numParams);
  virtual ~AudioEffect();  // deletes an editor that is still registered

  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  // The record handed to the host; its `object` points back at this instance.
  AEffect* getAeffect() { return &effect_; }
  static AudioEffect* fromAeffect(AEffect* effect);

  // --- Set-up calls, made by the derived constructor ---
  void setNumInputs(VstInt32 count) { effect_.numInputs = count; }
  void setNumOutputs(VstInt32 count) { effect_.numOutputs = count; }
  void setUniqueID(VstInt32 id) { effect_.uniqueID = id; }
  void setInitialDelay(VstInt32 samples) { effect_.initialDelay = samples; }
  void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
  void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
  // Registers the editor (or none) and sets or clears effFlagsHasEditor. The instance owns
  // the editor from then on: the destructor deletes one that is still registered.
  void setEditor(AEffEditor* editor);
  AEffEditor* getEditor() const { return editor; }

  // --- Host requests (any host thread unless noted) ---
  virtual void open() {}
  virtual void close() {}
  virtual void suspend() {}
  virtual void resume() {}
  virtual void setSampleRate(float rate) { sampleRate = rate; }  // Hz
  virtual void setBlockSize(VstInt32 frames) { blockSize = frames; }
  // Audio thread. Outputs are overwritten; the base writes nothing.
  virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {}
  virtual void setParameter(VstInt32 index, float value) {}
  virtual float getParameter(VstInt32 index) { return 0.0f; }
  virtual VstInt32 getProgram() { return curProgram; }
  virtual void setProgram(VstInt32 program) { curProgram = program; }
  // Text requests: the host's buffer sizes are those of aeffect.h (kVstMax...Len).
  virtual void setProgramName(char* name) {}
  virtual void getProgramName(char* name) { name[0] = '\0'; }
  virtual void getParameterLabel(VstInt32 index, char* label) { label[0] = '\0'; }
  virtual void getParameterDisplay(VstInt32 index, char* text) { text[0] = '\0'; }
  virtual void getParameterName(VstInt32 index, char* text) { text[0] = '\0'; }

  // Everything the host sends through the dispatcher; overridden by AudioEffectX.
  virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

  // --- Calls to the host ---
  VstIntPtr getMasterVersion();  // the host's VST version (2400 for 2.4), 0 when unknown
  // Sets the value and tells the host, as after a user edit (host automation).
  virtual void setParameterAutomated(VstInt32 index, float value);
  // Brackets a user edit of a parameter so the host can record automation (GUI thread).
  bool beginEdit(VstInt32 index);
  bool endEdit(VstInt32 index);
  // Asks the host to resize the editor window (pixels).
  bool sizeWindow(VstInt32 width, VstInt32 height);
  // Asks the host to re-read names and displays (after a program or option change).
  bool updateDisplay();
  float getSampleRate() const { return sampleRate; }
  VstInt32 getBlockSize() const { return blockSize; }
  HostCallback getHostCallback() const { return audioMaster; }

 protected:
  void setFlag(VstInt32 flag, bool state);
  // Calls the host callback with this instance's record; 0 without a host.
  VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);

  HostCallback audioMaster = nullptr;
  AEffEditor* editor = nullptr;  // owned once registered
  float sampleRate = 44100.0f;   // Hz, until the host sets another
  VstInt32 blockSize = 1024;     // frames, until the host sets another
  VstInt32 numPrograms = 0;
  VstInt32 numParams = 0;
  VstInt32 curProgram = 0;

 private:
  AEffect effect_;
};

// Version 2.x operations: events, pins, identity strings, capabilities.
class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(HostCallback host, VstInt32 numPrograms, VstInt32 numParams)
      : AudioEffect(host, numPrograms, numParams) {}

  void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
  void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

  // --- Host requests ---
  // Audio thread, before processReplacing of the same block. Answer 1 when handled.
  virtual VstInt32 processEvents(VstEvents* events) { return 0; }
  virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) { return false; }
  virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
  virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
  virtual VstInt32 getNumMidiInputChannels() { return 0; }
  virtual VstInt32 getNumMidiOutputChannels() { return 0; }
  virtual bool getEffectName(char* name) { return false; }     // 32 bytes
  virtual bool getVendorString(char* text) { return false; }   // 64 bytes
  virtual bool getProductString(char* text) { return false; }  // 64 bytes
  virtual VstInt32 getVendorVersion() { return 0; }
  // 1 yes, -1 no, 0 don't know. `text` is never null here.
  virtual VstInt32 canDo(const char* text) { return 0; }
  virtual VstPlugCategory getPlugCategory() { return kPlugCategUnknown; }
  virtual VstInt32 getVstVersion() { return kVstVersion; }
  virtual VstInt32 getTailSize() { return 0; }  // samples; 0 = default
  virtual bool setBypass(bool onOff) { return false; }
  virtual VstInt32 startProcess() { return 0; }
  virtual VstInt32 stopProcess() { return 0; }
  // effVendorSpecific: requests a plug-in defines for itself; 0 when not handled.
  virtual VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) { return 0; }

  VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

  // --- Calls to the host ---
  // Asks the host for MIDI events (audioMasterWantMidi); `filter` 1 = all events.
  bool wantEvents(VstInt32 filter = 1);
};

}  // namespace vst
