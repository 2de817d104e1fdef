// The real plug-in with its editor on a thread of its own, while a dispatcher thread renames
// the program, reads and re-applies it, automates, sets instance options and stores the options
// the audio thread set, and an audio thread plays notes and learned controllers and sets an
// option between blocks (as a face's message does). ThreadSanitizer judges the sharing of the
// program name, the options, the current program and the editor's views.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "editor/plugin_editor.h"
#include "gui/offscreen/offscreen.h"
#include "plugin/entry.h"
#include "plugin/vendor_requests.h"
#include "plugin/vst2_effect.h"

namespace kv30 {
namespace {

using namespace VSTGUI;

std::atomic<int> automatedValues{0};
std::atomic<int> gestures{0};

// Called from the editor's thread (gestures, automation) and the dispatcher's (version, MIDI).
vst::VstIntPtr VSTCALL hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*, float) {
  if (opcode == vst::audioMasterAutomate) automatedValues.fetch_add(1);
  if (opcode == vst::audioMasterBeginEdit || opcode == vst::audioMasterEndEdit) gestures.fetch_add(1);
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

vst::VstMidiEvent midiEvent(int deltaFrames, int status, int data1, int data2) {
  vst::VstMidiEvent event{};
  event.type = vst::kVstMidiType;
  event.byteSize = sizeof event;
  event.deltaFrames = deltaFrames;
  event.midiData[0] = static_cast<char>(status);
  event.midiData[1] = static_cast<char>(data1);
  event.midiData[2] = static_cast<char>(data2);
  return event;
}

TEST(EditorHostThreads, EditorOnItsOwnThreadBesideDispatcherAndAudio) {
  const std::filesystem::path optionsFile =
      std::filesystem::path(::testing::TempDir()) / ("kv30-editor-host-threads-" + std::to_string(::getpid()) + ".dat");
  CPlugin::overrideOptionsFilePath(optionsFile.string());
  vst::AEffect* effect = pluginMain(hostCallback);
  CPlugin::overrideOptionsFilePath("");
  ASSERT_NE(effect, nullptr);
  auto* plugin = pluginOf(effect);
  auto* editor = plugin->editorView();
  ASSERT_NE(editor, nullptr);
  auto dispatch = [effect](vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0, void* ptr = nullptr,
                           float opt = 0.0f) { return effect->dispatcher(effect, opcode, index, value, ptr, opt); };
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
  dispatch(vst::effMainsChanged, 0, 1);

  std::atomic<bool> stop{false};
  std::atomic<int> dispatcherRounds{0};
  std::atomic<int> audioBlocks{0};

  std::thread dispatcher([&] {
    char name[vst::kVstMaxProgNameLen + 8];
    for (unsigned round = 0; !stop.load(std::memory_order_acquire); ++round) {
      std::snprintf(name, sizeof name, round % 2 ? "Init" : "Stage %u", round % 1000);
      dispatch(vst::effSetProgramName, 0, 0, name);
      dispatch(vst::effGetProgramName, 0, 0, name);
      dispatch(vst::effGetProgramNameIndexed, 0, 0, name);
      dispatch(vst::effSetProgram, 0, dispatch(vst::effGetProgram));
      effect->setParameter(effect, static_cast<vst::VstInt32>(round % 16), static_cast<float>(round % 11) / 10.0f);
      // Instance options (the dispatcher's way to set them) beside the editor's menus.
      dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 5, nullptr, static_cast<float>(1 + round % 2));
      static_cast<void>(plugin->getOption(OptionId::Tuning));
      plugin->storeAudioThreadOptions();
      dispatcherRounds.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::thread audio([&] {
    float left[128], right[128];
    float* outputs[2] = {left, right};
    for (unsigned block = 0; !stop.load(std::memory_order_acquire); ++block) {
      vst::VstMidiEvent events[3] = {midiEvent(5, 0x90, 40 + static_cast<int>(block % 40), 90),
                                     midiEvent(60, 0xB0, 7, static_cast<int>(block % 128)),
                                     midiEvent(100, 0x80, 40 + static_cast<int>((block + 20) % 40), 0)};
      std::byte storage[sizeof(vst::VstEvents) + 3 * sizeof(vst::VstEvent*)] = {};
      auto* list = reinterpret_cast<vst::VstEvents*>(storage);
      list->numEvents = 3;
      auto** slots = reinterpret_cast<vst::VstEvent**>(storage + offsetof(vst::VstEvents, events));
      for (int i = 0; i < 3; ++i) slots[i] = reinterpret_cast<vst::VstEvent*>(&events[i]);
      dispatch(vst::effProcessEvents, 0, 0, list);
      effect->processReplacing(effect, nullptr, outputs, 128);
      if (block % 3 == 0) plugin->setOptionOnAudioThread(OptionId::WoodLevel, 1 + static_cast<int>(block % 5));
      audioBlocks.fetch_add(1, std::memory_order_relaxed);
    }
  });

  // The editor's thread: opens (twice without closing, as some hosts do), drags knobs, clicks
  // the switch, chooses options, idles, closes.
  std::thread editorThread([&] {
    for (int cycle = 0; cycle < 6; ++cycle) {
      dispatch(vst::effVendorSpecific, kVendorEditorOpenOffscreen);
      if (cycle % 2) dispatch(vst::effVendorSpecific, kVendorEditorOpenOffscreen);
      OffscreenWindow* screen = editor->getFrame()->getOffscreen();
      screen->drag(CPoint(230, 268), CPoint(230, 240 - cycle * 5), kLButton, 3);  // Reverb Level
      screen->click(CPoint(344, 163));                                            // tremolo switch
      for (int i = 0; i < 3; ++i) dispatch(vst::effEditIdle);
      COptionMenu* dynamics = editor->optionsMenuView()->getSubMenu(3);
      dynamics->setValue(static_cast<float>(cycle % 4));
      editor->valueChanged(nullptr, dynamics);
      dispatch(vst::effEditClose);
    }
  });

  editorThread.join();
  while (dispatcherRounds.load() < 50 || audioBlocks.load() < 50) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  dispatcher.join();
  audio.join();

  EXPECT_GE(gestures.load(), 6 * 4) << "begin and end of every drag and click";
  EXPECT_GE(automatedValues.load(), 6 * 2);
  dispatch(vst::effClose);
  std::filesystem::remove(optionsFile);
}

}  // namespace
}  // namespace kv30
