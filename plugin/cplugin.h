// CPlugin: the instance a host creates for each track. This file holds the shell (entry,
// lifecycle, property answers); parameters and programs live in cplugin_parameters.cpp, the
// instance's own state set-up in cplugin_state.cpp, the editor hook in cplugin_editor.cpp.
#pragma once

#include "vst/audioeffect.h"

namespace kv30 {

constexpr vst::VstInt32 kNumPrograms = 1;
constexpr vst::VstInt32 kNumParams = 16;
constexpr vst::VstInt32 kUniqueId = vst::fourCharCode('Q', 'K', 'V', '3');
constexpr vst::VstInt32 kVendorVersion = 1000;
constexpr vst::VstInt32 kNumOutputs = 2;

inline constexpr char kEffectName[] = "KV30";  // effect, product and output pin name
inline constexpr char kVendorName[] = "Korvel";

class CPlugin : public vst::AudioEffectX {
 public:
  // Host's loading thread. Brings the instance up in a fixed order; no engine exists yet.
  explicit CPlugin(vst::HostCallback host);
  // Host's closing thread. Saves the options, releases the editor, then the engine.
  ~CPlugin() override;

  // --- Switching on and off (never during an audio call) ---
  void suspend() override;
  void resume() override;                   // builds the engine for the current rate
  void setSampleRate(float rate) override;  // takes effect at the next resume
  void setBlockSize(vst::VstInt32 frames) override;

  // Audio thread: overwrites both outputs for any frame count, also before the first resume.
  void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
  vst::VstInt32 processEvents(vst::VstEvents* events) override;

  // --- Parameters and programs (cplugin_parameters.cpp) ---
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

  bool isEngineReady() const { return engineReady; }

 private:
  // Construction steps in order (the numbers are the order they run in).
  void createProgramStore();     // 2 (cplugin_state.cpp)
  void seedRandomGenerator();    // 3
  void declareIdentity();        // 4
  void fillProgramDefaults();    // 5 (cplugin_state.cpp)
  void setOptionDefaults();      // 6 (cplugin_state.cpp)
  void setLearnDefaults();       // 7 (cplugin_state.cpp)
  void loadGlobalOptions();      // 8 (cplugin_state.cpp)
  void buildVelocityMapStep();   // 9 (cplugin_state.cpp)
  void applyNoiseLevelsStep();   // 10 (cplugin_state.cpp)
  void createEditor();           // 11 (cplugin_editor.cpp)

  // Destruction steps in order.
  void saveGlobalOptions();  // 1 (cplugin_state.cpp)
  void destroyEditor();      // 2 (cplugin_editor.cpp): deletes it and clears the reference
  void releaseEngine();      // 3 (cplugin_state.cpp): only when engineReady
  void releaseState();       // 4 (cplugin_state.cpp)

  // Engine set-up for the current sample rate; ends by applying the current program.
  void buildEngine();  // cplugin_state.cpp

  bool engineReady = false;  // set by the first resume, never cleared
};

// Creates one instance, or returns null when it cannot be created (memory exhausted).
vst::AudioEffect* createEffectInstance(vst::HostCallback host);

}  // namespace kv30
