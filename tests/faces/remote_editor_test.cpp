// The editor of a UI apart from the instance: every edit goes out through its channel (values,
// gestures, options) and the instance's reports are what its controls and menus show. MIDI
// learn reaches the instance only where the UI was handed it.
#include "plugin/remote_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/plugin_editor.h"
#include "tests/editor/fake_plugin.h"

namespace kv30 {
namespace {

using VSTGUI::COptionMenu;

struct RecordingChannel final : RemoteChannel {
  std::vector<std::string> calls;
  void parameterEdited(int index, float value) override {
    calls.push_back("value " + std::to_string(index) + " " + std::to_string(value));
  }
  void gestureBegan(int index) override { calls.push_back("begin " + std::to_string(index)); }
  void gestureEnded(int index) override { calls.push_back("end " + std::to_string(index)); }
  void optionChosen(OptionId id, int value) override {
    calls.push_back(std::string("option ") + optionInfo(id).key + " " + std::to_string(value));
  }
  void editorResized(int width, int height) override {
    calls.push_back("size " + std::to_string(width) + " " + std::to_string(height));
  }
};

// The submenu of each option in the Global Options menu (entries 0 and 1 are the title and a
// separator, a separator stands before the tremolo mode).
constexpr long kSubmenuEntry[kOptionCount] = {2, 3, 4, 5, 7};

COptionMenu* submenu(RemoteEditor& remote, OptionId id) {
  return remote.view().optionsMenuView()->getSubMenu(kSubmenuEntry[static_cast<int>(id)]);
}

TEST(RemoteEditor, OptionChoicesGoThroughTheChannelOnly) {
  RecordingChannel channel;
  testing::FakePlugin instance;
  RemoteEditor remote(Instrument::classic, channel, &instance);
  ASSERT_TRUE(remote.open(nullptr));
  COptionMenu* tuning = submenu(remote, OptionId::Tuning);
  tuning->setValue(6.0f);  // as the toolkit does for the chosen entry
  remote.view().valueChanged(nullptr, tuning);
  EXPECT_EQ(channel.calls, std::vector<std::string>{"option Tuning 7"});
  EXPECT_TRUE(instance.optionWrites.empty());
  remote.close();
}

// A size chosen in the UI's editor is kept by the instance (its options file) where the UI
// has it, else by the UI; the window is drawn anew and the host asked to fit it (ui:resize).
TEST(RemoteEditor, ChosenSizeReachesTheHostAndIsKept) {
  for (const bool withInstance : {true, false}) {
    SCOPED_TRACE(withInstance);
    RecordingChannel channel;
    testing::FakePlugin instance;
    RemoteEditor remote(Instrument::classic, channel, withInstance ? &instance : nullptr);
    ASSERT_TRUE(remote.open(nullptr));
    COptionMenu* sizes = remote.view().optionsMenuView()->getSubMenu(8);
    ASSERT_NE(sizes, nullptr);
    sizes->setValue(2.0f);  // 200 %
    remote.view().valueChanged(nullptr, sizes);
    remote.idle();
    EXPECT_EQ(channel.calls, std::vector<std::string>{"size 1040 640"});
    EXPECT_EQ(instance.editorScale, withInstance ? 200 : 0);
    EXPECT_EQ(remote.view().scalePercent(), 200);
    int width = 0, height = 0;
    ASSERT_TRUE(remote.size(width, height));
    EXPECT_EQ(width, 1040);
    EXPECT_EQ(height, 640);
    remote.close();
  }
}

// What the instance reports shows at the next idle; a value outside the entries keeps the one
// shown.
TEST(RemoteEditor, MenusShowTheReportedOptions) {
  RecordingChannel channel;
  RemoteEditor remote(Instrument::classic, channel, nullptr);
  ASSERT_TRUE(remote.open(nullptr));
  const struct {
    OptionId option;
    int reported;
    long shown;
  } cases[] = {
      {OptionId::Tuning, 9, 8},   {OptionId::Tuning, 15, 8},     {OptionId::Tuning, 0, 8},
      {OptionId::Dynamics, 1, 0}, {OptionId::TremoloMode, 2, 1}, {OptionId::PedalLevel, 5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(optionInfo(c.option).key) + " " + std::to_string(c.reported));
    remote.showOption(c.option, c.reported);
    remote.idle();
    EXPECT_EQ(submenu(remote, c.option)->getCurrent(), c.shown);
  }
  EXPECT_TRUE(channel.calls.empty());
  remote.close();
}

// Knob moves are sent with their gestures; values from the host move the knobs.
TEST(RemoteEditor, ValuesTravelBothWays) {
  RecordingChannel channel;
  RemoteEditor remote(Instrument::classic, channel, nullptr);
  ASSERT_TRUE(remote.open(nullptr));
  VSTGUI::CControl* volume = remote.view().parameterControl(0);
  ASSERT_NE(volume, nullptr);
  EXPECT_FLOAT_EQ(volume->getValue(), parameterInfo(0).defaultValue);
  remote.showParameter(0, 0.25f);
  remote.idle();
  EXPECT_FLOAT_EQ(volume->getValue(), 0.25f);
  EXPECT_TRUE(channel.calls.empty());

  volume->beginEdit();
  volume->setValue(0.75f);
  remote.view().valueChanged(nullptr, volume);
  volume->endEdit();
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"begin 0", "value 0 0.750000", "end 0"}));
  remote.close();
}

// Learn acts on the instance handed over; without one it shows no controller and never arms.
TEST(RemoteEditor, LearnNeedsTheInstance) {
  RecordingChannel channel;
  testing::FakePlugin instance;
  RemoteEditor withInstance(Instrument::classic, channel, &instance);
  RemoteEditor without(Instrument::classic, channel, nullptr);
  EXPECT_STREQ(learnMenuTexts(static_cast<PluginEditorInterface&>(instance), 0)[1].data(), "MIDI CC#: 7");
  EXPECT_STREQ(learnMenuTexts(withInstance.editorInterface(), 0)[1].data(), "MIDI CC#: 7");
  EXPECT_STREQ(learnMenuTexts(without.editorInterface(), 0)[1].data(), "MIDI CC#: Not Set");
  without.editorInterface().armLearn(3);
  EXPECT_FALSE(without.editorInterface().isLearnArmed());
  withInstance.editorInterface().armLearn(3);
  EXPECT_TRUE(instance.isLearnArmed());
  EXPECT_EQ(instance.learnTarget.load(), 3);
}

}  // namespace
}  // namespace kv30
