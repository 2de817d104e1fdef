/*
 * Turns the C function pointers of a VST2 record into calls on the object behind it, so that a
 * bridge only fills in the virtual operations. Parameter values and MIDI events that arrive
 * between blocks wait in two queues; the next processReplacing hands both to process and empties
 * them. The host switches the mains on before it expects sound, since blocks rendered while
 * inactive are silent. effClose ends the object's life, and the record with it.
 */
#include "host/bridged_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugin/vendor_requests.h"

namespace kv30::host {
namespace {

// Text that does not fit is cut and still terminated: with size 24, a name of 30 characters keeps
// its first 23. The "%s" keeps a percent sign in the text from being read as a format.
void copyText(void* destination, const std::string& text, std::size_t size) {
  std::snprintf(static_cast<char*>(destination), size, "%s", text.c_str());
}

BridgedEffect* bridge(vst::AEffect* effect) { return static_cast<BridgedEffect*>(effect->object); }

}  // namespace

// The record points back at this object and lives inside it, so the object must stay at its
// address for as long as the host holds the record. The values start at zero until the subclass or
// the host sets them.
BridgedEffect::BridgedEffect(vst::HostCallback callback, int parameterCount, vst::VstInt32 uniqueId)
    : values_(static_cast<std::size_t>(parameterCount)), callback_(callback) {
  record_.uniqueID = uniqueId;
  record_.dispatcher = &BridgedEffect::dispatchEntry;
  record_.processReplacing = &BridgedEffect::processEntry;
  record_.setParameter = &BridgedEffect::setParameterEntry;
  record_.getParameter = &BridgedEffect::getParameterEntry;
  record_.numPrograms = 1;
  record_.numParams = parameterCount;
  record_.numInputs = 0;
  record_.numOutputs = 2;
  record_.flags = vst::effFlagsIsSynth | vst::effFlagsCanReplacing;
  record_.object = this;
  // Room for four changes of every parameter per block before a push has to allocate; clearing the
  // queue keeps that room.
  pendingValues_.reserve(static_cast<std::size_t>(parameterCount) * 4);
}

void BridgedEffect::reportEdit(vst::VstInt32 opcode, int index, float value) {
  if (callback_ != nullptr) callback_(&record_, opcode, index, 0, nullptr, value);
}

vst::VstIntPtr VSTCALL BridgedEffect::dispatchEntry(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                                    vst::VstIntPtr value, void* ptr, float opt) {
  return bridge(effect)->dispatch(opcode, index, value, ptr, opt);
}

void VSTCALL BridgedEffect::processEntry(vst::AEffect* effect, float**, float** outputs, vst::VstInt32 frames) {
  BridgedEffect* self = bridge(effect);
  // A call that returns here leaves both queues as they are, for the next block that renders.
  if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0) return;
  if (!self->active_) {
    std::fill_n(outputs[0], frames, 0.0f);
    std::fill_n(outputs[1], frames, 0.0f);
    return;
  }
  self->process(outputs[0], outputs[1], frames, self->pendingValues_, self->pendingEvents_);
  self->pendingValues_.clear();
  self->pendingEvents_.clear();
}

void VSTCALL BridgedEffect::setParameterEntry(vst::AEffect* effect, vst::VstInt32 index, float value) {
  BridgedEffect* self = bridge(effect);
  // The finite check has to come before the clamp, because std::clamp lets NaN through.
  if (index < 0 || index >= static_cast<int>(self->values_.size()) || !std::isfinite(value)) return;
  value = std::clamp(value, 0.0f, 1.0f);
  // Stored at once, so getParameter gives the new value before a block has rendered it. Two sets
  // of one parameter before a block both stay queued, in call order.
  self->values_[static_cast<std::size_t>(index)] = value;
  self->pendingValues_.push_back({index, value});
  self->parameterSet(index, value);
}

float VSTCALL BridgedEffect::getParameterEntry(vst::AEffect* effect, vst::VstInt32 index) {
  BridgedEffect* self = bridge(effect);
  return index >= 0 && index < static_cast<int>(self->values_.size()) ? self->values_[static_cast<std::size_t>(index)]
                                                                      : 0.0f;
}

vst::VstIntPtr BridgedEffect::dispatch(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr,
                                       float opt) {
  const bool validIndex = index >= 0 && index < static_cast<int>(values_.size());
  switch (opcode) {
    case vst::effClose:
      // The editor and the processing are ended here, while the subclass still exists: a virtual
      // call from the base destructor would no longer reach its overrides. The record is gone once
      // this returns.
      closeEditor();
      if (active_) deactivate();
      delete this;
      return 1;
    case vst::effSetSampleRate:
      // Only stored: a new rate or block size reaches the plug-in at the next activation.
      if (opt > 0.0f) sampleRate_ = opt;
      return 0;
    case vst::effSetBlockSize:
      if (value > 0) maxFrames_ = static_cast<int>(value);
      return 0;
    case vst::effMainsChanged:
      // If activation fails, active_ stays false and blocks remain silent; a later switch-on tries
      // again.
      if (value != 0 && !active_) active_ = activate(sampleRate_, maxFrames_);
      if (value == 0 && active_) {
        deactivate();
        active_ = false;
      }
      // Events queued before a switch are dropped, but queued values stay, so parameters set while
      // inactive reach the first active block.
      pendingEvents_.clear();
      return 0;
    case vst::effProcessEvents: {
      const auto* list = static_cast<const vst::VstEvents*>(ptr);
      for (int i = 0; list != nullptr && i < list->numEvents; ++i) {
        const vst::VstEvent* event = list->events[i];
        if (event == nullptr || event->type != vst::kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
        MidiAt at{midi->deltaFrames, {}};
        for (int b = 0; b < 3; ++b) at.bytes[b] = static_cast<unsigned char>(midi->midiData[b]);
        pendingEvents_.push_back(at);
      }
      // One block's events may come in several calls, so the whole queue is sorted again: frames 0
      // and 40, then 10, become 0, 10, 40. The stable sort keeps events of one frame in arrival
      // order.
      std::stable_sort(pendingEvents_.begin(), pendingEvents_.end(),
                       [](const MidiAt& a, const MidiAt& b) { return a.frame < b.frame; });
      return 1;
    }
    case vst::effGetParamName:
      if (validIndex) copyText(ptr, parameterName(index), 24);
      return 0;
    case vst::effGetParamLabel:
      if (ptr != nullptr) static_cast<char*>(ptr)[0] = '\0';
      return 0;
    case vst::effGetParamDisplay:
      if (validIndex) copyText(ptr, parameterDisplay(index, values_[static_cast<std::size_t>(index)]), 24);
      return 0;
    case vst::effGetEffectName: copyText(ptr, name(), vst::kVstMaxEffectNameLen); return 1;
    case vst::effGetProductString: copyText(ptr, name(), vst::kVstMaxProductStrLen); return 1;
    case vst::effGetVendorString: copyText(ptr, vendor(), vst::kVstMaxVendorStrLen); return 1;
    case vst::effGetPlugCategory: return vst::kPlugCategSynth;
    case vst::effGetVstVersion: return vst::kVstVersion;
    case vst::effCanDo: {
      const char* text = static_cast<const char*>(ptr);
      if (text == nullptr) return 0;
      return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
    }
    case vst::effEditGetRect: {
      int width = 0;
      int height = 0;
      if (ptr == nullptr || !editorSize(width, height)) return 0;
      // ERect runs top, left, bottom, right, so the height goes before the width. The host gets a
      // pointer to this member, not a copy.
      editorRect_ = {0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
      *static_cast<vst::ERect**>(ptr) = &editorRect_;
      return 1;
    }
    // A null parent is refused here because openEditor takes null to mean off screen, which has
    // its own vendor request.
    case vst::effEditOpen: return ptr != nullptr && openEditor(ptr) ? 1 : 0;
    case vst::effEditIdle: idleEditor(); return 0;
    case vst::effEditClose: closeEditor(); return 0;
    case vst::effVendorSpecific:
      if (index == kVendorEditorOpenOffscreen) return openEditor(nullptr) ? 1 : 0;
      if (index == kVendorEditorSnapshot)
        return ptr != nullptr && snapshotEditor(static_cast<const char*>(ptr)) ? 1 : 0;
      if (index != kVendorInstanceOptions) return 0;
      return setInstanceOption(static_cast<int>(value), opt) ? 1 : 0;
    default: return 0;
  }
}

}  // namespace kv30::host
