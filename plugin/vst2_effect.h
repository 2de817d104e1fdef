// Vst2Effect: the VST2 face, a thin adapter from the host's AEffect record (vst/audioeffect.h)
// to the instance's typed operations (plugin/cplugin.h). Each request of the dispatcher and
// each record entry is one typed call; only the identity and the constant property answers
// live here. The editor's edits come back through the instance's listener as host automation.
#pragma once

#include "plugin/cplugin.h"
#include "vst/audioeffect.h"

namespace kv30 {

// Classic's identity as VST2 hosts know it; every instrument's name, identity and default
// program name are its row of engine/instrument.h.
constexpr vst::VstInt32 kUniqueId = instrumentInfo(Instrument::classic).uniqueId;
static_assert(kUniqueId == vst::fourCharCode('Q', 'K', 'V', '3'), "hosts know Classic by this identity");
constexpr vst::VstInt32 kVendorVersion = 1000;  // effGetVendorVersion

class Vst2Effect final : public vst::AudioEffectX, private InstanceListener {
 public:
  // Host's loading thread: the instance, its identity and its editor record. Throws when
  // memory runs out.
  Vst2Effect(vst::HostCallback host, Instrument instrument, OptionsNaming naming);
  // Host's closing thread: the editor record first, then the instance.
  ~Vst2Effect() override;

  // The instance itself (tests and tools in the same process).
  CPlugin& plugin() { return plugin_; }

  // --- Switching on and off ---
  void suspend() override;
  void resume() override;  // asks for MIDI, then switches the instance on
  void setSampleRate(float rate) override;
  void setBlockSize(vst::VstInt32 frames) override;

  // --- Audio thread ---
  void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
  vst::VstInt32 processEvents(vst::VstEvents* events) override;

  // --- Parameters and programs ---
  void setParameter(vst::VstInt32 index, float value) override;
  float getParameter(vst::VstInt32 index) override;
  vst::VstInt32 getProgram() override;
  void setProgram(vst::VstInt32 program) override;
  void setProgramName(char* name) override;
  void getProgramName(char* name) override;
  void getParameterLabel(vst::VstInt32 index, char* label) override;
  void getParameterDisplay(vst::VstInt32 index, char* text) override;
  void getParameterName(vst::VstInt32 index, char* text) override;
  bool getProgramNameIndexed(vst::VstInt32 category, vst::VstInt32 index, char* text) override;

  // --- Constant property answers ---
  bool getInputProperties(vst::VstInt32 index, vst::VstPinProperties* properties) override;
  bool getOutputProperties(vst::VstInt32 index, vst::VstPinProperties* properties) override;
  vst::VstInt32 getNumMidiInputChannels() override;
  vst::VstInt32 getNumMidiOutputChannels() override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  vst::VstInt32 getVendorVersion() override;
  vst::VstInt32 canDo(const char* text) override;
  vst::VstPlugCategory getPlugCategory() override;

  // Host's main thread (the editor's on the GUI thread): the requests of plugin/vendor_requests.h,
  // each one typed call of the instance.
  vst::VstIntPtr vendorSpecific(vst::VstInt32 index, vst::VstIntPtr value, void* ptr, float opt) override;

 private:
  // InstanceListener: the editor's edits as the host hears them (GUI thread).
  void parameterEdited(int index, float value) override;
  void gestureBegan(int index) override;
  void gestureEnded(int index) override;
  void editorResized(int width, int height) override;

  void declareIdentity();  // a synth with replacing output, no inputs, two outputs, its id

  CPlugin plugin_;
};

// Creates one instance as a VST2 host sees it, or returns null when it cannot be created
// (memory exhausted).
vst::AudioEffect* createEffectInstance(vst::HostCallback host, Instrument instrument = Instrument::classic,
                                       OptionsNaming naming = OptionsNaming::AfterModule);

// The instance behind a record createEffectInstance made; null for any other record.
CPlugin* pluginOf(vst::AEffect* effect);

}  // namespace kv30
