#include "plugin/vst2_effect.h"

#include <cstring>
#include <string>

#include "plugin/face_ids.h"
#include "plugin/vendor_requests.h"
#include "vst/aeffeditor.h"

namespace kv30 {
namespace {

// Copies `text` into a host buffer of `size` bytes, cut to fit and always terminated.
void copyText(char* destination, const char* text, std::size_t size) {
  std::size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

// The editor record: every editor request of the host's dispatcher (effEditGetRect,
// effEditOpen, effEditClose, effEditIdle, effEditKeyDown, effSetEditKnobMode) is one typed
// editor call of the instance. GUI thread.
class EditorRecord final : public vst::AEffEditor {
 public:
  EditorRecord(vst::AudioEffect& effect, CPlugin& plugin) : vst::AEffEditor(&effect), plugin_(plugin) {}

  bool getRect(vst::ERect** rect) override { return plugin_.editorRect(rect); }
  bool open(void* parent) override { return plugin_.openEditor(parent); }
  void close() override { plugin_.closeEditor(); }
  bool isOpen() const override { return plugin_.editorIsOpen(); }
  void idle() override { plugin_.idleEditor(); }
  bool onKeyDown(vst::VstInt32 character, vst::VstIntPtr virtualKey) override {
    return plugin_.editorKeyDown(character, virtualKey);
  }
  bool setKnobMode(vst::VstInt32 mode) override { return plugin_.setEditorKnobMode(mode); }

 private:
  CPlugin& plugin_;
};

}  // namespace

// The record registers itself through setEditor (its base constructor), which sets
// effFlagsHasEditor; the base owns it from then on.
Vst2Effect::Vst2Effect(vst::HostCallback host, Instrument instrument, OptionsNaming naming)
    : AudioEffectX(host, kNumPrograms, kNumParams), plugin_(instrument, naming) {
  declareIdentity();
  plugin_.setListener(this);
  new EditorRecord(*this, plugin_);
}

Vst2Effect::~Vst2Effect() {
  vst::AEffEditor* record = editor;
  editor = nullptr;  // cleared first so that nothing (nor the base destructor) reaches it again
  delete record;
  plugin_.setListener(nullptr);
}

void Vst2Effect::declareIdentity() {
  isSynth();
  canProcessReplacing();
  setNumInputs(0);
  setNumOutputs(kNumOutputs);
  setUniqueID(plugin_.instrumentRow().uniqueId);
}

// --- Switching on and off ---

void Vst2Effect::suspend() { plugin_.suspend(); }

void Vst2Effect::resume() {
  wantEvents(1);
  plugin_.resume();
}

// The effect keeps its own copy too, so what AudioEffect answers stays true.
void Vst2Effect::setSampleRate(float rate) {
  AudioEffect::setSampleRate(rate);
  plugin_.setSampleRate(rate);
}

void Vst2Effect::setBlockSize(vst::VstInt32 frames) {
  AudioEffect::setBlockSize(frames);
  plugin_.setBlockSize(frames);
}

// --- Audio thread: inputs are never read ---

void Vst2Effect::processReplacing(float** /*inputs*/, float** outputs, vst::VstInt32 sampleFrames) {
  plugin_.render(outputs, sampleFrames);
}

vst::VstInt32 Vst2Effect::processEvents(vst::VstEvents* events) {
  plugin_.queueEvents(events);
  return 1;
}

// --- Parameters and programs ---

void Vst2Effect::setParameter(vst::VstInt32 index, float value) { plugin_.setParameter(index, value); }
float Vst2Effect::getParameter(vst::VstInt32 index) { return plugin_.getParameter(index); }
vst::VstInt32 Vst2Effect::getProgram() { return plugin_.getProgram(); }
void Vst2Effect::setProgram(vst::VstInt32 program) { plugin_.setProgram(program); }
void Vst2Effect::setProgramName(char* name) { plugin_.setProgramName(name); }
void Vst2Effect::getProgramName(char* name) { plugin_.getProgramName(name); }
void Vst2Effect::getParameterLabel(vst::VstInt32 index, char* label) { plugin_.getParameterLabel(index, label); }
void Vst2Effect::getParameterDisplay(vst::VstInt32 index, char* text) { plugin_.getParameterDisplay(index, text); }
void Vst2Effect::getParameterName(vst::VstInt32 index, char* text) { plugin_.getParameterName(index, text); }
bool Vst2Effect::getProgramNameIndexed(vst::VstInt32 /*category*/, vst::VstInt32 index, char* text) {
  return plugin_.getProgramNameIndexed(index, text);
}

// --- Property answers ---

bool Vst2Effect::getInputProperties(vst::VstInt32, vst::VstPinProperties*) { return false; }

bool Vst2Effect::getOutputProperties(vst::VstInt32 index, vst::VstPinProperties* properties) {
  if (index < 0 || index >= kNumOutputs) return false;
  copyText(properties->label, plugin_.instrumentRow().displayName, sizeof(properties->label));
  copyText(properties->shortLabel, plugin_.instrumentRow().shortName, sizeof(properties->shortLabel));
  properties->flags = vst::kVstPinIsActive | vst::kVstPinIsStereo;
  return true;
}

vst::VstInt32 Vst2Effect::getNumMidiInputChannels() { return 1; }

vst::VstInt32 Vst2Effect::getNumMidiOutputChannels() { return 0; }

bool Vst2Effect::getEffectName(char* name) {
  copyText(name, plugin_.instrumentRow().displayName, vst::kVstMaxEffectNameLen);
  return true;
}

bool Vst2Effect::getVendorString(char* text) {
  copyText(text, kVendorName, vst::kVstMaxVendorStrLen);
  return true;
}

bool Vst2Effect::getProductString(char* text) {
  copyText(text, plugin_.instrumentRow().displayName, vst::kVstMaxProductStrLen);
  return true;
}

vst::VstInt32 Vst2Effect::getVendorVersion() { return kVendorVersion; }

vst::VstInt32 Vst2Effect::canDo(const char* text) {
  // Whole text, case-sensitive; never "don't know" (0).
  static constexpr const char* kCapabilities[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo"};
  for (const char* capability : kCapabilities) {
    if (std::strcmp(text, capability) == 0) return 1;
  }
  return -1;
}

vst::VstPlugCategory Vst2Effect::getPlugCategory() { return vst::kPlugCategSynth; }

// --- Requests of our own ---

vst::VstIntPtr Vst2Effect::vendorSpecific(vst::VstInt32 index, vst::VstIntPtr value, void* ptr, float opt) {
  switch (index) {
    case kVendorEditorOpenOffscreen:
      return value >= 0 && value <= 200 && plugin_.openEditorOffscreen(static_cast<int>(value)) ? 1 : 0;
    case kVendorEditorSnapshot: return plugin_.snapshotEditor(static_cast<const char*>(ptr)) ? 1 : 0;
    case kVendorScaleTuning: {
      if (value == 0) {
        plugin_.clearScaleTuning();
        return 1;
      }
      const auto* texts = static_cast<const char* const*>(ptr);
      if (value != 1 || texts == nullptr || texts[0] == nullptr) return 0;
      std::string error;
      return plugin_.setScaleTuning(texts[0], texts[1] != nullptr ? texts[1] : "", error) ? 1 : 0;
    }
    case kVendorInstanceOptions:
      return value >= 0 && value <= kOptionCount && plugin_.setInstanceOption(static_cast<int>(value) - 1, opt) ? 1 : 0;
    default: return 0;
  }
}

// --- The editor's edits, as the host hears them ---

void Vst2Effect::parameterEdited(int index, float value) {
  callHost(vst::audioMasterAutomate, index, 0, nullptr, value);
}
void Vst2Effect::gestureBegan(int index) { beginEdit(index); }
void Vst2Effect::gestureEnded(int index) { endEdit(index); }
void Vst2Effect::editorResized(int width, int height) { sizeWindow(width, height); }

vst::AudioEffect* createEffectInstance(vst::HostCallback host, Instrument instrument, OptionsNaming naming) {
  try {
    return new Vst2Effect(host, instrument, naming);
  } catch (...) {  // memory exhausted, or a set-up step failed: the host gets no plug-in
    return nullptr;
  }
}

CPlugin* pluginOf(vst::AEffect* effect) {
  auto* vst2 = dynamic_cast<Vst2Effect*>(vst::AudioEffect::fromAeffect(effect));
  return vst2 != nullptr ? &vst2->plugin() : nullptr;
}

}  // namespace kv30
