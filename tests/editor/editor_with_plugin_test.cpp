// The editor on the real plug-in: option choices reach the instance and rewrite its options
// file, learn-menu choices change its controller map, and a reopened window shows what the
// host set while it was closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "editor/plugin_editor.h"
#include "gui/menu_popup.h"
#include "gui/offscreen/offscreen.h"
#include "plugin/cplugin.h"
#include "plugin/entry.h"

namespace kv30 {
namespace {

namespace fs = std::filesystem;
using namespace VSTGUI;

vst::VstIntPtr VSTCALL hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                                    float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EditorWithPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("kv30-editor-plugin-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    optionsFile = dir / "KV30.dat";
    CPlugin::overrideOptionsFilePath(optionsFile.string());
    effect = pluginMain(hostCallback);
    ASSERT_NE(effect, nullptr);
    plugin = static_cast<CPlugin*>(vst::AudioEffect::fromAeffect(effect));
    editor = dynamic_cast<CPluginEditor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  void TearDown() override {
    if (effect) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    CPlugin::overrideOptionsFilePath("");
    fs::remove_all(dir);
  }
  void render() {
    float left[64], right[64];
    float* outputs[2] = {left, right};
    effect->processReplacing(effect, nullptr, outputs, 64);
  }
  void openEditor() {
    ASSERT_EQ(effect->dispatcher(effect, vst::effVendorSpecific, vst::fourCharCode('K', 'V', '3', 'e'), 0, nullptr, 0.0f), 1);
    editor->idle();
  }

  fs::path dir;
  fs::path optionsFile;
  vst::AEffect* effect = nullptr;
  CPlugin* plugin = nullptr;
  CPluginEditor* editor = nullptr;
};

TEST_F(EditorWithPlugin, OptionChoicesReachThePluginAndRewriteTheOptionsFile) {
  openEditor();
  const struct {
    long menuEntry;
    long position;
    OptionId option;
    const char* line;
  } cases[] = {
      {2, 10, OptionId::Tuning, "Tuning=11"},     {3, 3, OptionId::Dynamics, "Dynamics=4"},
      {4, 4, OptionId::WoodLevel, "WoodLevel=5"}, {5, 0, OptionId::PedalLevel, "PedalLevel=1"},
      {7, 1, OptionId::TremoloMode, "TremoloMode=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(optionsFile);
    COptionMenu* submenu = editor->optionsMenuView()->getSubMenu(c.menuEntry);
    submenu->setValue(static_cast<float>(c.position));
    editor->valueChanged(nullptr, submenu);
    render();  // the engine takes the change between blocks
    EXPECT_EQ(plugin->getOption(c.option), static_cast<int>(c.position) + 1);
    EXPECT_NE(readText(optionsFile).find(c.line), std::string::npos) << readText(optionsFile);
  }
}

TEST_F(EditorWithPlugin, LearnMenuChoicesChangeTheControllerMap) {
  openEditor();
  OffscreenWindow* screen = editor->getFrame()->getOffscreen();
  ASSERT_EQ(plugin->getLearnedController(0), 7);
  EXPECT_STREQ(learnMenuTexts(*plugin, 0)[1].data(), "MIDI CC#: 7");
  // Right button on the volume knob; the popup takes the queued click on its second entry.
  const CPoint onVolume(62, 162);
  screen->setPointer(onVolume);
  screen->setButtons(kRButton);
  using Metrics = detail::MenuMetrics;
  screen->click(CPoint(onVolume.h + 30, onVolume.v + Metrics::kBorder + Metrics::kItemHeight * 3 / 2));
  editor->idle();
  screen->setButtons(0);
  EXPECT_EQ(plugin->getLearnedController(0), 0);
  EXPECT_STREQ(learnMenuTexts(*plugin, 0)[1].data(), "MIDI CC#: Not Set");
}

TEST_F(EditorWithPlugin, ReopenedWindowShowsWhatTheHostSetWhileClosed) {
  openEditor();
  effect->dispatcher(effect, vst::effEditClose, 0, 0, nullptr, 0.0f);
  effect->setParameter(effect, 12, 0.9f);
  effect->setParameter(effect, 5, 1.0f);
  openEditor();
  EXPECT_FLOAT_EQ(editor->parameterControl(12)->getValue(), 0.9f);
  EXPECT_EQ(editor->parameterControl(5)->getValue(), 1.0f);
  effect->setParameter(effect, 12, 0.1f);  // host automation while open
  editor->idle();
  EXPECT_FLOAT_EQ(editor->parameterControl(12)->getValue(), 0.1f);
  EXPECT_FALSE(editor->isValueLabelShown());
}

}  // namespace
}  // namespace kv30
