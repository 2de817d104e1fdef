// The one route into the instance: the editor's edits reach a VST2 host (through the VST2 face's
// record) and a face that drives PluginInstance as the same gestures, values and window sizes,
// because both come from the instance's one listener.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/plugin_editor.h"
#include "gui/offscreen/offscreen.h"
#include "plugin/entry.h"
#include "plugin/instance.h"
#include "plugin/vendor_requests.h"
#include "plugin/vst2_effect.h"

namespace kv30 {
namespace {

using VSTGUI::CPoint;

std::string valueCall(int index, float value) { return "value " + std::to_string(index) + " " + std::to_string(value); }

std::vector<std::string> vst2Calls;  // the instance lives on the test's thread

vst::VstIntPtr VSTCALL recordingHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value,
                                     void*, float opt) {
  switch (opcode) {
    case vst::audioMasterVersion: return 2400;
    case vst::audioMasterBeginEdit: vst2Calls.push_back("begin " + std::to_string(index)); return 1;
    case vst::audioMasterAutomate: vst2Calls.push_back(valueCall(index, opt)); return 1;
    case vst::audioMasterEndEdit: vst2Calls.push_back("end " + std::to_string(index)); return 1;
    case vst::audioMasterSizeWindow:
      vst2Calls.push_back("size " + std::to_string(index) + " " + std::to_string(value));
      return 1;
    default: return 0;
  }
}

struct RecordingListener final : InstanceListener {
  std::vector<std::string> calls;
  void parameterEdited(int index, float value) override { calls.push_back(valueCall(index, value)); }
  void gestureBegan(int index) override { calls.push_back("begin " + std::to_string(index)); }
  void gestureEnded(int index) override { calls.push_back("end " + std::to_string(index)); }
  void editorResized(int width, int height) override {
    calls.push_back("size " + std::to_string(width) + " " + std::to_string(height));
  }
};

// The same user moves in an off-screen editor: the volume knob dragged up, the tremolo switch
// clicked, then the host's content scale at 150 %, which redraws the window at a new size.
void playTheMoves(CPluginEditor& editor, const std::function<void()>& scaleTo150) {
  editor.idle();
  editor.getFrame()->getOffscreen()->drag(CPoint(62, 170), CPoint(62, 120));
  editor.idle();
  editor.getFrame()->getOffscreen()->click(CPoint(344, 163));
  editor.idle();
  scaleTo150();
  editor.idle();
}

TEST(InstanceRoute, EveryFaceHearsTheEditorsEditsAlike) {
  CPlugin::overrideOptionsFilePath(::testing::TempDir() + "kv30-no-such-folder/KV30.dat");

  vst2Calls.clear();
  vst::AEffect* effect = pluginMain(recordingHost);
  ASSERT_NE(effect, nullptr);
  effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  ASSERT_EQ(effect->dispatcher(effect, vst::effVendorSpecific, kVendorEditorOpenOffscreen, 0, nullptr, 0.0f), 1);
  playTheMoves(*pluginOf(effect)->editorView(), [&] { pluginOf(effect)->setEditorHostScale(150); });
  effect->dispatcher(effect, vst::effEditClose, 0, 0, nullptr, 0.0f);
  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);

  RecordingListener listener;
  {
    std::unique_ptr<PluginInstance> instance = PluginInstance::create(Instrument::classic);
    ASSERT_NE(instance, nullptr);
    instance->setListener(&listener);
    instance->activate(48000.0, 512);
    ASSERT_TRUE(instance->openEditorOffscreen());
    playTheMoves(*instance->editorView(), [&] { instance->setEditorHostScale(1.5); });
    instance->closeEditor();
  }
  CPlugin::overrideOptionsFilePath("");

  ASSERT_GE(vst2Calls.size(), 7u);  // a drag has at least one value between its begin and end
  EXPECT_EQ(vst2Calls.front(), "begin 0");
  EXPECT_EQ(vst2Calls.back(), "size 780 480");
  EXPECT_EQ(listener.calls, vst2Calls);
}

}  // namespace
}  // namespace kv30
