// CPluginEditor on the off-screen backend: what the window shows, and what clicks, drags,
// right clicks and menu choices do to the plug-in.
#include "editor/plugin_editor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/menu_popup.h"
#include "gui/offscreen/offscreen.h"
#include "gui/resources.h"
#include "resources/artwork/artwork.h"
#include "support/temp_folder.h"
#include "tests/editor/fake_plugin.h"

namespace kv30 {
namespace {

// The window's design: where every parameter's control sits (left, top, right, bottom).
struct ControlPlace {
  // The plug-in's parameter index, which is also the tag the control has to carry.
  int parameter;
  // Tells the tremolo switch, a COnOffButton, from the knobs; the test of the open window checks
  // it in both directions.
  bool isSwitch;
  // In layout pixels, which equal the window's pixels at 100 %. The pixel loops leave out the
  // right and bottom edges, while the pointer counts as on the control there too.
  VSTGUI::CRect rect;
};
// Parameter 4 has no row, so from the fifth row on the row number is one less than the parameter:
// kControlLayout[4] is the switch (parameter 5) and kControlLayout[5] is Tremolo Depth (parameter
// 6). Tests that index the table directly rely on this, so a row added in the middle shifts them.
const ControlPlace kControlLayout[] = {
    {0, false, {44, 144, 80, 180}},    {1, false, {100, 144, 136, 180}},  {2, false, {156, 144, 192, 180}},
    {3, false, {212, 144, 248, 180}},  {5, true, {334, 149, 354, 177}},   {6, false, {380, 144, 416, 180}},
    {7, false, {436, 144, 472, 180}},  {8, false, {44, 250, 80, 286}},    {9, false, {100, 250, 136, 286}},
    {10, false, {156, 250, 192, 286}}, {11, false, {212, 250, 248, 286}}, {12, false, {268, 250, 304, 286}},
    {13, false, {324, 250, 360, 286}}, {14, false, {380, 250, 416, 286}}, {15, false, {436, 250, 472, 286}},
};

using namespace VSTGUI;
using testing::FakePlugin;
using testing::fakeSizeRequests;

// Channels are held as int, not as bytes, so that the difference of two channels can go below zero
// before its absolute value is taken.
struct Rgb {
  int r, g, b;
};

// Takes the window's pixels as 0xRRGGBB in the low 24 bits and ignores the top byte: 0x00F27F10
// gives 242, 127, 16.
Rgb rgbOf(std::uint32_t pixel) {
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

// Fixture for an editor on a Classic FakePlugin. SetUp only builds the editor, so a test can still
// change options, scale or engine state before it calls openEditor. The helpers compare what the
// window shows with pictures composed straight from the artwork, which keeps the expected pixels
// independent of the editor's drawing code.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    editor = plugin.adopt(new CPluginEditor(plugin));  // the plug-in owns it
    // Both folders are emptied before the first open because the menus are filled from them;
    // entries from a user's own files could upset the entry counts and positions the tests expect.
    editor->setUserPresetFolder("");                   // none of the user's files, whoever runs the tests
    editor->setUserTuningFolder("");
  }

  // Opens without a parent window, takes the off-screen window from the new frame and runs one
  // idle, so tests start from a settled picture. Call it again after each close: the old frame is
  // gone by then and `screen` has to be fetched anew.
  void openEditor() {
    ASSERT_TRUE(editor->open(nullptr));
    ASSERT_NE(editor->getFrame(), nullptr);
    screen = editor->getFrame()->getOffscreen();
    ASSERT_NE(screen, nullptr);
    editor->idle();
  }

  // Reads window pixels, so the coordinates match the layout only at 100 %.
  Rgb shown(int x, int y) const { return rgbOf(screen->pixel(x, y)); }

  // The largest channel difference between the window and `expected` over `area`.
  template <typename Expected>
  int largestDifference(const CRect& area, Expected expected) const {
    // Starting at 0 means that an empty area counts as a perfect match. For a knob the loops visit
    // 36 x 36 = 1296 pixels, and a single wrong one is enough to raise the result.
    int worst = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        Rgb a = shown(x, y);
        Rgb b = expected(x, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    return worst;
  }

  // The background with knob frame `frame` blended over it at `place`.
  int knobDifference(const CRect& place, int frame) const {
    // The bitmaps are loaded by resource number, which works only once an editor has registered
    // the artwork; SetUp has done that by creating one.
    CBitmap background(101);
    CBitmap knob(105);
    return largestDifference(place, [&](int x, int y) {
      const std::uint8_t* bg = &background.pixels()[(static_cast<size_t>(y) * background.getWidth() + x) * 4];
      // The knob's frames are stacked downwards, 36 rows each: the top row of frame 48 is row 48 *
      // 36 = 1728 of the bitmap. The background is read at window coordinates, the knob at
      // coordinates relative to `place`.
      const std::uint8_t* fg =
          &knob.pixels()[(static_cast<size_t>(frame * 36 + y - place.top) * knob.getWidth() + (x - place.left)) * 4];
      // Source-over blending with straight alpha; adding 127 rounds to the nearest value where
      // plain division would cut off. With 200 at alpha 130 over 100: 26000 + 12500 + 127 = 38627,
      // and 38627 / 255 gives 151, while without the 127 it would be 150.
      auto blend = [&](int c) { return (fg[c] * fg[3] + bg[c] * (255 - fg[3]) + 127) / 255; };
      return Rgb{blend(0), blend(1), blend(2)};
    });
  }

  // The switch's bitmap holds two pictures of 20 x 28 pixels, off above on, so "on" starts at row
  // 28. Nothing is blended and alpha is not read, which lets callers ask for a difference of
  // exactly 0.
  int switchDifference(bool on) const {
    CBitmap toggle(106);
    const CRect place = kControlLayout[4].rect;
    return largestDifference(place, [&](int x, int y) {
      const std::uint8_t* p =
          &toggle.pixels()[(static_cast<size_t>((on ? 28 : 0) + y - place.top) * 20 + (x - place.left)) * 4];
      return Rgb{p[0], p[1], p[2]};
    });
  }

  // Declared first because it owns the editor; the two pointers below only borrow.
  FakePlugin plugin;
  CPluginEditor* editor = nullptr;
  // Belongs to the open frame. It goes stale when the editor closes or draws its window anew for
  // another size.
  OffscreenWindow* screen = nullptr;
};

// No openEditor here: the rectangle has to be right before there is a window, since a host may ask
// for the size in order to make the parent window.
TEST_F(EditorTest, RectIsTheBackgroundsSizeBeforeAnyOpen) {
  vst::ERect* rect = nullptr;
  ASSERT_TRUE(editor->getRect(&rect));
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->bottom, 320);
  EXPECT_EQ(rect->right, 520);
}

TEST_F(EditorTest, UnreadableBackgroundKeepsTheDesignedWindowSize) {
  static const unsigned char notPng[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  // The registry of embedded pictures is shared by the whole process, so this replaces the
  // background for every editor that loads number 101 from here on. The seven bytes lack the PNG
  // signature and cannot be decoded.
  registerEmbeddedPng(101, notPng, sizeof notPng);  // the fixture's editor registered the real one
  {
    // A second plug-in with its own editor, in a block of its own so that both are destroyed
    // before the real picture is registered again.
    FakePlugin other;
    auto* blank = other.adopt(new CPluginEditor(other));
    vst::ERect* rect = nullptr;
    ASSERT_TRUE(blank->getRect(&rect));
    EXPECT_EQ(rect->bottom, 320);
    EXPECT_EQ(rect->right, 520);
    ASSERT_TRUE(blank->open(nullptr));
    EXPECT_EQ(blank->getFrame()->getViewSize(), CRect(0, 0, 520, 320));
    blank->idle();
    blank->close();
  }
  // Puts the real background back; the tests that run later in this process compare pixels with
  // it.
  for (const artwork::EmbeddedPng& png : artwork::embeddedPngs())
    if (png.id == 101) registerEmbeddedPng(png.id, png.bytes, png.size);
}

TEST_F(EditorTest, OpenPlacesEveryControlWithItsTagAndNoneForBrilliance) {
  openEditor();
  for (const ControlPlace& place : kControlLayout) {
    SCOPED_TRACE(place.parameter);
    CControl* control = editor->parameterControl(place.parameter);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->getTag(), place.parameter);
    EXPECT_EQ(control->getViewSize(), place.rect);
    // Checks both directions at once: the switch must be a COnOffButton and a knob must not be
    // one.
    EXPECT_EQ(dynamic_cast<COnOffButton*>(control) != nullptr, place.isSwitch);
  }
  // Classic's window has no control for Brilliance, so the lookup gives null and callers have to
  // expect that.
  EXPECT_EQ(editor->parameterControl(4), nullptr);
  EXPECT_EQ(editor->hintLabelView()->getViewSize(), kHintLabelRect);
  EXPECT_EQ(editor->valueLabelView()->getViewSize(), kValueLabelRect);
  EXPECT_EQ(editor->optionsMenuView()->getViewSize(), kOptionsMenuRect);
  EXPECT_FALSE(editor->isValueLabelShown());
  EXPECT_STREQ(editor->hintLabelView()->getText(), "");
}

TEST_F(EditorTest, KnobsShowTheFrameOfTheirValue) {
  openEditor();
  // A knob has 97 frames, 0 to 96, and shows value * 96 cut down to a whole number. 0.26 gives
  // 24.96 and so frame 24, and 0.999 gives 95.904 and so frame 95; rounding would show 25 and 96.
  // 0.0105 gives 1.008, just enough for frame 1.
  const struct {
    int parameter;
    float value;
    int frame;
  } cases[] = {{0, 0.0f, 0}, {1, 0.5f, 48}, {8, 1.0f, 96}, {15, 0.26f, 24}, {12, 0.999f, 95}, {7, 0.0105f, 1}};
  for (const auto& c : cases) plugin.setParameter(c.parameter, c.value);
  editor->idle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    // A difference of up to 2 per channel is allowed because the editor's drawing may round its
    // blending differently from knobDifference.
    EXPECT_LE(knobDifference(editor->parameterControl(c.parameter)->getViewSize(), c.frame), 2);
  }
}

TEST_F(EditorTest, ClickingTheSwitchTogglesTremoloAndReadsOnOrOff) {
  openEditor();
  // The fake starts parameter 5 at 0, so the switch is off before the first click.
  EXPECT_EQ(switchDifference(false), 0);
  const CPoint middle(344, 163);
  screen->click(middle);
  editor->idle();
  editor->idle();
  EXPECT_EQ(plugin.getParameter(5), 1.0f);
  EXPECT_EQ(switchDifference(true), 0);
  ASSERT_TRUE(editor->isValueLabelShown());
  EXPECT_STREQ(editor->valueLabelView()->getText(), "On");
  // The same point again: a second click has to undo the first, in the value, the picture and the
  // readout alike.
  screen->click(middle);
  editor->idle();
  editor->idle();
  EXPECT_EQ(plugin.getParameter(5), 0.0f);
  EXPECT_EQ(switchDifference(false), 0);
  EXPECT_STREQ(editor->valueLabelView()->getText(), "Off");
}

// A drag and a click are one gesture each, begun and ended through the plug-in's interface
// (which tells whoever hosts it); the editor has no host of its own to tell.
TEST_F(EditorTest, GesturesReachThePluginsInterface) {
  openEditor();
  screen->drag(CPoint(62, 170), CPoint(62, 120));  // volume knob, upwards
  editor->idle();
  screen->click(CPoint(344, 163));  // the tremolo switch
  editor->idle();
  // An end is recorded as -1 - index because plain negation could not tell the end of parameter 0
  // from its begin. The expected list is therefore 0, -1, 5, -6, which also shows that the two
  // gestures do not overlap.
  EXPECT_EQ(plugin.gestures, (std::vector<int>{0, -1 - 0, 5, -1 - 5}));
  EXPECT_GT(plugin.getParameter(0), 0.5f);
  EXPECT_EQ(plugin.getParameter(5), 1.0f);
}

// Each readout shows the value the sound has, in its unit.
TEST_F(EditorTest, ReadoutShowsTheValueInItsUnit) {
  openEditor();
  // The same position reads differently from one parameter to the next: 0.5 is 0.0 dB on the
  // volume but -4.4 dB on Treble. The tremolo speed is not linear either, as its middle reads 3.10
  // Hz where halfway between 0.80 and 10.00 would be 5.40.
  const struct {
    int parameter;
    float value;
    const char* text;
  } cases[] = {
      {0, 0.5f, "0.0 dB"},  {0, 0.0f, "-inf dB"}, {3, 0.5f, "-4.4 dB"},  {11, 1.0f, "100.0 %"}, {6, 0.0f, "0.0 %"},
      {7, 0.0f, "0.80 Hz"}, {7, 0.5f, "3.10 Hz"}, {7, 1.0f, "10.00 Hz"}, {9, 0.5f, "0.23 s"},   {14, 1.0f, "200.0 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CControl* control = editor->parameterControl(c.parameter);
    // setValue followed by valueChanged is what a user's change amounts to: the control already
    // holds the new value when its listener hears of it. This path brings up the readout, which a
    // change from the host does not.
    control->setValue(c.value);
    editor->valueChanged(nullptr, control);
    EXPECT_TRUE(editor->isValueLabelShown());
    EXPECT_STREQ(editor->valueLabelView()->getText(), c.text);
    // Compared exactly, since the value has to reach the plug-in as the control holds it and not
    // as the rounded text shows it.
    EXPECT_EQ(plugin.getParameter(c.parameter), c.value);
  }
}

TEST_F(EditorTest, ReadoutStaysThroughChangesAndHidesAtThe101stIdle) {
  openEditor();
  // The pixel under the readout's corner before it appears, kept to prove later that hiding the
  // readout brings the background back.
  const Rgb backgroundAtFrame = shown(kValueLabelRect.left, kValueLabelRect.top);
  screen->drag(CPoint(62, 170), CPoint(62, 120));  // volume knob, upwards
  editor->idle();
  ASSERT_TRUE(editor->isValueLabelShown());
  EXPECT_GT(plugin.getParameter(0), 0.5f);
  // Sixty idles use up more than half of the readout's time without reaching its end.
  for (int i = 0; i < 60; ++i) editor->idle();
  CControl* volume = editor->parameterControl(0);
  volume->setValue(0.25f);
  editor->valueChanged(nullptr, volume);  // a new change restarts the count
  // Had the change not restarted the count, the 60 idles before it and these 100 would have passed
  // the limit and the readout would be gone.
  for (int i = 0; i < 100; ++i) editor->idle();
  ASSERT_TRUE(editor->isValueLabelShown());
  // The corner pixel belongs to the readout's grey frame; two pixels further in lies the fill.
  Rgb frameColour = shown(kValueLabelRect.left, kValueLabelRect.top);
  EXPECT_EQ(frameColour.r, 127);
  EXPECT_EQ(frameColour.g, 127);
  EXPECT_EQ(frameColour.b, 127);
  EXPECT_EQ(shown(kValueLabelRect.left + 2, kValueLabelRect.top + 2).r, 0);  // black fill
  // The 101st idle since the last change, the first at which the readout may vanish.
  editor->idle();
  EXPECT_FALSE(editor->isValueLabelShown());
  Rgb after = shown(kValueLabelRect.left, kValueLabelRect.top);
  EXPECT_EQ(after.r, backgroundAtFrame.r);
  EXPECT_EQ(after.g, backgroundAtFrame.g);
  EXPECT_EQ(after.b, backgroundAtFrame.b);
}

TEST_F(EditorTest, HostChangesMoveControlsButShowNoReadout) {
  openEditor();
  plugin.setParameter(6, 0.75f);  // automation
  plugin.setParameter(5, 1.0f);
  editor->idle();
  EXPECT_EQ(editor->parameterControl(6)->getValue(), 0.75f);
  EXPECT_EQ(editor->parameterControl(5)->getValue(), 1.0f);
  // Row 5 of the table is parameter 6, and 0.75 * 96 = 72 is its frame.
  EXPECT_LE(knobDifference(kControlLayout[5].rect, 72), 2);
  EXPECT_EQ(switchDifference(true), 0);
  EXPECT_FALSE(editor->isValueLabelShown());
}

// A change from another thread is only recorded; the next idle moves the control to the value
// the plug-in holds then, so of several changes between two idles the last one shows.
TEST_F(EditorTest, ChangesAreRecordedAndTheNextIdleShowsTheLatestValue) {
  openEditor();
  const float before = editor->parameterControl(6)->getValue();
  plugin.setParameter(6, 0.25f);
  plugin.setParameter(6, 0.75f);
  // The fake already holds 0.75 here, so the control's old value shows that setParameter did not
  // touch the view. That matters because the call may come from a thread other than the window's.
  EXPECT_EQ(editor->parameterControl(6)->getValue(), before);
  editor->idle();
  EXPECT_EQ(editor->parameterControl(6)->getValue(), 0.75f);
  editor->idle();  // nothing recorded since: the control stays
  EXPECT_EQ(editor->parameterControl(6)->getValue(), 0.75f);
}

TEST_F(EditorTest, BrillianceChangesLeaveTheWindowAlone) {
  openEditor();
  // A copy of the whole window, so a change anywhere counts, including the hint line and the
  // readout.
  const detail::Surface before = screen->image();
  plugin.setParameter(4, 1.0f);
  editor->idle();
  EXPECT_EQ(screen->image().pixels, before.pixels);
}

TEST_F(EditorTest, HintNamesTheControlUnderThePointerEdgesIncluded) {
  openEditor();
  for (const ControlPlace& place : kControlLayout) {
    const CRect& r = place.rect;
    // The right and bottom edges still belong to the control, so a 36 pixel knob answers on 37
    // columns and 37 rows.
    for (CPoint p : {CPoint(r.left, r.top), CPoint(r.right, r.bottom), CPoint(r.right, r.top)}) {
      SCOPED_TRACE(std::to_string(place.parameter) + " at " + std::to_string(p.h) + "," + std::to_string(p.v));
      screen->setPointer(p);
      editor->idle();
      EXPECT_STREQ(editor->hintLabelView()->getText(), parameterHint(place.parameter));
      // The hint label's value goes with its text: 1 while a control is named, 0 when the line is
      // empty.
      EXPECT_EQ(editor->hintLabelView()->getValue(), 1.0f);
    }
  }
  // One pixel past the volume knob: column 81 lies in the gap before the next knob, which starts
  // at 100.
  screen->setPointer(CPoint(kControlLayout[0].rect.right + 1, 160));
  editor->idle();
  EXPECT_STREQ(editor->hintLabelView()->getText(), "");
  EXPECT_EQ(editor->hintLabelView()->getValue(), 0.0f);
}

// Choosing a size in the Options menu keeps it with the plug-in, draws the window anew at the
// next idle at that size, with the controls where the hand expects them, and asks the host
// for the new size; "Follow the Screen" (off screen: 100 %) goes back.
TEST_F(EditorTest, ChoosingAnEditorSizeRedrawsTheWindowAndAsksTheHost) {
  // The list of reported sizes is a static shared by every FakePlugin in the process, so entries
  // from earlier tests have to go first.
  fakeSizeRequests().clear();
  openEditor();
  auto choose = [&](long entry) {
    // Entry 8 of the Options menu is "Editor Size"; separators count as entries too. The tag check
    // below catches a menu that has been rearranged.
    COptionMenu* sizes = editor->optionsMenuView()->getSubMenu(8);
    ASSERT_NE(sizes, nullptr);
    ASSERT_EQ(sizes->getTag(), kTagEditorSizeMenu);
    sizes->setValue(static_cast<float>(entry));  // as the toolkit does for the chosen entry
    editor->valueChanged(nullptr, sizes);
    editor->idle();  // draws the window anew
    // Drawing the window anew replaces the frame, so the old `screen` must not be used after that
    // idle.
    screen = editor->getFrame()->getOffscreen();
    editor->idle();
  };
  struct Case {
    long entry;
    int stored;
    int width;
    int height;
  };
  // Each row differs in size from the one before, starting from 520 x 320, so each choice has a
  // new size to report. Following the screen is stored as 0, not as a percentage.
  const Case cases[] = {{1, 150, 780, 480}, {2, 200, 1040, 640}, {kFollowTheScreenEntry, 0, 520, 320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    fakeSizeRequests().clear();
    choose(c.entry);
    EXPECT_EQ(plugin.editorScale, c.stored);
    // 780 * 100 / 520 is 150 and 1040 * 100 / 520 is 200; the last row gives 100.
    EXPECT_EQ(editor->scalePercent(), c.width * 100 / 520);
    EXPECT_EQ(screen->image().width, c.width);
    EXPECT_EQ(screen->image().height, c.height);
    // Exactly one request per choice: a second report of the same size would fail here.
    EXPECT_EQ(fakeSizeRequests(), (std::vector<std::pair<int, int>>{{c.width, c.height}}));
    vst::ERect* rect = nullptr;
    ASSERT_TRUE(editor->getRect(&rect));
    EXPECT_EQ(rect->right, c.width);
    EXPECT_EQ(rect->bottom, c.height);
    EXPECT_EQ(editor->optionsMenuView()->getSubMenu(8)->getCurrent(), c.entry);
    // Input stays in the layout's pixels: a notch of the wheel on the volume knob.
    const CRect volume = controlRect(kPianoVolume);
    const float before = plugin.getParameter(kPianoVolume);
    // The point is not multiplied by the scale. If input were taken in window pixels, a wheel turn
    // at 200 % would miss the knob and the value would not move by 0.01.
    screen->wheel(CPoint(volume.left + 5, volume.top + 5), 1.0f);
    editor->idle();
    EXPECT_NEAR(plugin.getParameter(kPianoVolume), before + 0.01f, 1e-6f);
  }
  fakeSizeRequests().clear();
  choose(kFollowTheScreenEntry);  // the same size: the host is not asked again
  EXPECT_TRUE(fakeSizeRequests().empty());
}

// Resting on a control shows its value in its unit, following changes made meanwhile; once
// the pointer leaves, the readout goes at the 101st idle as after a change.
TEST_F(EditorTest, HoveringShowsTheValueUntilThePointerLeaves) {
  openEditor();
  const CRect speed = controlRect(kTremoloSpeed);
  // The pointer only rests here, with no button and no wheel, so the readout comes from hovering
  // alone.
  screen->setPointer(CPoint(speed.left + 2, speed.top + 2));
  editor->idle();
  ASSERT_TRUE(editor->isValueLabelShown());
  EXPECT_STREQ(editor->valueLabelView()->getText(), "3.10 Hz");
  plugin.setParameter(kTremoloSpeed, 1.0f);  // automation while the pointer rests
  // Well past the 100 idles after which an ordinary readout goes, so it can still be there only
  // because the pointer holds it.
  for (int i = 0; i < 150; ++i) editor->idle();
  ASSERT_TRUE(editor->isValueLabelShown());
  EXPECT_STREQ(editor->valueLabelView()->getText(), "10.00 Hz");
  // A point between the two rows of controls; on another control the readout would stay and show
  // that one's value.
  screen->setPointer(CPoint(speed.right + 5, speed.bottom + 40));
  for (int i = 0; i < 100; ++i) editor->idle();
  EXPECT_TRUE(editor->isValueLabelShown());
  editor->idle();
  EXPECT_FALSE(editor->isValueLabelShown());
}

TEST_F(EditorTest, HintTextIsDrawnInWhiteAndClearedAgain) {
  openEditor();
  const CRect line = kHintLabelRect;
  // Counts nearly white pixels on the hint line. The first expectation, 0, confirms that the
  // background has none there, so whatever is counted later is text.
  auto whitePixels = [&] {
    int count = 0;
    for (int y = line.top; y < line.bottom; ++y)
      for (int x = line.left; x < line.right; ++x) {
        Rgb p = shown(x, y);
        count += p.r > 200 && p.g > 200 && p.b > 200;
      }
    return count;
  };
  EXPECT_EQ(whitePixels(), 0);
  screen->setPointer(CPoint(62, 162));
  editor->idle();
  // Only a lower bound, because the exact number depends on the font that draws the text.
  EXPECT_GT(whitePixels(), 20);
  screen->setPointer(CPoint(5, 300));
  editor->idle();
  EXPECT_EQ(whitePixels(), 0);
}

TEST_F(EditorTest, WaitingMessageWhileLearnIsArmedAndThePointerIsOffTheControls) {
  openEditor();
  plugin.armLearn(6);
  screen->setPointer(CPoint(5, 300));
  editor->idle();
  EXPECT_STREQ(editor->hintLabelView()->getText(), kWaitingForMidiText);
  // On Tremolo Depth, the parameter being learned: the control's name takes precedence over the
  // waiting message even there.
  screen->setPointer(CPoint(398, 162));
  editor->idle();
  EXPECT_STREQ(editor->hintLabelView()->getText(), "Tremolo Depth");
  screen->setPointer(CPoint(5, 300));
  editor->idle();
  EXPECT_STREQ(editor->hintLabelView()->getText(), kWaitingForMidiText);
  // The flag is cleared directly because the fake has no engine to capture anything; the editor
  // has to notice through isLearnArmed at its next idle.
  plugin.learnArmed.store(false);  // the engine captured a controller
  editor->idle();
  EXPECT_STREQ(editor->hintLabelView()->getText(), "");
}

TEST_F(EditorTest, LearnMenuTextsNameParameterAndController) {
  // -5 is no controller number and must read "Not Set", just as the 0 of parameter 1 does; 127 is
  // the highest number MIDI has and must be shown.
  plugin.controllers[3].store(-5);
  plugin.controllers[15].store(127);
  const struct {
    int parameter;
    const char* name;
    const char* controller;
  } cases[] = {
      {0, "Parameter: Piano Volume", "MIDI CC#: 7"},        {6, "Parameter: Tremolo Depth", "MIDI CC#: 1"},
      {1, "Parameter: Piano EQ Bass", "MIDI CC#: Not Set"}, {3, "Parameter: Piano EQ Treble", "MIDI CC#: Not Set"},
      {15, "Parameter: Reverb Tone", "MIDI CC#: 127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    LearnMenuTexts texts = learnMenuTexts(plugin, c.parameter);
    EXPECT_STREQ(texts[0].data(), c.name);
    EXPECT_STREQ(texts[1].data(), c.controller);
    EXPECT_STREQ(texts[2].data(), "-");
    EXPECT_STREQ(texts[3].data(), "MIDI Learn");
  }
}

// Where entry `index` of a parameter's learn menu lies when it pops up at `where`.
CPoint learnEntryCentre(FakePlugin& plugin, int parameter, const CPoint& where, long index) {
  // Builds the same menu the editor would pop up, with the same texts, point and window bounds, so
  // that the layout computed here matches the real popup even where it has to be moved to fit the
  // window.
  COptionMenu* menu = new COptionMenu(CRect(where.h, where.v, where.h, where.v), nullptr, kTagLearnMenu, nullptr,
                                      nullptr, kMultipleCheckStyle);
  for (const auto& text : learnMenuTexts(plugin, parameter)) menu->addEntry(text.data());
  detail::PopupSession session(*menu, where, CRect(0, 0, 520, 320), detail::textRenderer());
  const auto& level = session.levels().front();
  const CRect item = level.layout.items[static_cast<size_t>(index)];
  // Gives back the reference that `new` created. The return below uses only the session's origin
  // and the copied rectangle.
  menu->forget();
  // Entry rectangles are relative to the popup, so its origin is added to get a point in the
  // window.
  return CPoint(level.origin.h + (item.left + item.right) / 2, level.origin.v + (item.top + item.bottom) / 2);
}

TEST_F(EditorTest, RightClickMenuClearsArmsAndCancelsLearning) {
  openEditor();
  // 284 - 120 is 164, a row inside the knob, which spans 144 to 180.
  const CPoint onDepth(398, 284 - 120);  // tremolo depth knob
  const CPoint onTone(472, 286);         // reverb tone knob, its bottom right corner
  // The click on the entry is queued before idle runs, because the menu opens inside idle and
  // takes its input from there. A negative entry queues no click, so the menu closes without a
  // choice. The idle after the release lets the editor see the button up before the next choice.
  auto chooseFromMenu = [&](const CPoint& at, int parameter, long entry) {
    screen->setPointer(at);
    screen->setButtons(kRButton);
    if (entry >= 0) screen->click(learnEntryCentre(plugin, parameter, at, entry));
    editor->idle();
    screen->setButtons(0);
    editor->idle();
  };

  chooseFromMenu(onDepth, 6, 1);  // "MIDI CC#: 1": removes the mapping
  EXPECT_EQ(plugin.getLearnedController(6), 0);
  EXPECT_STREQ(learnMenuTexts(plugin, 6)[1].data(), "MIDI CC#: Not Set");

  chooseFromMenu(onTone, 15, 3);  // "MIDI Learn"
  EXPECT_TRUE(plugin.isLearnArmed());
  EXPECT_EQ(plugin.learnTarget.load(), 15);

  // The menu belongs to Tremolo Depth while Reverb Tone is being learned; merely opening it must
  // neither cancel the learning nor move it to the other parameter.
  chooseFromMenu(onDepth, 6, -1);  // dismissed: nothing changes
  EXPECT_TRUE(plugin.isLearnArmed());
  EXPECT_EQ(plugin.learnTarget.load(), 15);

  chooseFromMenu(onDepth, 6, 0);  // the parameter's name: cancels the pending learn
  EXPECT_FALSE(plugin.isLearnArmed());
  // Cancelling leaves the controller map alone: the volume keeps controller 7.
  EXPECT_EQ(plugin.getLearnedController(0), 7);
}

TEST_F(EditorTest, RightButtonWithModifiersOrOtherButtonsOpensNoMenu) {
  openEditor();
  const CPoint onVolume(62, 162);
  // Each entry is something other than the right button alone: with a modifier, with a second
  // button, or the left button by itself.
  for (long buttons : std::initializer_list<long>{kRButton | kShift, kRButton | kControl, kRButton | kAlt,
                                                  kRButton | kLButton, kRButton | kMButton, kLButton}) {
    SCOPED_TRACE(buttons);
    screen->setPointer(onVolume);
    screen->setButtons(buttons);
    // Had a menu opened, it would have chosen "MIDI CC#" and cleared controller 7.
    screen->click(learnEntryCentre(plugin, 0, onVolume, 1));
    editor->idle();
    screen->setButtons(0);
    EXPECT_EQ(plugin.getLearnedController(0), 7);
  }
}

TEST_F(EditorTest, OptionsMenuListsTheFiveSubmenusWithTheCurrentOptionsChecked) {
  // In the order Tuning, Dynamics, WoodLevel, PedalLevel, TremoloMode. Options count from 1 and
  // menu entries from 0, so 11, 4, 1, 5, 2 have to check entries 10, 3, 0, 4, 1.
  plugin.options = {11, 4, 1, 5, 2};
  openEditor();
  COptionMenu* menu = editor->optionsMenuView();
  // "-" entries are separators and "-T" marks the title; getEntryText returns both as they were
  // added. Since they take up positions, the submenus sit at 2, 3, 4, 5, 7 and 8.
  const char* top[] = {
      "-TGlobal Options", "-",           "Tuning Type", "Velocity Curve", "Wood Noise Level", "Pedal Noise Level", "-",
      "Tremolo mode",     "Editor Size", "-",           "Presets"};
  ASSERT_EQ(menu->getNbEntries(), 11);
  for (long i = 0; i < 11; ++i) EXPECT_STREQ(menu->getEntryText(i), top[i]) << i;
  const struct {
    long entry;
    long tag;
    long entries;
    long current;
    const char* currentText;
  } submenus[] = {
      {2, 10001, 14 + 1 + 7, 10, "Equal Temperament, A=440 Hz"},  // the types, a separator, the temperaments
      {3, 10002, 4, 3, "Very Hard"},
      {4, 10003, 5, 0, "-6 dB"},
      {5, 10004, 5, 4, "+6 dB"},
      {7, 10005, 2, 1, "Stereo"},
      {8, 10200, 4, 3, "Follow the Screen"},
  };
  for (const auto& s : submenus) {
    SCOPED_TRACE(s.tag);
    COptionMenu* submenu = menu->getSubMenu(s.entry);
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(submenu->getTag(), s.tag);
    EXPECT_EQ(submenu->getNbEntries(), s.entries);
    EXPECT_EQ(submenu->getCurrent(), s.current);
    EXPECT_TRUE(submenu->isCheckEntry(s.current));
    EXPECT_STREQ(submenu->getEntryText(s.current), s.currentText);
  }
  EXPECT_STREQ(menu->getSubMenu(2)->getEntryText(0), "Stretch Tuning, A=437 Hz");
  EXPECT_STREQ(menu->getSubMenu(7)->getEntryText(0), "Mono (default)");
}

TEST_F(EditorTest, OptionOutsideItsListLeavesTheFirstEntryChecked) {
  // The fourteen tuning types are the values 1 to 14. 15 would fall on position 14, the separator
  // before the temperaments, while 0 and -3 would fall before the list.
  for (int tuning : {0, 15, -3}) {
    SCOPED_TRACE(tuning);
    plugin.options[0] = tuning;
    // Opened afresh for each value, because the option is changed behind the editor's back and
    // opening is when the menus take it up.
    openEditor();
    COptionMenu* tuningMenu = editor->optionsMenuView()->getSubMenu(2);
    EXPECT_EQ(tuningMenu->getCurrent(), 0);
    EXPECT_TRUE(tuningMenu->isCheckEntry(0));
    editor->close();
  }
}

TEST_F(EditorTest, ChoosingAnOptionStoresItsValueOnceAndShowsNoReadout) {
  openEditor();
  const struct {
    long menuEntry;
    long position;
    OptionId option;
    int value;
  } cases[] = {
      {2, 10, OptionId::Tuning, 11},   {3, 3, OptionId::Dynamics, 4},    {4, 0, OptionId::WoodLevel, 1},
      {5, 4, OptionId::PedalLevel, 5}, {7, 1, OptionId::TremoloMode, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menuEntry);
    // Emptied for each case, so that the size check below means exactly one write for this choice;
    // each write stands for a rewrite of the options file.
    plugin.optionWrites.clear();
    COptionMenu* submenu = editor->optionsMenuView()->getSubMenu(c.menuEntry);
    submenu->setValue(static_cast<float>(c.position));  // as the toolkit does for the chosen entry
    editor->valueChanged(nullptr, submenu);
    ASSERT_EQ(plugin.optionWrites.size(), 1u);
    // The stored value is the position plus one: position 10 is stored as 11.
    EXPECT_EQ(plugin.optionWrites[0], (FakePlugin::OptionWrite{c.option, c.value}));
    EXPECT_TRUE(submenu->isCheckEntry(c.position));
  }
  EXPECT_FALSE(editor->isValueLabelShown());
}

TEST_F(EditorTest, ClickingThroughTheOptionsMenuSetsVelocityCurve) {
  openEditor();
  COptionMenu* menu = editor->optionsMenuView();
  // Where the popup will put its entries: open the same menu in a session of our own.
  detail::PopupSession session(*menu, CPoint(398, 50), CRect(0, 0, 520, 320), detail::textRenderer());
  // The middle of an entry in window coordinates; level 0 is the menu itself and level 1 the
  // submenu that is open.
  auto centre = [&](size_t level, long item) {
    const auto& l = session.levels()[level];
    const CRect r = l.layout.items[static_cast<size_t>(item)];
    return CPoint(l.origin.h + (r.left + r.right) / 2, l.origin.v + (r.top + r.bottom) / 2);
  };
  const CPoint velocityEntry = centre(0, 3);
  // Moving onto the entry opens its submenu. Only then does level 1 exist, so the next call to
  // `centre` has to come after this.
  session.pointerMoved(velocityEntry);
  ASSERT_EQ(session.levels().size(), 2u);
  const CPoint veryHard = centre(1, 3);

  // The real input repeats the path worked out above: open the menu, move to "Velocity Curve" so
  // that its submenu opens, click its fourth entry. Without the move there would be no submenu
  // under the last click.
  screen->click(CPoint(440, 40));  // the painted options button
  screen->move(velocityEntry);
  screen->click(veryHard);
  editor->idle();
  ASSERT_EQ(plugin.optionWrites.size(), 1u);
  // Entry 3, "Very Hard", is stored as 4.
  EXPECT_EQ(plugin.optionWrites[0], (FakePlugin::OptionWrite{OptionId::Dynamics, 4}));
}

// At 200 % the menus are drawn at the window's scale too (twice as wide and tall, so four times
// the pixels), and choosing through them works as at 100 %.
TEST_F(EditorTest, MenusFollowTheWindowsScale) {
  // The count of background-coloured pixels stands for the menu's area; the mask leaves the top
  // byte out of the comparison.
  auto menuPixels = [](const detail::Surface& image) {
    int count = 0;
    for (std::uint32_t pixel : image.pixels) count += (pixel & 0xFFFFFF) == 0xF2F2F2;  // the menu's background
    return count;
  };
  // Filled in by the pass at 100 and used by the pass at 200, so the scales have to stay in this
  // order.
  int atFull = 0;
  for (int scale : {100, 200}) {
    SCOPED_TRACE(scale);
    // Set before opening, so the window is created at this scale and needs no redrawing.
    plugin.editorScale = scale;
    plugin.optionWrites.clear();
    openEditor();
    COptionMenu* menu = editor->optionsMenuView();
    // The session works in surface pixels, so its point and bounds are scaled: at 200 % the point
    // is (796, 100) in an area of 1040 x 640.
    const CPoint at(398 * scale / 100, 50 * scale / 100);
    detail::PopupSession session(*menu, at, CRect(0, 0, 520 * scale / 100, 320 * scale / 100), detail::textRenderer(),
                                 scale);
    // Converts back from surface pixels because the off-screen window takes its input in layout
    // pixels: an entry at surface point (900, 160) is clicked at (450, 80) when the scale is 200.
    auto centre = [&](size_t level, long item) {  // in window pixels
      const auto& l = session.levels()[level];
      const CRect r = l.layout.items[static_cast<size_t>(item)];
      return CPoint((l.origin.h + (r.left + r.right) / 2) * 100 / scale,
                    (l.origin.v + (r.top + r.bottom) / 2) * 100 / scale);
    };
    const CPoint velocityEntry = centre(0, 3);
    // The session of our own needs surface pixels again, so the division by the scale is undone
    // here.
    session.pointerMoved(CPoint(velocityEntry.h * scale / 100, velocityEntry.v * scale / 100));
    ASSERT_EQ(session.levels().size(), 2u);
    const CPoint veryHard = centre(1, 3);
    // The same point at both scales, as the window takes layout pixels.
    screen->click(CPoint(440, 40));
    screen->move(velocityEntry);
    screen->click(veryHard);
    editor->idle();
    ASSERT_EQ(plugin.optionWrites.size(), 1u);
    EXPECT_EQ(plugin.optionWrites[0], (FakePlugin::OptionWrite{OptionId::Dynamics, 4}));
    // The popup has closed by now; the window keeps the last picture of it.
    const int pixels = menuPixels(screen->lastPopupImage());
    if (scale == 100)
      atFull = pixels;
    else
      EXPECT_NEAR(static_cast<double>(pixels) / atFull, 4.0, 0.4);
    editor->close();
  }
}

TEST_F(EditorTest, ReopeningShowsCurrentValuesWithEmptyHintAndHiddenReadout) {
  openEditor();
  CControl* volume = editor->parameterControl(0);
  // Changed as a user would, so the plug-in holds 0.9 and the readout is up when the window
  // closes. With the pointer placed on the knob as well, both the hint and the readout have
  // something to lose.
  volume->setValue(0.9f);
  editor->valueChanged(nullptr, volume);
  screen->setPointer(CPoint(62, 162));
  editor->idle();
  ASSERT_TRUE(editor->isValueLabelShown());
  editor->close();
  // From here on `volume` and `screen` point into the closed window; the controls are looked up
  // again after reopening.
  EXPECT_EQ(editor->getFrame(), nullptr);
  EXPECT_FALSE(editor->isValueLabelShown());
  EXPECT_EQ(editor->getValueLabelAge(), 0);

  // With no window, only the plug-in stores the value; opening has to fetch it from there.
  plugin.setParameter(13, 0.8f);  // while closed: nothing to move
  plugin.options[1] = 3;
  openEditor();
  EXPECT_EQ(editor->parameterControl(0)->getValue(), 0.9f);
  EXPECT_EQ(editor->parameterControl(13)->getValue(), 0.8f);
  // The stored 3 is entry 2, counted from 0.
  EXPECT_EQ(editor->optionsMenuView()->getSubMenu(3)->getCurrent(), 2);
  EXPECT_FALSE(editor->isValueLabelShown());
  EXPECT_STREQ(editor->hintLabelView()->getText(), "");
  // 0.9 * 96 is 86.4, so frame 86.
  EXPECT_LE(knobDifference(kControlLayout[0].rect, 86), 2);
}

TEST_F(EditorTest, OpeningBeforeTheEngineIsReadyShowsEveryControlAtZero) {
  // In this state the fake ignores setParameter and setProgram but still holds values such as 0.5
  // for the volume. Controls at 0 therefore show that the stored values were not taken over.
  plugin.engineReady.store(false);
  plugin.options[4] = 2;
  openEditor();
  for (const ControlPlace& place : kControlLayout)
    EXPECT_EQ(editor->parameterControl(place.parameter)->getValue(), 0.0f) << place.parameter;
  EXPECT_LE(knobDifference(kControlLayout[0].rect, 0), 2);
  EXPECT_EQ(switchDifference(false), 0);
  // Options do not wait for the engine: the 2 set above is checked as entry 1.
  EXPECT_EQ(editor->optionsMenuView()->getSubMenu(7)->getCurrent(), 1);
}

TEST_F(EditorTest, ParameterIndexOutsideTheTableIsIgnored) {
  openEditor();
  // Called on the editor directly, because the fake's own setParameter would drop these indexes
  // before the editor saw them. The large one would reach far beyond any table if it were used
  // unchecked.
  editor->setParameter(-1, 1.0f);
  editor->setParameter(16, 1.0f);
  editor->setParameter(1 << 30, 1.0f);
  editor->idle();
  EXPECT_EQ(editor->parameterControl(0)->getValue(), 0.5f);
  EXPECT_EQ(parameterHint(4), nullptr);
  EXPECT_EQ(parameterHint(16), nullptr);
  // The second argument asks for the names of a window that has the Brilliance knob; without it
  // index 4 has no hint. An index past the table gives null either way.
  EXPECT_STREQ(parameterHint(4, true), "Hammer Brilliance");
  EXPECT_EQ(parameterHint(16, true), nullptr);
}

// The window says which instrument it edits: Classic's shows the artwork alone (its caption
// area is the background's pixels), Refined's draws its caption there in the artwork's amber.
TEST(EditorInstrument, CaptionNamesTheInstrumentAndLeavesClassicsArtworkAlone) {
  const struct {
    Instrument instrument;
    const char* caption;  // null: no caption view
  } cases[] = {{Instrument::classic, nullptr}, {Instrument::refined, "REFINED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(instrumentInfo(c.instrument).key);
    FakePlugin plugin(c.instrument);
    auto* editor = plugin.adopt(new CPluginEditor(plugin));  // the plug-in owns it; registers the artwork
    CBitmap background(artwork::kBackgroundBitmap);
    ASSERT_TRUE(background.isLoaded());
    ASSERT_TRUE(editor->open(nullptr));
    editor->idle();
    OffscreenWindow* screen = editor->getFrame()->getOffscreen();
    ASSERT_NE(screen, nullptr);
    if (c.caption == nullptr) {
      EXPECT_EQ(editor->instrumentCaptionView(), nullptr);
    } else {
      ASSERT_NE(editor->instrumentCaptionView(), nullptr);
      EXPECT_STREQ(editor->instrumentCaptionView()->getText(), c.caption);
    }
    // `changed` counts pixels that differ at all from the artwork, `amber` those in the caption's
    // colour range. Classic needs the first to be exactly 0; for Refined a lower bound on the
    // second is enough, as the letter shapes depend on the font.
    int changed = 0;
    int amber = 0;
    const CRect area = kInstrumentCaptionRect;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        const Rgb p = rgbOf(screen->pixel(x, y));
        const std::uint8_t* bg = &background.pixels()[(static_cast<size_t>(y) * background.getWidth() + x) * 4];
        changed += p.r != bg[0] || p.g != bg[1] || p.b != bg[2];
        amber += p.r > 180 && p.g > 110 && p.g < 200 && p.b < 110;
      }
    if (c.caption == nullptr) {
      EXPECT_EQ(changed, 0);
    } else {
      EXPECT_GT(amber, 20);
    }
    editor->close();
  }
}

// Only the window of an instrument whose hammers follow Brilliance has its knob: Refined's,
// between Treble and the tremolo switch on a background drawn with its scale, named on the
// hint line and read in its unit, with the readout moved to the right end of the hint display
// (at every scale). Classic's window has nothing at index 4 and keeps its readout's place.
TEST(EditorInstrument, BrillianceKnobOnlyWhereTheHammersFollowIt) {
  const struct {
    Instrument instrument;
    bool knob;
    CRect readout;
    long background;
  } cases[] = {{Instrument::classic, false, kValueLabelRect, artwork::kBackgroundBitmap},
               {Instrument::refined, true, kDisplayValueLabelRect, artwork::kBrillianceBackgroundBitmap}};
  // Continues the row's spacing of 56 pixels: Treble starts at 212, this knob at 268, and it ends
  // at 304, before the switch at 334.
  const CRect knobPlace(268, 144, 304, 180);
  const CPoint onKnob(286, 162);
  for (const auto& c : cases) {
    for (int scale : kEditorScales) {
      SCOPED_TRACE(std::string(instrumentInfo(c.instrument).key) + " at " + std::to_string(scale) + " %");
      FakePlugin plugin(c.instrument);
      // Set before the editor opens; each round gets its own plug-in and editor, so nothing
      // carries over from one scale to the next.
      plugin.setEditorScale(scale);
      auto* editor = plugin.adopt(new CPluginEditor(plugin));  // the plug-in owns it
      editor->setUserPresetFolder("");
      editor->setUserTuningFolder("");
      ASSERT_TRUE(editor->open(nullptr));
      editor->idle();
      OffscreenWindow* screen = editor->getFrame()->getOffscreen();
      ASSERT_NE(editor->getFrame()->getBackground(), nullptr);
      // The background is a bitmap of its own for each scale, while the view sizes checked below
      // stay in layout pixels at every scale.
      EXPECT_EQ(editor->getFrame()->getBackground()->getResourceId(), artwork::scaledBitmapId(c.background, scale));
      EXPECT_TRUE(editor->getFrame()->getBackground()->isLoaded());
      EXPECT_EQ(editor->valueLabelView()->getViewSize(), c.readout);

      CControl* brilliance = editor->parameterControl(kEqBrilliance);
      screen->setPointer(onKnob);
      editor->idle();
      // In Classic's window the pointer is over bare background at this place, so neither a hint
      // nor a readout may appear.
      if (!c.knob) {
        EXPECT_EQ(brilliance, nullptr);
        EXPECT_STREQ(editor->hintLabelView()->getText(), "");
        EXPECT_FALSE(editor->isValueLabelShown());
        editor->close();
        continue;
      }
      ASSERT_NE(brilliance, nullptr);
      EXPECT_NE(dynamic_cast<CAnimKnob*>(brilliance), nullptr);
      EXPECT_EQ(brilliance->getTag(), kEqBrilliance);
      EXPECT_EQ(brilliance->getViewSize(), knobPlace);
      EXPECT_STREQ(editor->hintLabelView()->getText(), "Hammer Brilliance");
      ASSERT_TRUE(editor->isValueLabelShown());
      EXPECT_STREQ(editor->valueLabelView()->getText(), "0.0 %");

      // The host's value moves the knob; its place (in surface pixels) is drawn anew.
      auto knobPixels = [&] {
        // pixel() counts surface pixels, so the knob's place is scaled by hand: at 150 % its
        // columns run from 402 up to 456.
        std::vector<std::uint32_t> pixels;
        for (int y = knobPlace.top * scale / 100; y < knobPlace.bottom * scale / 100; ++y)
          for (int x = knobPlace.left * scale / 100; x < knobPlace.right * scale / 100; ++x)
            pixels.push_back(screen->pixel(x, y));
        return pixels;
      };
      const std::vector<std::uint32_t> before = knobPixels();
      plugin.setParameter(kEqBrilliance, 0.75f);
      editor->idle();
      EXPECT_EQ(brilliance->getValue(), 0.75f);
      // Only a difference is asked for here; the exact frames are compared at 100 % by the tests
      // that use knobDifference.
      EXPECT_NE(knobPixels(), before);
      // A host change normally brings up no readout; this one is up because the pointer still
      // rests on the knob, and it follows the new value.
      EXPECT_STREQ(editor->valueLabelView()->getText(), "75.0 %");
      editor->close();
    }
  }
}

TEST_F(EditorTest, SnapshotWritesTheWindowAsPngOnlyWhileOpen) {
  const kv30::test::TempFolder folder;  // of this process: another run's snapshot is never read
  const std::string path = folder.file("snapshot.png");
  // With no window there is nothing to write, and the call has to say so.
  EXPECT_FALSE(editor->saveSnapshot(path.c_str()));
  openEditor();
  plugin.setParameter(5, 1.0f);
  screen->setPointer(CPoint(62, 162));
  editor->idle();
  ASSERT_TRUE(editor->saveSnapshot(path.c_str()));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // One mebibyte is ample: even uncompressed, the picture is 520 * 320 * 4 = 665600 bytes. The
  // resize then cuts the buffer to the bytes actually read.
  std::vector<unsigned char> bytes(1 << 20);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  std::vector<std::uint8_t> rgba;
  int width = 0, height = 0;
  ASSERT_TRUE(detail::decodePng(bytes.data(), bytes.size(), width, height, rgba));
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 320);
  // One point each on the switch, on the volume knob and on the plain background, so the file must
  // hold the controls as well as the artwork.
  for (CPoint p : {CPoint(344, 160), CPoint(62, 162), CPoint(20, 24)}) {
    Rgb expected = shown(p.h, p.v);
    // The decoded picture is stored row by row with four bytes per pixel, red first.
    const std::uint8_t* got = &rgba[(static_cast<size_t>(p.v) * width + p.h) * 4];
    EXPECT_EQ(got[0], expected.r);
    EXPECT_EQ(got[1], expected.g);
    EXPECT_EQ(got[2], expected.b);
  }
  // The window is open this time, so the failure comes from the path alone and has to be returned.
  EXPECT_FALSE(editor->saveSnapshot("/nonexistent-folder/x.png"));
}

}  // namespace
}  // namespace kv30
