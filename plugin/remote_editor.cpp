/*
 * Edits and reports cross here in opposite directions, sharing the copies in values_ and options_.
 * An edit made in the editor arrives through the interface overrides, updates a copy and goes out
 * on the channel. A report from the face updates the same copy and notifies the editor, without
 * calling the channel. MIDI learn bypasses both and needs a non-null learn_.
 */
#include "plugin/remote_editor.h"

#include <cstdio>

#include "editor/plugin_editor.h"
#include "engine/midi_learn.h"

namespace kv30 {

RemoteEditor::RemoteEditor(Instrument instrument, RemoteChannel& channel, PluginEditorInterface* learn)
    : instrument_(instrument), channel_(channel), learn_(learn) {
  // The base is private, so the conversion has to happen here: std::make_unique could not make it.
  // Building the editor in the body also means values_ and options_, declared after editor_,
  // already exist.
  PluginEditorInterface& self = *this;
  editor_ = std::make_unique<CPluginEditor>(self);
}

// Closes while values_ and options_ are still alive; as members declared after editor_, they are
// destroyed before it.
RemoteEditor::~RemoteEditor() { close(); }

// The editor's gestures and its window's new size, to the face.
void RemoteEditor::beginGesture(int index) {
  if (validParameterIndex(index)) channel_.gestureBegan(index);
}
void RemoteEditor::endGesture(int index) {
  if (validParameterIndex(index)) channel_.gestureEnded(index);
}
void RemoteEditor::windowResized(int width, int height) {
  if (width > 0 && height > 0) channel_.editorResized(width, height);
}

// The size is the user's, kept in the instance's options file when the instance is at hand.
int RemoteEditor::getEditorScale() const { return learn_ != nullptr ? learn_->getEditorScale() : editorScale_; }
void RemoteEditor::setEditorScale(int percent) {
  editorScale_ = percent;
  if (learn_ != nullptr) learn_->setEditorScale(percent);
}

void RemoteEditor::showParameter(int index, float value) {
  if (!validParameterIndex(index)) return;
  // Stored before the notification, so that an editor reading back through getParameterValue gets
  // the new value.
  values_[static_cast<std::size_t>(index)] = value;
  editor_->parameterChanged(static_cast<ParameterIndex>(index));
}

void RemoteEditor::showOption(OptionId id, int value) {
  options_[id] = value;
  editor_->optionChanged(id);
}

bool RemoteEditor::open(void* parent) { return editor_->open(parent); }
void RemoteEditor::close() {
  if (editor_->isOpen()) editor_->close();
}
void RemoteEditor::idle() { editor_->idle(); }

// On false, width and height are left untouched.
bool RemoteEditor::size(int& width, int& height) {
  vst::ERect* rect = nullptr;
  if (!editor_->getRect(&rect) || rect == nullptr) return false;
  width = rect->right - rect->left;
  height = rect->bottom - rect->top;
  return true;
}

float RemoteEditor::getParameterValue(int index) {
  return validParameterIndex(index) ? values_[static_cast<std::size_t>(index)] : 0.0f;
}

void RemoteEditor::setParameterValue(int index, float value) {
  if (!validParameterIndex(index)) return;
  values_[static_cast<std::size_t>(index)] = value;
  channel_.parameterEdited(index, value);
}

void RemoteEditor::getParameterNameText(int index, char* text) {
  // `text` must hold 64 bytes: at most 63 characters and the terminator. An invalid index gives an
  // empty text.
  std::snprintf(text, 64, "%s", validParameterIndex(index) ? parameterInfo(index).name : "");
}

// The editor re-applies the program to show every value: here the copies are shown again.
void RemoteEditor::setCurrentProgram(int) {
  // The program number is ignored and nothing goes to the channel.
  for (int index = 0; index < kNumParams; ++index) editor_->parameterChanged(static_cast<ParameterIndex>(index));
}

int RemoteEditor::getOption(OptionId option) const { return options_[option]; }

// The menu shows the choice at once; the instance's report confirms it.
void RemoteEditor::setOption(OptionId option, int value) {
  options_[option] = value;
  channel_.optionChosen(option, value);
}

int RemoteEditor::getLearnedController(int parameter) const {
  // Without the instance every parameter reads as unassigned.
  return learn_ != nullptr ? learn_->getLearnedController(parameter) : kNoController;
}
void RemoteEditor::clearLearnedController(int parameter) {
  if (learn_ != nullptr) learn_->clearLearnedController(parameter);
}
void RemoteEditor::armLearn(int parameter) {
  if (learn_ != nullptr) learn_->armLearn(parameter);
}
void RemoteEditor::cancelLearn() {
  if (learn_ != nullptr) learn_->cancelLearn();
}
bool RemoteEditor::isLearnArmed() const { return learn_ != nullptr && learn_->isLearnArmed(); }

}  // namespace kv30
