#include "plugin/cplugin.h"

#include <cstring>
#include <new>

namespace kv30 {
namespace {

// Copies `text` into a host buffer of `size` bytes, cut to fit and always terminated.
void copyText(char* destination, const char* text, std::size_t size) {
  std::size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

}  // namespace

// Host's loading thread. The engine exists from here on but has no buffers until resume.
CPlugin::CPlugin(vst::HostCallback host, Instrument instrument, OptionsNaming naming)
    : AudioEffectX(host, kNumPrograms, kNumParams),
      instrument(instrument),
      engine(std::make_unique<PianoEngine>(instrument)) {
  declareIdentity();
  fillProgramDefaults();
  engine->setControllerSink(this);
  loadOptionsFile(naming);
  for (const OptionInfo& row : kOptions) liveOptions[static_cast<int>(row.id)].store(options[row.id]);
  createEditor();
}

// Host's closing thread. The options are saved first, then the editor goes; the engine and its
// buffers go with the members.
CPlugin::~CPlugin() {
  saveOptionsFile();
  destroyEditor();
}

void CPlugin::declareIdentity() {
  isSynth();
  canProcessReplacing();
  setNumInputs(0);
  setNumOutputs(kNumOutputs);
  setUniqueID(instrumentRow().uniqueId);
}

// The engine and every state stay as they are.
void CPlugin::suspend() {}

// Builds the engine for the current sample rate and applies the program at once (no block can
// run meanwhile). When memory runs out the instance stays silent and drops events until a
// later resume succeeds.
void CPlugin::resume() {
  wantEvents(1);
  blockEvents.clear();  // events of a block before the switch-off belong to the old engine
  if (buildEngine()) applyProgram(Apply::Now);
}

void CPlugin::setSampleRate(float rate) { AudioEffectX::setSampleRate(rate); }

void CPlugin::setBlockSize(vst::VstInt32 frames) { AudioEffectX::setBlockSize(frames); }

// --- Property answers ---

bool CPlugin::getInputProperties(vst::VstInt32, vst::VstPinProperties*) { return false; }

bool CPlugin::getOutputProperties(vst::VstInt32 index, vst::VstPinProperties* properties) {
  if (index < 0 || index >= kNumOutputs) return false;
  copyText(properties->label, instrumentRow().displayName, sizeof(properties->label));
  copyText(properties->shortLabel, instrumentRow().shortName, sizeof(properties->shortLabel));
  properties->flags = vst::kVstPinIsActive | vst::kVstPinIsStereo;
  return true;
}

vst::VstInt32 CPlugin::getNumMidiInputChannels() { return 1; }

vst::VstInt32 CPlugin::getNumMidiOutputChannels() { return 0; }

bool CPlugin::getEffectName(char* name) {
  copyText(name, instrumentRow().displayName, vst::kVstMaxEffectNameLen);
  return true;
}

bool CPlugin::getVendorString(char* text) {
  copyText(text, kVendorName, vst::kVstMaxVendorStrLen);
  return true;
}

bool CPlugin::getProductString(char* text) {
  copyText(text, instrumentRow().displayName, vst::kVstMaxProductStrLen);
  return true;
}

vst::VstInt32 CPlugin::getVendorVersion() { return kVendorVersion; }

vst::VstInt32 CPlugin::canDo(const char* text) {
  // Whole text, case-sensitive; never "don't know" (0).
  static constexpr const char* kCapabilities[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo"};
  for (const char* capability : kCapabilities) {
    if (std::strcmp(text, capability) == 0) return 1;
  }
  return -1;
}

vst::VstPlugCategory CPlugin::getPlugCategory() { return vst::kPlugCategSynth; }

vst::AudioEffect* createEffectInstance(vst::HostCallback host, Instrument instrument, OptionsNaming naming) {
  try {
    return new CPlugin(host, instrument, naming);
  } catch (...) {  // memory exhausted, or a set-up step failed: the host gets no plug-in
    return nullptr;
  }
}

}  // namespace kv30
