/*
 * Connects a host's C-style calls to a plug-in's C++ objects, and the plug-in's requests back to
 * the host. The AudioEffect constructor fills a record with plain functions and its own address;
 * each host call recovers the object through fromAeffect, and dispatcher requests go on to a
 * switch over opcodes. AudioEffectX answers its own set of opcodes first and leaves the rest to
 * AudioEffect, which also forwards editor requests to the attached AEffEditor. In the other
 * direction, requests leave through callHost. The effect deletes its editor, and effClose deletes
 * the effect, so the host must not use the record after that.
 */
#include "vst/audioeffect.h"

#include "vst/aeffeditor.h"

namespace vst {
namespace {

// The record's function entries. No exception may cross into the host: a failing request
// answers 0 instead.
VstIntPtr VSTCALL dispatchEntry(AEffect* record, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
  AudioEffect* self = AudioEffect::fromAeffect(record);
  if (self == nullptr) return 0;
  try {
    return self->dispatcher(opcode, index, value, ptr, opt);
  } catch (...) {
    // 0 is also an ordinary answer of many opcodes, so the host cannot tell a failure from a plain
    // "no".
    return 0;
  }
}

// The accumulating process of 1.0 hosts is not offered; the entry exists so that a host
// calling it anyway finds a function that does nothing.
void VSTCALL processEntry(AEffect*, float**, float**, VstInt32) {}

// With a null or foreign record the output buffers are left as the host passed them.
void VSTCALL processReplacingEntry(AEffect* record, float** inputs, float** outputs, VstInt32 sampleFrames) {
  if (AudioEffect* self = AudioEffect::fromAeffect(record)) {
    self->processReplacing(inputs, outputs, sampleFrames);
  }
}

void VSTCALL setParameterEntry(AEffect* record, VstInt32 index, float value) {
  if (AudioEffect* self = AudioEffect::fromAeffect(record)) self->setParameter(index, value);
}

float VSTCALL getParameterEntry(AEffect* record, VstInt32 index) {
  AudioEffect* self = AudioEffect::fromAeffect(record);
  return self != nullptr ? self->getParameter(index) : 0.0f;
}

}  // namespace

// Registration happens while only the base part of the editor exists, so setEditor must do no more
// than store the pointer and must not call the editor's virtual methods. The editor has to come
// from new, because the effect deletes it.
AEffEditor::AEffEditor(AudioEffect* owner) : effect(owner) {
  if (effect != nullptr) effect->setEditor(this);
}

AudioEffect::AudioEffect(HostCallback host, VstInt32 programs, VstInt32 params)
    : audioMaster(host), numPrograms(programs), numParams(params) {
  effect_.dispatcher = dispatchEntry;
  effect_.process = processEntry;
  effect_.processReplacing = processReplacingEntry;
  effect_.setParameter = setParameterEntry;
  effect_.getParameter = getParameterEntry;
  effect_.numPrograms = programs;
  effect_.numParams = params;
  effect_.numInputs = 1;
  effect_.numOutputs = 2;
  // Stored as an AudioEffect pointer, the exact type fromAeffect casts back to; a void pointer
  // taken from a derived class could differ under multiple inheritance.
  effect_.object = this;
  effect_.version = 1;
}

// Destructors of derived effects have already run here, so an editor's destructor must not reach
// into members of a derived effect.
AudioEffect::~AudioEffect() {
  delete editor;
  editor = nullptr;
}

// The magic is compared before object is read, so a record of another kind yields null instead of
// a wild cast.
AudioEffect* AudioEffect::fromAeffect(AEffect* record) {
  if (record == nullptr || record->magic != kEffectMagic) return nullptr;
  return static_cast<AudioEffect*>(record->object);
}

// Touches only the bits in flag: flags 0x110 with flag 0x1 becomes 0x111 when set, and 0x110 again
// when cleared.
void AudioEffect::setFlag(VstInt32 flag, bool state) {
  if (state) {
    effect_.flags |= flag;
  } else {
    effect_.flags &= ~flag;
  }
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
  editor = newEditor;
  setFlag(effFlagsHasEditor, newEditor != nullptr);
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
  // Without a callback each request answers 0, which the wrappers below turn into false and
  // getMasterVersion into 1.
  if (audioMaster == nullptr) return 0;
  return audioMaster(&effect_, opcode, index, value, ptr, opt);
}

VstIntPtr AudioEffect::getMasterVersion() {
  VstIntPtr version = callHost(audioMasterVersion);
  return version != 0 ? version : 1;  // hosts that do not answer speak version 1
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
  // Applied locally before the host is told, so setParameter has already run if the host calls
  // back during the notification.
  setParameter(index, value);
  callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
  // Requests that hand over a buffer or record answer 0 when the host passes none.
  switch (opcode) {
    case effOpen: open(); return 0;
    case effClose:
      close();
      // Requires an effect created with new. The record lives inside the object, so nothing after
      // this line may touch a member; the constant return is fine.
      delete this;
      return 1;
    case effSetProgram: setProgram(static_cast<VstInt32>(value)); return 0;
    case effGetProgram: return getProgram();
    case effSetProgramName:
      if (ptr == nullptr) return 0;
      setProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetProgramName:
      if (ptr == nullptr) return 0;
      getProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetParamLabel:
      if (ptr == nullptr) return 0;
      getParameterLabel(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamDisplay:
      if (ptr == nullptr) return 0;
      getParameterDisplay(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamName:
      if (ptr == nullptr) return 0;
      getParameterName(index, static_cast<char*>(ptr));
      return 0;
    // The rate arrives in opt, the only floating-point argument, while the block size comes in
    // value.
    case effSetSampleRate: setSampleRate(opt); return 0;
    case effSetBlockSize: setBlockSize(static_cast<VstInt32>(value)); return 0;
    case effMainsChanged:
      if (value != 0) {
        resume();
      } else {
        suspend();
      }
      return 0;
    case effEditGetRect: {
      if (ptr == nullptr) return 0;
      // Cleared up front so that the host reads null, not a stale pointer, when there is no
      // editor.
      auto** rect = static_cast<ERect**>(ptr);
      *rect = nullptr;
      return editor != nullptr && editor->getRect(rect) ? 1 : 0;
    }
    case effEditOpen:
      if (editor == nullptr || ptr == nullptr) return 0;
      // The base open stores the window but returns false, so an editor must override it to report
      // success.
      return editor->open(ptr) ? 1 : 0;
    case effEditClose:
      if (editor != nullptr) editor->close();
      return 0;
    case effEditIdle:
      if (editor != nullptr) editor->idle();
      return 0;
    case effSetEditKnobMode: return editor != nullptr && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effEditKeyDown: return editor != nullptr && editor->onKeyDown(index, value) ? 1 : 0;
    default: return 0;
  }
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
  switch (opcode) {
    case effProcessEvents:
      if (ptr == nullptr) return 0;
      return processEvents(static_cast<VstEvents*>(ptr));
    // With numParams 3, indexes 0 to 2 answer 1, while -1 and 3 answer 0.
    case effCanBeAutomated: return index >= 0 && index < numParams ? 1 : 0;
    case effGetProgramNameIndexed:
      if (ptr == nullptr) return 0;
      // The arguments swap places here: value is passed first and index second.
      return getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetInputProperties:
      if (ptr == nullptr) return 0;
      return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
      if (ptr == nullptr) return 0;
      return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory: return getPlugCategory();
    case effSetBypass: return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
      if (ptr == nullptr) return 0;
      return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
      if (ptr == nullptr) return 0;
      return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
      if (ptr == nullptr) return 0;
      return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion: return getVendorVersion();
    case effCanDo:
      // No text matches nothing: the plug-in's own answer for an unknown capability.
      return canDo(ptr != nullptr ? static_cast<const char*>(ptr) : "");
    case effGetTailSize: return getTailSize();
    case effGetVstVersion: return getVstVersion();
    case effStartProcess: return startProcess();
    case effStopProcess: return stopProcess();
    case effGetNumMidiInputChannels: return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels: return getNumMidiOutputChannels();
    case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    // effClose also takes this path and destroys the object, so the result is returned directly
    // with no member access afterwards.
    default: return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

// The filter travels in value; index stays 0.
bool AudioEffectX::wantEvents(VstInt32 filter) { return callHost(audioMasterWantMidi, 0, filter) != 0; }

bool AudioEffect::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }

bool AudioEffect::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }

// Width travels in index and height in value, as the request has no fields of its own for them.
bool AudioEffect::sizeWindow(VstInt32 width, VstInt32 height) {
  return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffect::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

}  // namespace vst
