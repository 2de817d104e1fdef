// The Presets submenu of the options menu: factory and user presets, applied through the
// parameters as a turned knob is; user presets saved, overwritten and deleted from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/plugin_editor.h"
#include "engine/factory_presets.h"
#include "engine/scala_tuning.h"
#include "fake_plugin.h"
#include "gui/offscreen/offscreen.h"
#include "options/presets.h"
#include "resources/tunings/temperaments.h"
#include "support/temp_folder.h"

namespace kv30 {
namespace {

using testing::FakePlugin;
using VSTGUI::COptionMenu;

// Drives the Presets submenu through an open editor on a FakePlugin, as a user would: an entry is
// found by its text, set as the menu's value and handed to the editor's valueChanged. Results are
// then read back from the plug-in's parameters, the editor's preset name and message, and the
// files in a preset folder under the fixture's temporary folder. That folder is what lets one test
// open two plug-ins that see the same user presets. After a choice the tests fetch the menu again
// before looking for entries that the choice may have added or removed.
class EditorPresets : public ::testing::Test {
 protected:
  void open(FakePlugin& plugin) {
    auto* editor = plugin.adopt(new CPluginEditor(plugin));  // the plug-in owns it
    // Set before open, so that anything the editor reads while opening comes from the test's
    // folder.
    editor->setUserPresetFolder(folder());
    // A failed ASSERT leaves only this helper, and it needs a function returning void; the calling
    // test would carry on.
    ASSERT_TRUE(editor->open(nullptr));
  }
  // Only forms the path. A test that puts a file there by hand creates the folder first.
  std::string folder() const { return temp.file("presets"); }
  // Takes the last entry of the options menu and checks it against the editor's own view of the
  // submenu. The checks are EXPECT because an ASSERT cannot be used in a function that returns a
  // value.
  static COptionMenu* presetsMenu(FakePlugin& plugin) {
    COptionMenu* options = plugin.pluginEditor()->optionsMenuView();
    COptionMenu* menu = options->getSubMenu(options->getNbEntries() - 1);
    EXPECT_EQ(menu, plugin.pluginEditor()->presetsMenuView());
    EXPECT_STREQ(options->getEntryText(options->getNbEntries() - 1), "Presets");
    return menu;
  }
  // Index of the first entry whose whole text matches, or -1. Titles must be given with their "-T"
  // prefix, since the raw entry text is compared.
  static long position(COptionMenu* menu, const std::string& text) {
    for (long i = 0; i < menu->getNbEntries(); ++i)
      if (text == menu->getEntryText(i)) return i;
    return -1;
  }
  static void choose(FakePlugin& plugin, const std::string& text) {
    COptionMenu* menu = presetsMenu(plugin);
    const long at = position(menu, text);
    ASSERT_GE(at, 0) << text;
    menu->setValue(static_cast<float>(at));  // as the toolkit does for the chosen entry
    plugin.pluginEditor()->valueChanged(nullptr, menu);
  }
  static PresetValues valuesOf(FakePlugin& plugin) {
    PresetValues values{};
    // Read from the plug-in and not from the menu or a file, so comparing two results shows what
    // applying a preset really set, for every parameter and to the exact float.
    for (int i = 0; i < kNumParams; ++i) values[static_cast<std::size_t>(i)] = plugin.getParameter(i);
    return values;
  }
  // Built anew for each test and destroyed after the test body, so it outlives the plug-ins and
  // editors that are locals there.
  test::TempFolder temp;
};

TEST_F(EditorPresets, ListsEveryFactoryPresetAndAppliesItsValues) {
  FakePlugin plugin(Instrument::refined);
  open(plugin);
  COptionMenu* menu = presetsMenu(plugin);
  // The title takes entry 0, so factory preset i stands at entry i + 1.
  EXPECT_STREQ(menu->getEntryText(0), "-TFactory Presets");
  for (std::size_t i = 0; i < kFactoryPresets.size(); ++i)
    EXPECT_STREQ(menu->getEntryText(static_cast<long>(i + 1)), kFactoryPresets[i].name);
  EXPECT_EQ(position(menu, "-TUser Presets"), -1) << "no user presets yet";
  EXPECT_EQ(position(menu, "Overwrite \"Big Hall\""), -1);

  choose(plugin, "Big Hall");
  // The expected values are asked for the same instrument the plug-in was made with; the two must
  // be changed together.
  EXPECT_EQ(valuesOf(plugin), factoryPresetByName("Big Hall")->valuesFor(Instrument::refined));
  EXPECT_EQ(plugin.pluginEditor()->currentPresetName(), "Big Hall");
  EXPECT_EQ(position(presetsMenu(plugin), "Delete \"Big Hall\""), -1) << "factory presets stay";
}

TEST_F(EditorPresets, SavesOverwritesAndDeletesUserPresetsSharedWithOtherInstances) {
  FakePlugin first;
  open(first);
  first.setParameter(kReverbLevel, 0.9f);
  choose(first, "Save as New User Preset");
  EXPECT_EQ(first.pluginEditor()->presetMessage(), "");
  EXPECT_EQ(first.pluginEditor()->currentPresetName(), "User Preset 1");
  EXPECT_TRUE(std::filesystem::exists(folder() + "/User Preset 1.kv30preset"));
  COptionMenu* menu = presetsMenu(first);
  EXPECT_GE(position(menu, "-TUser Presets"), 0);
  EXPECT_GE(position(menu, "Overwrite \"User Preset 1\""), 0);

  // Differs from the 0.9 saved first, so finding 0.1 in the folder proves that the file was
  // rewritten with the current values.
  first.setParameter(kReverbLevel, 0.1f);
  choose(first, "Overwrite \"User Preset 1\"");
  EXPECT_EQ(findPreset(readUserPresets(folder()), "User Preset 1")->values[kReverbLevel], 0.1f);

  // Another instance (another instrument, another face) finds it and applies it.
  FakePlugin second(Instrument::refined);
  open(second);
  choose(second, "User Preset 1");
  // The first plug-in has not changed since the overwrite, so its parameters are still what the
  // file holds, and the second must match in all of them although its instrument was chosen
  // separately.
  EXPECT_EQ(valuesOf(second), valuesOf(first));

  choose(second, "Delete \"User Preset 1\"");
  EXPECT_FALSE(std::filesystem::exists(folder() + "/User Preset 1.kv30preset"));
  EXPECT_EQ(position(presetsMenu(second), "User Preset 1"), -1);
  EXPECT_EQ(second.pluginEditor()->currentPresetName(), "");
}

TEST_F(EditorPresets, ADamagedFileIsNamedInTheMenuAndTheRestStillWork) {
  std::filesystem::create_directories(folder());
  test::writeWholeFile(folder() + "/Broken.kv30preset", "KV30 preset\nName=Broken\nPiano Volume=x\n");
  ASSERT_EQ(saveUserPreset(folder(), "Fine", kDefaultParameterValues, false), "");
  FakePlugin plugin;
  open(plugin);
  COptionMenu* menu = presetsMenu(plugin);
  EXPECT_GE(position(menu, "Fine"), 0);
  bool named = false;
  for (long i = 0; i < menu->getNbEntries(); ++i)
    named = named || std::string(menu->getEntryText(i)).find("Broken.kv30preset: line 3") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_NE(plugin.pluginEditor()->presetMessage().find("Broken.kv30preset"), std::string::npos);
  choose(plugin, "Fine");
  EXPECT_EQ(valuesOf(plugin), kDefaultParameterValues);
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

// A stand-in that plays Scala tunings as the plug-in does: keeps the scale, sets the nearest
// built-in type.
class ScalaPlugin : public testing::FakePlugin {
 public:
  // Parses before it changes anything: a scale that cannot be read sets the error and leaves the
  // scale playing, its mapping and the options as they were. The mapping is kept as given, without
  // being parsed.
  bool setScaleTuning(const std::string& scale, const std::string& mapping, std::string& error) override {
    const auto read = parseScalaScale(scale);
    if (!read.value) {
      error = read.error;
      return false;
    }
    playing = scale;
    playingMapping = mapping;
    // Written straight into the options: setOption would clear the scale just stored when given
    // Tuning, and the test expects no option write when a scale is chosen.
    options[0] = 11;
    return true;
  }
  std::string getScaleTuning() const override { return playing; }
  void setOption(OptionId option, int value) override {
    // Only a tuning choice ends the scale; other options leave it playing.
    if (option == OptionId::Tuning) playing.clear();
    FakePlugin::setOption(option, value);
  }
  std::string playing;
  std::string playingMapping;
};

TEST(EditorTunings, TheTemperamentsAndTheUsersScalesFollowTheBuiltInTypes) {
  test::TempFolder temp;
  test::writeWholeFile(temp.path() / "bohlen.scl", "Bohlen-Pierce\n1\n3/1\n");
  test::writeWholeFile(temp.path() / "bohlen.kbm", "0\n0\n127\n60\n60\n261.6\n0\n");
  test::writeWholeFile(temp.path() / "broken.scl", "broken\nmany\n");
  test::writeWholeFile(temp.path() / "notes.txt", "not a scale");
  ScalaPlugin plugin;
  auto* editor = plugin.adopt(new CPluginEditor(plugin));  // the plug-in owns it
  editor->setUserTuningFolder(temp.path().string());
  ASSERT_TRUE(editor->open(nullptr));
  COptionMenu* tuning = editor->optionsMenuView()->getSubMenu(2);
  ASSERT_NE(tuning, nullptr);
  // Built-in types at 0 to 13, a separator at 14, seven temperaments at 15 to 21, the user's one
  // readable scale at 22 and the message for the broken one at 23. The .kbm and .txt files get no
  // entry.
  ASSERT_EQ(tuning->getNbEntries(), 14 + 1 + 7 + 1 + 1);
  EXPECT_TRUE(tuning->isSeparator(14));
  EXPECT_STREQ(tuning->getEntryText(15), "Pythagorean tuning on C");
  EXPECT_STREQ(tuning->getEntryText(16), "Quarter-comma meantone on C");
  EXPECT_STREQ(tuning->getEntryText(22), "bohlen");
  EXPECT_NE(std::string(tuning->getEntryText(23)).find("broken.scl: line 2: 'many' is no number of notes"),
            std::string::npos);

  tuning->setValue(22.0f);
  editor->valueChanged(nullptr, tuning);
  EXPECT_EQ(plugin.playing, "Bohlen-Pierce\n1\n3/1\n");
  EXPECT_EQ(plugin.playingMapping, "0\n0\n127\n60\n60\n261.6\n0\n") << "the mapping of the same name";
  EXPECT_TRUE(plugin.optionWrites.empty()) << "no built-in tuning was chosen";
  // The checked entry is compared after an idle, which gives the editor its chance to follow the
  // plug-in's tuning.
  editor->idle();
  EXPECT_EQ(tuning->getCurrent(), 22) << "the scale playing is checked, not its nearest type";

  tuning->setValue(16.0f);
  editor->valueChanged(nullptr, tuning);
  // Entry 16 less the 15 entries before the temperaments gives index 1.
  EXPECT_EQ(plugin.playing, shippedTunings()[1].scale);

  tuning->setValue(3.0f);
  editor->valueChanged(nullptr, tuning);
  EXPECT_EQ(plugin.playing, "") << "a built-in type replaces the scale";
  // Exactly one write in the whole test so far: neither scale chosen before went through
  // setOption.
  ASSERT_EQ(plugin.optionWrites.size(), 1u);
  editor->idle();
  EXPECT_EQ(tuning->getCurrent(), 3);
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

// A saved preset is named in the text field over the hint line: typed keys (the window's or
// the host's) rename it on Enter; Escape, or keys that never arrive, leave the numbered name.
TEST(EditorPresetNames, TheNameFieldRenamesWhatWasSaved) {
  test::TempFolder temp;
  const std::string folder = temp.file("presets");
  testing::FakePlugin plugin;
  auto* editor = plugin.adopt(new CPluginEditor(plugin));  // the plug-in owns it
  editor->setUserPresetFolder(folder);
  ASSERT_TRUE(editor->open(nullptr));
  VSTGUI::OffscreenWindow* screen = editor->getFrame()->getOffscreen();
  ASSERT_NE(screen, nullptr);
  // Returns false when no entry has the text, so callers wrap it in ASSERT_TRUE. The menu is
  // fetched on each call because saving and renaming change its entries.
  auto choose = [&](const std::string& text) {
    COptionMenu* menu = editor->presetsMenuView();
    for (long i = 0; i < menu->getNbEntries(); ++i)
      if (text == menu->getEntryText(i)) {
        menu->setValue(static_cast<float>(i));
        editor->valueChanged(nullptr, menu);
        return true;
      }
    return false;
  };

  ASSERT_TRUE(choose("Save as New User Preset"));
  ASSERT_NE(editor->presetNameView(), nullptr);
  EXPECT_STREQ(editor->presetNameView()->getText(), "User Preset 1");
  EXPECT_TRUE(editor->presetNameView()->isEditing());
  EXPECT_NE(findPreset(readUserPresets(folder), "User Preset 1"), nullptr) << "saved before any key";

  // "User Preset 1" has 13 characters, so this empties the field.
  for (int i = 0; i < 13; ++i) screen->pressKey(VSTGUI::CKey::backspace);
  screen->type("Evening \x01Mood");  // a control character is not typed
  screen->pressKey(VSTGUI::CKey::enter);
  // After Enter from the window's keys an idle comes before the field is expected to be gone; the
  // Escape sent through onKeyDown below is checked without one.
  editor->idle();
  EXPECT_EQ(editor->presetNameView(), nullptr);
  EXPECT_EQ(editor->currentPresetName(), "Evening Mood");
  PresetLibrary library = readUserPresets(folder);
  // A single preset shows that the rename replaced the numbered one and left no copy under the old
  // name.
  ASSERT_EQ(library.presets.size(), 1u);
  EXPECT_EQ(library.presets[0].name, "Evening Mood");

  // Through the host's key requests, with a name cut at 23 characters; Escape keeps the name.
  ASSERT_TRUE(choose("Rename \"Evening Mood\"..."));
  ASSERT_NE(editor->presetNameView(), nullptr);
  // Keys are added after the 12 characters already there; 11 more, " and a very", reach the limit
  // of 23 and the rest is dropped.
  for (char c : std::string(" and a very long tail")) editor->onKeyDown(c, 0);
  EXPECT_STREQ(editor->presetNameView()->getText(), "Evening Mood and a very");
  EXPECT_TRUE(editor->onKeyDown(0, vst::kVirtualKeyEscape));
  EXPECT_EQ(editor->presetNameView(), nullptr);
  EXPECT_EQ(readUserPresets(folder).presets[0].name, "Evening Mood");
  EXPECT_FALSE(editor->onKeyDown('x', 0)) << "no field edits: the host keeps its keys";

  // A name that is taken is refused with the reason; the preset keeps its name.
  ASSERT_EQ(saveUserPreset(folder, "Other", kDefaultParameterValues, false), "");
  // "Other" was written straight into the folder, not through this editor, so the refusal has to
  // take account of a preset the editor did not save.
  ASSERT_TRUE(choose("Rename \"Evening Mood\"..."));
  // Twelve for "Evening Mood": the tail given up with Escape is not in the reopened field.
  for (int i = 0; i < 12; ++i) editor->onKeyDown(0, vst::kVirtualKeyBack);
  for (char c : std::string("Other")) editor->onKeyDown(c, 0);
  editor->onKeyDown(0, vst::kVirtualKeyReturn);
  EXPECT_EQ(editor->presetMessage(), "Not renamed: a preset named 'Other' exists");
  EXPECT_NE(findPreset(readUserPresets(folder), "Evening Mood"), nullptr);
}

}  // namespace
}  // namespace kv30
