// The editor on the real plug-in: option choices reach the instance and rewrite its options
// file, learn-menu choices change its controller map, and a reopened window shows what the
// host set while it was closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "editor/plugin_editor.h"
#include "gui/menu_popup.h"
#include "gui/offscreen/offscreen.h"
#include "plugin/entry.h"
#include "plugin/vendor_requests.h"
#include "plugin/vst2_effect.h"

namespace kv30 {
namespace {

namespace fs = std::filesystem;
using namespace VSTGUI;

// A gesture or automation request the plug-in made of the host.
struct EditRequest {
  vst::VstInt32 opcode;
  vst::VstInt32 index;
  float value;  // the automated value; 0 for begin and end
  // Exact comparison, floats included, lets a test compare a whole list of requests with the one
  // it expects.
  bool operator==(const EditRequest&) const = default;
};
// The fixture does not empty this list, so a test that reads it clears it first, once the window
// is open.
std::vector<EditRequest> editRequests;  // every test's instance lives on the test's thread

// Plays the host: it logs the three edit opcodes in the order they arrive, reports version 2400 (a
// VST 2.4 host) and answers 0 to everything else.
vst::VstIntPtr VSTCALL hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr, void*,
                                    float opt) {
  // Begin and end carry no value, so a fixed 0 is stored whatever opt holds, and the entries
  // compare equal to the expected ones.
  if (opcode == vst::audioMasterBeginEdit || opcode == vst::audioMasterEndEdit)
    editRequests.push_back({opcode, index, 0.0f});
  if (opcode == vst::audioMasterAutomate) editRequests.push_back({opcode, index, opt});
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

std::string readText(const fs::path& path) {
  // If the file is missing the open fails, the copy adds nothing and the caller gets an empty
  // string, in which no option line is found.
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
    effect = pluginMain(hostCallback, instrument);
    ASSERT_NE(effect, nullptr);
    plugin = pluginOf(effect);
    editor = plugin->editorView();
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
    ASSERT_EQ(effect->dispatcher(effect, vst::effVendorSpecific, kVendorEditorOpenOffscreen, 0, nullptr, 0.0f), 1);
    editor->idle();
  }

  Instrument instrument = Instrument::classic;
  fs::path dir;
  fs::path optionsFile;
  vst::AEffect* effect = nullptr;
  CPlugin* plugin = nullptr;
  CPluginEditor* editor = nullptr;
};

TEST_F(EditorWithPlugin, OptionChoicesReachThePluginAndRewriteTheOptionsFile) {
  openEditor();
  // Menu positions count from 0 and option values from 1, so position 10 of the tuning submenu
  // must be stored as 11. Entries 0, 1 and 6 of the top menu have no submenu, hence the gaps in
  // menuEntry.
  const struct {
    long menuEntry;
    long position;
    OptionId option;
    const char* line;
  } cases[] = {
      {2, 10, OptionId::Tuning, "Tuning=11"},         {3, 3, OptionId::Dynamics, "Dynamics=4"},
      {4, 4, OptionId::WoodLevel, "WoodLevel=5"},     {5, 0, OptionId::PedalLevel, "PedalLevel=1"},
      {7, 1, OptionId::TremoloMode, "TremoloMode=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // With the old file gone, the line found below must come from this choice and not from an
    // earlier case.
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
  // The pointer, the button and the click are all set up before idle, since the popup opens and
  // takes its click within that one call.
  screen->setPointer(onVolume);
  screen->setButtons(kRButton);
  using Metrics = detail::MenuMetrics;
  // One and a half item heights below the border is the middle of the second entry, the one with
  // the controller number.
  screen->click(CPoint(onVolume.h + 30, onVolume.v + Metrics::kBorder + Metrics::kItemHeight * 3 / 2));
  editor->idle();
  screen->setButtons(0);
  EXPECT_EQ(plugin->getLearnedController(0), 0);
  EXPECT_STREQ(learnMenuTexts(*plugin, 0)[1].data(), "MIDI CC#: Not Set");
}

// An option set outside the editor (the instance-options request, a face's message) is checked
// in the open menu at the next idle.
TEST_F(EditorWithPlugin, OpenMenusFollowOptionsSetElsewhere) {
  openEditor();
  // The request names the option by its number plus one and carries the new value as the float: 9
  // is checked at position 8 below.
  effect->dispatcher(effect, vst::effVendorSpecific, kVendorInstanceOptions, 1 + static_cast<int>(OptionId::Tuning),
                     nullptr, 9.0f);
  plugin->setOptionOnAudioThread(OptionId::TremoloMode, 2);
  editor->idle();
  EXPECT_EQ(editor->optionsMenuView()->getSubMenu(2)->getCurrent(), 8);
  EXPECT_EQ(editor->optionsMenuView()->getSubMenu(7)->getCurrent(), 1);
  EXPECT_EQ(plugin->getOption(OptionId::TremoloMode), 2);
}

// The audio thread writes no file: the option reaches the file when another thread stores it,
// and a later choice of the same option from the editor wins over one still waiting.
TEST_F(EditorWithPlugin, OptionsSetOnTheAudioThreadReachTheFileLater) {
  fs::remove(optionsFile);
  plugin->setOptionOnAudioThread(OptionId::Dynamics, 4);
  render();
  EXPECT_FALSE(fs::exists(optionsFile));
  // The result tells whether anything was waiting: true for the first call, false for the second,
  // when the option is already in the file.
  EXPECT_TRUE(plugin->storeAudioThreadOptions());
  EXPECT_NE(readText(optionsFile).find("Dynamics=4"), std::string::npos) << readText(optionsFile);
  EXPECT_FALSE(plugin->storeAudioThreadOptions());

  plugin->setOptionOnAudioThread(OptionId::Dynamics, 1);
  // This later choice cancels the 1 still waiting, so there is nothing left to store and the file
  // holds 3.
  plugin->setOption(OptionId::Dynamics, 3);
  EXPECT_FALSE(plugin->storeAudioThreadOptions());
  EXPECT_EQ(plugin->getOption(OptionId::Dynamics), 3);
  EXPECT_NE(readText(optionsFile).find("Dynamics=3"), std::string::npos) << readText(optionsFile);
}

TEST_F(EditorWithPlugin, ReopenedWindowShowsWhatTheHostSetWhileClosed) {
  openEditor();
  effect->dispatcher(effect, vst::effEditClose, 0, 0, nullptr, 0.0f);
  // No window exists now, so these values can show up only if the next open reads them from the
  // instance.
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

TEST_F(EditorWithPlugin, KnobDragReachesTheHostAsBeginAutomateEnd) {
  openEditor();
  editRequests.clear();
  OffscreenWindow* screen = editor->getFrame()->getOffscreen();
  // Parameter 11's knob spans 212 to 248 across and 250 to 286 down. Dragging from y 268 to 228
  // moves up 40 pixels, which must raise the value.
  const CPoint reverbLevel(230, 268);  // the knob's centre; it starts at 0.3
  screen->drag(reverbLevel, CPoint(230, 228), kLButton, 5);
  editor->idle();

  // Begin, at least one value and end. Stopping here on a shorter list also keeps front and back
  // from being called on an empty one.
  ASSERT_GE(editRequests.size(), 3u);
  EXPECT_EQ(editRequests.front(), (EditRequest{vst::audioMasterBeginEdit, 11, 0.0f}));
  EXPECT_EQ(editRequests.back(), (EditRequest{vst::audioMasterEndEdit, 11, 0.0f}));
  // Starting from the knob's initial value means that the first automated value must already lie
  // above it.
  float previous = 0.3f;
  for (std::size_t i = 1; i + 1 < editRequests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(editRequests[i].opcode, vst::audioMasterAutomate);
    EXPECT_EQ(editRequests[i].index, 11);
    EXPECT_GT(editRequests[i].value, previous) << "an upward drag raises the value step by step";
    previous = editRequests[i].value;
  }
  // Compared exactly: the last value sent, the instance's parameter and the control must be the
  // same float.
  EXPECT_EQ(plugin->getParameter(11), previous) << "the host recorded the value the instance has";
  EXPECT_EQ(editor->parameterControl(11)->getValue(), previous);
}

TEST_F(EditorWithPlugin, SwitchClickReachesTheHostAsBeginAutomateEnd) {
  openEditor();
  editRequests.clear();
  editor->getFrame()->getOffscreen()->click(CPoint(344, 163));
  editor->idle();
  // The switch starts at 0, so one click gives a single value, 1, between begin and end.
  const std::vector<EditRequest> expected = {
      {vst::audioMasterBeginEdit, 5, 0.0f}, {vst::audioMasterAutomate, 5, 1.0f}, {vst::audioMasterEndEdit, 5, 0.0f}};
  EXPECT_EQ(editRequests, expected);
  EXPECT_EQ(plugin->getParameter(5), 1.0f);
}

// The wheel, a double click and a fine drag each reach the host as one recorded edit: begin,
// the value the instance then holds, end.
TEST_F(EditorWithPlugin, WheelDoubleClickAndFineDragReachTheHostAsEdits) {
  auto centre = [](int parameter) {
    const CRect r = controlRect(parameter);
    return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  struct Case {
    const char* what;
    int parameter;
    float start;
    void (*act)(OffscreenWindow& screen, CPoint at);
    float expected;
  };
  const Case cases[] = {
      {"wheel away", kReverbLevel, 0.3f, [](OffscreenWindow& s, CPoint at) { s.wheel(at, 1.0f); }, 0.31f},
      {"wheel towards", kReverbLevel, 0.3f, [](OffscreenWindow& s, CPoint at) { s.wheel(at, -1.0f); }, 0.29f},
      {"wheel with Shift", kReverbLevel, 0.3f, [](OffscreenWindow& s, CPoint at) { s.wheel(at, 1.0f, kShift); }, 0.4f},
      {"double click", kReverbLevel, 0.8f, [](OffscreenWindow& s, CPoint at) { s.doubleClick(at); }, 0.3f},
      {"double click", kTremoloSpeed, 0.1f, [](OffscreenWindow& s, CPoint at) { s.doubleClick(at); }, 0.5f},
      {"fine drag", kTremoloSpeed, 0.5f,
       [](OffscreenWindow& s, CPoint at) {
         s.drag(at, CPoint(at.h, at.v - CAnimKnob::kDragRangePixels), kLButton | kShift, 4);
       },
       0.6f},
  };
  openEditor();
  OffscreenWindow* screen = editor->getFrame()->getOffscreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    effect->setParameter(effect, c.parameter, c.start);
    editor->idle();
    editRequests.clear();
    c.act(*screen, centre(c.parameter));
    editor->idle();
    EXPECT_NEAR(plugin->getParameter(c.parameter), c.expected, 1e-5f);
    ASSERT_GE(editRequests.size(), 3u);
    // The last edit (a double click's first click is an edit without a value): begin, the
    // values, end; the last value is what the instance holds.
    ASSERT_EQ(editRequests.back(), (EditRequest{vst::audioMasterEndEdit, c.parameter, 0.0f}));
    std::size_t begin = editRequests.size() - 1;
    while (begin > 0 && editRequests[begin].opcode != vst::audioMasterBeginEdit) --begin;
    EXPECT_EQ(editRequests[begin], (EditRequest{vst::audioMasterBeginEdit, c.parameter, 0.0f}));
    ASSERT_GE(editRequests.size() - begin, 3u);
    for (std::size_t i = begin + 1; i + 1 < editRequests.size(); ++i) {
      EXPECT_EQ(editRequests[i].opcode, vst::audioMasterAutomate);
      EXPECT_EQ(editRequests[i].index, c.parameter);
    }
    EXPECT_EQ(editRequests[editRequests.size() - 2].value, plugin->getParameter(c.parameter));
  }
}

// The Brilliance knob of Refined's window: a drag, a turn of the wheel and a double click on it
// each reach the host as an edit of parameter 4 (begin, the values, end) that the instance
// then holds; in Classic's window the same hand at the same place edits nothing.
class RefinedEditorWithPlugin : public EditorWithPlugin {
 protected:
  RefinedEditorWithPlugin() { instrument = Instrument::refined; }
};

TEST_F(RefinedEditorWithPlugin, BrillianceKnobReachesTheHostAsAnEditOfParameter4) {
  ASSERT_EQ(plugin->getInstrument(), Instrument::refined);
  const CPoint centre(286, 162);
  struct Case {
    const char* what;
    float start;
    void (*act)(OffscreenWindow& screen, CPoint at);
    float expected;  // negative: above the start
  };
  const Case cases[] = {
      {"drag upwards", 0.2f, [](OffscreenWindow& s, CPoint at) { s.drag(at, CPoint(at.h, at.v - 40), kLButton, 5); },
       -1.0f},
      {"wheel away", 0.2f, [](OffscreenWindow& s, CPoint at) { s.wheel(at, 1.0f); }, 0.21f},
      {"double click", 0.8f, [](OffscreenWindow& s, CPoint at) { s.doubleClick(at); }, 0.0f},
  };
  openEditor();
  OffscreenWindow* screen = editor->getFrame()->getOffscreen();
  ASSERT_NE(editor->parameterControl(kEqBrilliance), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    effect->setParameter(effect, kEqBrilliance, c.start);
    editor->idle();
    editRequests.clear();
    c.act(*screen, centre);
    editor->idle();
    if (c.expected < 0)
      EXPECT_GT(plugin->getParameter(kEqBrilliance), c.start);
    else
      EXPECT_NEAR(plugin->getParameter(kEqBrilliance), c.expected, 1e-5f);
    ASSERT_GE(editRequests.size(), 3u);
    ASSERT_EQ(editRequests.back(), (EditRequest{vst::audioMasterEndEdit, kEqBrilliance, 0.0f}));
    std::size_t begin = editRequests.size() - 1;
    while (begin > 0 && editRequests[begin].opcode != vst::audioMasterBeginEdit) --begin;
    EXPECT_EQ(editRequests[begin], (EditRequest{vst::audioMasterBeginEdit, kEqBrilliance, 0.0f}));
    for (const EditRequest& request : editRequests) EXPECT_EQ(request.index, kEqBrilliance);
    EXPECT_EQ(editRequests[editRequests.size() - 2].value, plugin->getParameter(kEqBrilliance));
  }
}

TEST_F(EditorWithPlugin, ClassicsWindowHasNoControlForBrilliance) {
  openEditor();
  EXPECT_EQ(editor->parameterControl(kEqBrilliance), nullptr);
  OffscreenWindow* screen = editor->getFrame()->getOffscreen();
  editRequests.clear();
  screen->drag(CPoint(286, 162), CPoint(286, 122), kLButton, 5);
  screen->wheel(CPoint(286, 162), 1.0f);
  editor->idle();
  EXPECT_TRUE(editRequests.empty());
  EXPECT_EQ(plugin->getParameter(kEqBrilliance), 0.0f);
}

TEST_F(EditorWithPlugin, ChangesFromHostProgramAndControllersAreNotEchoedToTheHost) {
  openEditor();
  editRequests.clear();
  effect->setParameter(effect, 12, 0.9f);                               // host automation
  effect->dispatcher(effect, vst::effSetProgram, 0, 0, nullptr, 0.0f);  // program change
  // A control change on the first MIDI channel: status 0xB0, controller 7, value 100. Controller 7
  // is mapped to parameter 0 from the start.
  vst::VstMidiEvent volume{};                                           // learned controller 7
  volume.type = vst::kVstMidiType;
  volume.byteSize = sizeof volume;
  volume.midiData[0] = static_cast<char>(0xB0);
  volume.midiData[1] = 7;
  volume.midiData[2] = 100;
  vst::VstEvents events{};
  events.numEvents = 1;
  // The list holds pointers to the general event type, and the type field says which kind it is.
  // Both objects live on the stack until after render.
  events.events[0] = reinterpret_cast<vst::VstEvent*>(&volume);
  effect->dispatcher(effect, vst::effProcessEvents, 0, 0, &events, 0.0f);
  render();
  // Several idles, so that an echo sent one or two ticks late would be caught as well.
  for (int i = 0; i < 3; ++i) editor->idle();

  // The message is built only when the check fails, so front is not called on an empty list.
  EXPECT_TRUE(editRequests.empty()) << editRequests.size() << " requests, the first with opcode "
                                    << editRequests.front().opcode;
  EXPECT_FLOAT_EQ(editor->parameterControl(12)->getValue(), 0.9f) << "the knobs still follow";
  // The factor is 1/127, which scales the controller's 0 to 127 to the range 0 to 1: 100 gives
  // about 0.787.
  EXPECT_FLOAT_EQ(editor->parameterControl(0)->getValue(), 100 * 0.0078740157f);
}

// A host may keep the rectangle effEditGetRect gave it: it follows the window's size.
TEST_F(EditorWithPlugin, TheRectangleAHostKeepsFollowsTheWindow) {
  vst::ERect* kept = nullptr;
  ASSERT_EQ(effect->dispatcher(effect, vst::effEditGetRect, 0, 0, &kept, 0.0f), 1);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(effect->dispatcher(effect, vst::effVendorSpecific, kVendorEditorOpenOffscreen, 150, nullptr, 0.0f), 1);
  EXPECT_EQ(kept->right - kept->left, 780);
  EXPECT_EQ(kept->bottom - kept->top, 480);
  effect->dispatcher(effect, vst::effEditClose, 0, 0, nullptr, 0.0f);
}

TEST_F(EditorWithPlugin, NothingIsReportedBeforeTheFirstResume) {
  // A second instance, never resumed: the editor's moves are dropped, so the host records none.
  vst::AEffect* idle = pluginMain(hostCallback);
  ASSERT_NE(idle, nullptr);
  auto* idleEditor = pluginOf(idle)->editorView();
  ASSERT_NE(idleEditor, nullptr);
  ASSERT_EQ(idle->dispatcher(idle, vst::effVendorSpecific, kVendorEditorOpenOffscreen, 0, nullptr, 0.0f), 1);
  editRequests.clear();
  idleEditor->getFrame()->getOffscreen()->drag(CPoint(62, 162), CPoint(62, 122));
  idleEditor->idle();
  const std::vector<EditRequest> expected = {{vst::audioMasterBeginEdit, 0, 0.0f}, {vst::audioMasterEndEdit, 0, 0.0f}};
  EXPECT_EQ(editRequests, expected);
  idle->dispatcher(idle, vst::effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(EditorWithPlugin, OpeningAgainWithoutClosingReplacesTheWindow) {
  // LeakSanitizer judges the first window (the sanitizer builds run this test).
  openEditor();
  effect->setParameter(effect, 13, 0.75f);
  openEditor();  // effEditOpen again, no effEditClose between
  ASSERT_NE(editor->getFrame(), nullptr);
  EXPECT_FLOAT_EQ(editor->parameterControl(13)->getValue(), 0.75f) << "the new window shows the current values";
  EXPECT_FALSE(editor->isValueLabelShown());
  // One close is enough after two opens, as the second window took the first one's place.
  effect->dispatcher(effect, vst::effEditClose, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(editor->getFrame(), nullptr);
}

TEST_F(EditorWithPlugin, OptionValuesOutsideTheMenusMarkTheFirstEntryWithoutOverflow) {
  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  std::ofstream(optionsFile) << "Piano Volume=7\nPiano EQ Bass=0\nPiano EQ Middle=0\nPiano EQ Treble=0\n"
                                "Piano EQ Brilliance=0\nTremolo OnOff=46\nTremolo Depth=1\nTremolo Speed=0\n"
                                "Model Decay=0\nModel Release=0\nModel Resonances=0\nReverb Level=0\n"
                                "Reverb Room Size=0\nReverb Decay=0\nReverb Stereo Spread=0\nReverb Tone=0\n"
                                "Tuning=-2147483648\nDynamics=2147483647\nWoodLevel=0\nPedalLevel=6\n"
                                "TremoloMode=-99999999999\n";
  effect = pluginMain(hostCallback);
  ASSERT_NE(effect, nullptr);
  plugin = pluginOf(effect);
  editor = plugin->editorView();
  ASSERT_EQ(plugin->getOption(OptionId::Tuning), std::numeric_limits<int>::min());
  ASSERT_EQ(plugin->getOption(OptionId::Dynamics), std::numeric_limits<int>::max());
  effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  openEditor();
  for (long entry : {2, 3, 4, 5, 7}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(editor->optionsMenuView()->getSubMenu(entry)->getCurrent(), 0);
  }
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

// A user preset saved from one instance's editor is applied by another instrument's editor: its
// sixteen values reach that instance through the parameters, each reported to the host as an
// automation it records (and can undo); a Scala temperament chosen there plays in the engine.
TEST_F(EditorWithPlugin, AUserPresetSavedByOneInstanceIsAppliedByAnotherAsAutomation) {
  const std::string folder = (dir / "presets").string();
  openEditor();
  editor->setUserPresetFolder(folder);
  effect->setParameter(effect, kReverbLevel, 0.8f);
  effect->setParameter(effect, kEqTreble, 0.25f);
  COptionMenu* presets = editor->presetsMenuView();
  auto choose = [](CPluginEditor* on, COptionMenu* menu, const std::string& text) {
    for (long i = 0; i < menu->getNbEntries(); ++i)
      if (text == menu->getEntryText(i)) {
        menu->setValue(static_cast<float>(i));
        on->valueChanged(nullptr, menu);
        return true;
      }
    return false;
  };
  ASSERT_TRUE(choose(editor, presets, "Save as New User Preset"));

  vst::AEffect* other = pluginMain(hostCallback, Instrument::refined);
  ASSERT_NE(other, nullptr);
  other->dispatcher(other, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  ASSERT_EQ(other->dispatcher(other, vst::effVendorSpecific, kVendorEditorOpenOffscreen, 0, nullptr, 0.0f), 1);
  auto* otherPlugin = pluginOf(other);
  auto* otherEditor = otherPlugin->editorView();
  ASSERT_NE(otherEditor, nullptr);
  otherEditor->setUserPresetFolder(folder);
  otherEditor->close();  // reopened: the menus read the folder set above
  ASSERT_EQ(other->dispatcher(other, vst::effVendorSpecific, kVendorEditorOpenOffscreen, 0, nullptr, 0.0f), 1);
  editRequests.clear();
  ASSERT_TRUE(choose(otherEditor, otherEditor->presetsMenuView(), "User Preset 1"));
  EXPECT_FLOAT_EQ(other->getParameter(other, kReverbLevel), 0.8f);
  EXPECT_FLOAT_EQ(other->getParameter(other, kEqTreble), 0.25f);
  int automated = 0;
  for (const EditRequest& request : editRequests)
    if (request.opcode == vst::audioMasterAutomate) ++automated;
  EXPECT_EQ(automated, kNumParams) << "every value is an automation the host records";

  COptionMenu* tuning = otherEditor->optionsMenuView()->getSubMenu(2);
  ASSERT_TRUE(choose(otherEditor, tuning, "Werckmeister III (1691) on C"));
  float left[64], right[64];
  float* outputs[2] = {left, right};
  other->processReplacing(other, nullptr, outputs, 64);
  EXPECT_TRUE(otherPlugin->audioEngine().keyTuned());
  EXPECT_NEAR(otherPlugin->audioEngine().refinedVoices().tuning().frequency[60], 440.0 * std::exp2(-888.27 / 1200.0),
              0.01);
  other->dispatcher(other, vst::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace kv30
