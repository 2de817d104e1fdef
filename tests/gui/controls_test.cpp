// Knobs, the on/off button, the splash screen and text labels, rendered off screen.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <tuple>

#include "gui_fixture.h"

namespace kv30::test {
namespace {

// Frame i of a test strip: a colour that names its index.
CColor frameColor(int i) { return CColor{static_cast<std::uint8_t>(10 + 20 * i), 100, 200, 255}; }

// Each test gets a fresh 120 by 80 editor drawn to an off-screen window. Tests queue input on the
// screen, let idle deliver it and repaint, then read the control's value, the pixels, the
// listener's changes and the host calls.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host call list is one static shared by the whole process, so calls left by an earlier
    // test would be counted here without this.
    hostCalls().clear();
    owned = std::make_unique<TestEditor>(120, 80);
    editor = owned.get();
    editor->open(nullptr);
    // The frame is created inside open, so it can be fetched only afterwards.
    frame = editor->getFrame();
  }
  // Closing here happens before the members are destroyed, while the listener whose address the
  // controls hold still exists.
  void TearDown() override { editor->close(); }

  // Builds a strip of 8 by 8 frames, one colour per index, and puts a knob on it into the frame.
  // The default rectangle covers 10 to 17 on both axes, so tests aim at its middle, (14, 14).
  CAnimKnob* addKnob(int frames, const CRect& rect = CRect(10, 10, 18, 18), long tag = 3) {
    std::vector<CColor> colors;
    for (int i = 0; i < frames; ++i) colors.push_back(frameColor(i));
    CBitmap* strip = makeStrip(8, 8, colors);
    auto* knob = new CAnimKnob(rect, &listener, tag, frames, 8, strip, CPoint(0, 0));
    // Drops the reference held since creation; from here the strip lives through the knob.
    strip->forget();
    frame->addView(knob);
    return knob;
  }

  // A splash hotspot at `hotspot` showing a solid image in `display`.
  CSplashScreen* addSplash(const CRect& hotspot, const CRect& display, const CColor& color, bool transparent) {
    CBitmap* picture = makeSolid(display.width(), display.height(), color);
    auto* splash = new CSplashScreen(hotspot, &listener, 1002, picture, display, CPoint(0, 0));
    picture->forget();
    splash->setTransparency(transparent);
    frame->addView(splash);
    return splash;
  }

  // Owns the editor; the two raw pointers below are shortcuts to it and its frame and must not be
  // deleted.
  std::unique_ptr<TestEditor> owned;
  TestEditor* editor = nullptr;
  CFrame* frame = nullptr;
  RecordingListener listener;
};

// The index is floor(value * (frames - 1)) after the value is clamped to 0..1. With 97 frames
// 0.0104 * 96 = 0.998 gives 0, 0.0105 * 96 = 1.008 gives 1, and 2.0 is clamped first and gives 96.
TEST_F(ControlsTest, KnobShowsFrameFloorOfValueTimesLastIndex) {
  CAnimKnob* knob = addKnob(97);
  struct Case {
    float value;
    int frame;
  };
  const Case cases[] = {{0.0f, 0},    {0.5f, 48},   {1.0f, 96}, {0.0104f, 0},
                        {0.0105f, 1}, {0.999f, 95}, {2.0f, 96}, {-1.0f, 0}};
  // The index is asked instead of the pixels because frameColor keeps its red in 8 bits: index 13
  // wraps from 270 to 14, and the colours repeat after 64 frames.
  for (const Case& c : cases) {
    knob->setValue(c.value);
    EXPECT_EQ(knob->frameIndex(), c.frame) << "value " << c.value;
  }
  // The pixels show the frame (a 5-frame strip has distinct colours per frame).
  CAnimKnob* small = addKnob(5, CRect(40, 10, 48, 18), 4);
  // With 5 frames the factor is 4, so 0.74 * 4 = 2.96 still shows frame 2 while 0.75 * 4 = 3 shows
  // frame 3.
  for (const Case& c : {Case{0.0f, 0}, Case{0.3f, 1}, Case{0.74f, 2}, Case{0.75f, 3}, Case{1.0f, 4}}) {
    small->setValue(c.value);
    editor->idle();
    EXPECT_EQ(colorAt(editor->screen(), 44, 14), frameColor(c.frame)) << "value " << c.value;
  }
}

TEST_F(ControlsTest, KnobDragUpRaisesValueAndBracketsTheEditForTheHost) {
  CAnimKnob* knob = addKnob(97, CRect(10, 10, 18, 18), 7);
  knob->setValue(0.5f);
  editor->setKnobMode(kLinearMode);
  // A full drag range covers the whole 0..1, so a quarter of it adds 0.25 to the starting 0.5. The
  // pointer ends above the window, and the drag must still follow it there.
  const int quarter = CAnimKnob::kDragRangePixels / 4;
  editor->screen().drag(CPoint(14, 14), CPoint(14, 14 - quarter));
  editor->idle();
  EXPECT_FLOAT_EQ(knob->getValue(), 0.75f);
  ASSERT_GE(hostCalls().size(), 2u);
  EXPECT_EQ(hostCalls().front(), std::make_pair(int(vst::audioMasterBeginEdit), 7));
  EXPECT_EQ(hostCalls().back(), std::make_pair(int(vst::audioMasterEndEdit), 7));
  // Exactly one begin and one end for the whole drag. It also shows that the setValue call above
  // reported nothing to the host.
  EXPECT_EQ(hostCalls().size(), 2u);
  ASSERT_FALSE(listener.changes.empty());
  EXPECT_EQ(listener.changes.back().tag, 7);
  EXPECT_FLOAT_EQ(listener.changes.back().value, 0.75f);
}

TEST_F(ControlsTest, KnobDragClampsAtTheEndsAndIgnoresOtherButtons) {
  CAnimKnob* knob = addKnob(97);
  // Three ranges down would give -3 without the clamp.
  editor->screen().drag(CPoint(14, 14), CPoint(14, 14 + 3 * CAnimKnob::kDragRangePixels));
  editor->idle();
  EXPECT_EQ(knob->getValue(), 0.0f);
  // Starts from the clamped 0, so three ranges up would reach 3 and must stop at 1.
  editor->screen().drag(CPoint(14, 14), CPoint(14, 14 - 3 * CAnimKnob::kDragRangePixels));
  editor->idle();
  EXPECT_EQ(knob->getValue(), 1.0f);
  hostCalls().clear();
  listener.changes.clear();
  // The right-button drag goes down from 1.0, where a drag that counted would lower the value;
  // dragging up would prove nothing at the upper end.
  editor->screen().drag(CPoint(14, 14), CPoint(14, 100), kRButton);
  editor->idle();
  EXPECT_EQ(knob->getValue(), 1.0f);
  EXPECT_TRUE(hostCalls().empty());
  EXPECT_TRUE(listener.changes.empty());
}

// Shift or Ctrl held from the start or pressed mid-drag moves ten times finer, without a jump
// where the key changes.
TEST_F(ControlsTest, KnobDragWithAModifierIsFineFromWhereTheKeyChanges) {
  CAnimKnob* knob = addKnob(97);
  const int range = CAnimKnob::kDragRangePixels;
  knob->setValue(0.5f);
  // Half the range is +0.5 at normal speed and a tenth of that with Ctrl: 0.5 + 0.05 = 0.55.
  editor->screen().drag(CPoint(14, 14), CPoint(14, 14 - range / 2), kLButton | kControl);
  editor->idle();
  EXPECT_FLOAT_EQ(knob->getValue(), 0.55f);
  // Coarse for 20 pixels (+0.1), then Shift for 100 more (+0.05), then let go of it for 20 (+0.1).
  knob->setValue(0.5f);
  OffscreenWindow& screen = editor->screen();
  screen.press(CPoint(14, 14));
  screen.move(CPoint(14, -6));
  // Delivers the queued press and move before the calls below, which go straight to the frame and
  // take effect without an idle.
  editor->idle();
  EXPECT_FLOAT_EQ(knob->getValue(), 0.6f);
  // Same point, only Shift is new. If the finer scale were applied to the whole distance since the
  // press, the value would fall from 0.6 to 0.51.
  frame->dispatchMouseMoved(CPoint(14, -6), kLButton | kShift);
  EXPECT_FLOAT_EQ(knob->getValue(), 0.6f) << "no jump when the key goes down";
  frame->dispatchMouseMoved(CPoint(14, -106), kLButton | kShift);
  EXPECT_FLOAT_EQ(knob->getValue(), 0.65f);
  // The key is released and the pointer moved 20 pixels in one event; that stretch already counts
  // at the coarse scale, so 0.65 becomes 0.75.
  frame->dispatchMouseMoved(CPoint(14, -126), kLButton);
  frame->dispatchMouseUp(CPoint(14, -126), kLButton);
  EXPECT_FLOAT_EQ(knob->getValue(), 0.75f);
}

// A notch moves a hundredth, a tenth with Shift or Ctrl, clamped at the ends, each notch one
// edit for the host; the wheel outside the knob or during a drag moves nothing.
TEST_F(ControlsTest, KnobWheelStepsAreEditsOfTheirOwn) {
  CAnimKnob* knob = addKnob(97, CRect(10, 10, 18, 18), 6);
  struct Case {
    float start;
    float distance;
    long modifiers;
    float expected;
  };
  // The step is distance * 0.01, or distance * 0.1 with a modifier: -2 notches from 0.5 give 0.48.
  // The cases from 0.995 and 0.05 would overshoot to 1.005 and -0.05 and are clamped.
  const Case cases[] = {{0.5f, 1.0f, 0, 0.51f},        {0.5f, -2.0f, 0, 0.48f}, {0.5f, 1.0f, kShift, 0.6f},
                        {0.5f, -1.0f, kControl, 0.4f}, {0.995f, 1.0f, 0, 1.0f}, {0.05f, -1.0f, kShift, 0.0f},
                        {0.5f, 0.5f, 0, 0.505f}};  // a smooth wheel's half notch
  for (const Case& c : cases) {
    knob->setValue(c.start);
    hostCalls().clear();
    editor->screen().wheel(CPoint(14, 14), c.distance, c.modifiers);
    editor->idle();
    EXPECT_FLOAT_EQ(knob->getValue(), c.expected) << c.start << " " << c.distance;
    // The -2.0 case expects the same single pair: one wheel event is one edit, whatever its
    // distance.
    const std::vector<std::pair<int, int>> edit = {{vst::audioMasterBeginEdit, 6}, {vst::audioMasterEndEdit, 6}};
    EXPECT_EQ(hostCalls(), edit);
  }
  knob->setValue(0.5f);
  listener.changes.clear();
  editor->screen().wheel(CPoint(30, 30), 1.0f);
  editor->idle();
  EXPECT_EQ(knob->getValue(), 0.5f);
  // Dispatched directly so that the wheel event falls between press and release. Three notches
  // would give 0.53 if the drag did not block them, and a press without movement reports no change
  // either.
  frame->dispatchMouseDown(CPoint(14, 14), kLButton);
  frame->dispatchWheel(CPoint(14, 14), 3.0f, 0);
  frame->dispatchMouseUp(CPoint(14, 14), kLButton);
  EXPECT_EQ(knob->getValue(), 0.5f);
  EXPECT_TRUE(listener.changes.empty());
}

TEST_F(ControlsTest, KnobDoubleClickReturnsToItsDefaultAsOneEdit) {
  CAnimKnob* knob = addKnob(97, CRect(10, 10, 18, 18), 9);
  knob->setDefaultValue(0.3f);
  // Away from both the default and the ends, so only a real reset can produce 0.3.
  knob->setValue(0.9f);
  hostCalls().clear();
  editor->screen().doubleClick(CPoint(14, 14));
  editor->idle();
  EXPECT_EQ(knob->getValue(), 0.3f);
  ASSERT_FALSE(listener.changes.empty());
  EXPECT_EQ(listener.changes.back().value, 0.3f);
  // The first click's edit holds no change; the second press is the edit of the default.
  const std::vector<std::pair<int, int>> edits = {{vst::audioMasterBeginEdit, 9},
                                                  {vst::audioMasterEndEdit, 9},
                                                  {vst::audioMasterBeginEdit, 9},
                                                  {vst::audioMasterEndEdit, 9}};
  EXPECT_EQ(hostCalls(), edits);
}

TEST_F(ControlsTest, OnOffButtonFollowsTheWheel) {
  CBitmap* bitmap = makeStrip(8, 8, {kRedCColor, kGreenCColor});
  auto* button = new COnOffButton(CRect(60, 10, 68, 18), &listener, 5, bitmap);
  bitmap->forget();
  frame->addView(button);
  // The steps build on each other: up turns the button on, up again finds it on and must not
  // notify, down turns it off. Reordering them changes the expected notifications.
  for (const auto& [distance, expected, notified] :
       {std::tuple{1.0f, 1.0f, true}, std::tuple{2.0f, 1.0f, false}, std::tuple{-1.0f, 0.0f, true}}) {
    listener.changes.clear();
    editor->screen().wheel(CPoint(64, 14), distance);
    editor->idle();
    EXPECT_EQ(button->getValue(), expected) << distance;
    EXPECT_EQ(listener.changes.size(), notified ? 1u : 0u) << distance;
  }
}

TEST_F(ControlsTest, OnOffButtonTogglesAndShowsLowerHalfWhenOn) {
  const CColor off{200, 0, 0, 255}, on{0, 200, 0, 255};
  // The first colour is the upper frame, shown for 0; the second lies below it and is shown for 1.
  CBitmap* strip = makeStrip(10, 6, {off, on});
  auto* button = new COnOffButton(CRect(50, 20, 60, 26), &listener, 5, strip);
  strip->forget();
  frame->addView(button);
  editor->idle();
  EXPECT_EQ(colorAt(editor->screen(), 55, 23), off);
  editor->screen().click(CPoint(55, 23));
  editor->idle();
  EXPECT_EQ(button->getValue(), 1.0f);
  EXPECT_EQ(colorAt(editor->screen(), 55, 23), on);
  editor->screen().click(CPoint(55, 23));
  editor->idle();
  EXPECT_EQ(button->getValue(), 0.0f);
  EXPECT_EQ(colorAt(editor->screen(), 55, 23), off);
  ASSERT_EQ(listener.changes.size(), 2u);
  EXPECT_EQ(listener.changes[0].value, 1.0f);
  EXPECT_EQ(listener.changes[1].value, 0.0f);
  EXPECT_EQ(hostCalls().size(), 4u);  // begin and end around each click
}

TEST_F(ControlsTest, SplashShowsModalImageAndAClickOnItRemovesIt) {
  const CColor image{250, 250, 0, 255};
  // The image covers 20 to 59 across and 20 to 49 down, so the knob is wholly hidden by it.
  CAnimKnob* knob = addKnob(97, CRect(30, 30, 38, 38));  // lies under the splash image
  CSplashScreen* splash = addSplash(CRect(0, 0, 20, 10), CRect(20, 20, 60, 50), image, true);
  editor->idle();
  EXPECT_EQ(colorAt(editor->screen(), 5, 5), kBackdrop) << "the hotspot is invisible";

  editor->screen().click(CPoint(5, 5));
  editor->idle();
  EXPECT_TRUE(splash->isShowing());
  EXPECT_EQ(colorAt(editor->screen(), 34, 34), image);
  // Modal: the knob under the image takes no drag, a click outside does nothing.
  editor->screen().drag(CPoint(34, 34), CPoint(34, 0));
  editor->screen().click(CPoint(100, 70));
  editor->idle();
  EXPECT_EQ(knob->getValue(), 0.0f);
  EXPECT_FALSE(splash->isShowing());  // the drag's press was a click on the image

  // The knob reports to the same listener, so exactly two entries, open and close, also show that
  // it stayed silent.
  ASSERT_EQ(listener.changes.size(), 2u);
  EXPECT_EQ(listener.changes[0].tag, 1002);
  EXPECT_EQ(listener.changes[0].value, 1.0f);
  EXPECT_EQ(listener.changes[1].value, 0.0f);
  // This point was under the image but is off the knob, so the bare backdrop must be back.
  EXPECT_EQ(colorAt(editor->screen(), 40, 40), kBackdrop);
}

TEST_F(ControlsTest, SplashImageBlendsByAlphaOnlyWithTransparency) {
  const CColor halfWhite{255, 255, 255, 128};
  for (bool transparent : {true, false}) {
    CSplashScreen* splash = addSplash(CRect(0, 0, 10, 10), CRect(50, 50, 60, 60), halfWhite, transparent);
    editor->screen().click(CPoint(5, 5));
    editor->idle();
    const CColor shown = colorAt(editor->screen(), 55, 55);
    // Source-over blending of white at alpha 128 onto a red of 60: 32640 + 7620 = 40260, and the
    // added 127 rounds the division by 255 to the nearest, 158 instead of 157.
    const std::uint8_t blended = static_cast<std::uint8_t>((255 * 128 + 60 * 127 + 127) / 255);
    EXPECT_EQ(shown.red, transparent ? blended : 255) << "transparent " << transparent;
    // The image is modal, so it is closed before the next round, whose click has to reach a new
    // splash on the same hotspot.
    splash->unSplash();
    frame->removeView(splash);
  }
}

TEST_F(ControlsTest, LabelDrawsTextOnlyAfterDirtyAndHonoursStyles) {
  // Counts pixels of exactly this colour; right and bottom are exclusive, so a full match equals
  // width times height.
  auto count = [&](const CRect& r, const CColor& c) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += colorAt(editor->screen(), x, y) == c;
    return n;
  };
  const CRect rect(10, 40, 110, 58);
  auto* label = new CTextLabel(rect, "", nullptr, 0);
  label->setFont(kSystemFont);
  label->setFontColor(kWhiteCColor);
  label->setBackColor(kBlackCColor);
  label->setFrameColor(kGreyCColor);
  label->setHoriAlign(kLeftText);
  frame->addView(label);
  editor->idle();
  // Leaves out the one-pixel frame around the label, giving 98 * 16 pixels.
  const CRect inside(11, 41, 109, 57);
  EXPECT_EQ(count(inside, kBlackCColor), inside.width() * inside.height()) << "empty label";
  EXPECT_EQ(colorAt(editor->screen(), 10, 40), kGreyCColor) << "frame";

  label->setText("Hello MMM");
  editor->idle();
  EXPECT_EQ(count(inside, kBlackCColor), inside.width() * inside.height()) << "setText alone does not repaint";
  // The text set above becomes visible only through this call, so code that changes a label must
  // mark it dirty itself.
  label->setDirty();
  editor->idle();
  const int inked = inside.width() * inside.height() - count(inside, kBlackCColor);
  EXPECT_GT(inked, 40) << "text drawn";
  // The last 29 columns stay black, which text centred or aligned to the right would not leave so.
  EXPECT_EQ(count(CRect(80, 41, 109, 57), kBlackCColor), 29 * 16) << "left aligned";

  // Transparent: no fill, no frame, the text over the frame's background.
  label->setTransparency(true);
  // No setDirty before this idle: changing the transparency must cause the repaint by itself.
  editor->idle();
  EXPECT_EQ(colorAt(editor->screen(), 10, 40), kBackdrop);
  EXPECT_EQ(colorAt(editor->screen(), 105, 55), kBackdrop);
  // Positive as soon as one pixel differs from the backdrop, so blended glyph edges count as well
  // as pure white.
  EXPECT_GT(count(inside, kWhiteCColor) + inside.width() * inside.height() - count(inside, kBackdrop), 0);

  label->setStyle(kNoTextStyle);
  label->setDirty();
  editor->idle();
  EXPECT_EQ(count(inside, kBackdrop), inside.width() * inside.height()) << "text hidden";
}

TEST_F(ControlsTest, CentredTextIsBalanced) {
  // Without a frame every pixel that is not black belongs to the text; a frame would stretch the
  // measured extent to the label's edges.
  auto* label = new CTextLabel(CRect(0, 60, 120, 80), "IIII", nullptr, kNoFrame);
  label->setFontColor(kWhiteCColor);
  label->setBackColor(kBlackCColor);
  frame->addView(label);
  editor->idle();
  // Starting values outside the 120 columns: last stays -1 when nothing was drawn, which the
  // assertion below catches before the average is used.
  int first = 200, last = -1;
  for (int y = 60; y < 80; ++y)
    for (int x = 0; x < 120; ++x)
      if (colorAt(editor->screen(), x, y) != kBlackCColor) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  ASSERT_GE(last, 0);
  EXPECT_NEAR((first + last) / 2.0, 60.0, 2.0);
}

TEST_F(ControlsTest, ValueFromAnotherThreadRepaintsAtNextIdle) {
  CAnimKnob* knob = addKnob(5, CRect(40, 10, 48, 18));
  editor->idle();
  EXPECT_EQ(colorAt(editor->screen(), 44, 14), frameColor(0));
  std::thread writer([&] {
    for (int i = 0; i <= 100; ++i) knob->setValue(i / 100.0f);
  });
  // No pixels are checked here, since which value an idle sees depends on timing.
  for (int i = 0; i < 50; ++i) editor->idle();  // concurrent idles read the value
  writer.join();
  // The writer's last values may have arrived after the final concurrent idle, so one more is
  // needed once the thread has ended.
  editor->idle();
  EXPECT_EQ(colorAt(editor->screen(), 44, 14), frameColor(4));
  // NaN compares false with both ends of the range, so comparisons alone would not clamp it.
  knob->setValue(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(knob->getValue(), 1.0f) << "NaN leaves the value";
}

TEST_F(ControlsTest, PointerStateComesFromTheBackend) {
  editor->screen().setPointer(CPoint(33, 44));
  editor->screen().setButtons(kRButton | kShift);
  CPoint where;
  EXPECT_TRUE(frame->getCurrentLocation(where));
  EXPECT_EQ(where, CPoint(33, 44));
  CDrawContext context(frame, nullptr, nullptr);
  EXPECT_EQ(context.getMouseButtons(), kRButton | kShift);
}

TEST_F(ControlsTest, KnobModeAcceptsTheThreeModes) {
  struct Case {
    int mode;
    bool accepted;
  };
  // Rejected modes must leave the current one alone, so they come last and 2 is still set after
  // the loop.
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}, Case{-1, false}}) {
    EXPECT_EQ(editor->setKnobMode(c.mode), c.accepted) << c.mode;
  }
  // Read without an editor object: the mode is not kept per editor.
  EXPECT_EQ(AEffGUIEditor::getKnobMode(), 2);
  vst::ERect* rect = nullptr;
  ASSERT_TRUE(editor->getRect(&rect));
  EXPECT_EQ(rect->right, 120);
  EXPECT_EQ(rect->bottom, 80);
}

// The text field: typed keys reach it only while it edits; Enter and Escape end the editing
// with the value 1 or 0; a removed field no longer receives keys.
TEST_F(ControlsTest, TextFieldTakesTypedKeysWhileItEdits) {
  auto* field = new CTextEdit(CRect(10, 10, 110, 28), &listener, 7, "ab", 5);
  frame->addView(field);
  OffscreenWindow& screen = *frame->getOffscreen();
  // False means that no view took the key.
  EXPECT_FALSE(frame->dispatchKey('x', CKey::none)) << "not editing yet";
  screen.click(CPoint(20, 20));
  screen.dispatch(*frame);
  EXPECT_TRUE(field->isEditing());
  // The field starts with "ab" and holds five characters, so c, d and e fit, f and g are dropped,
  // and the backspace leaves "abcd".
  screen.type("cdefg");
  screen.pressKey(CKey::backspace);
  screen.dispatch(*frame);
  EXPECT_STREQ(field->getText(), "abcd") << "five characters at most, then one taken away";
  EXPECT_FALSE(frame->dispatchKey(0x07, CKey::none)) << "a control character is not typed";
  screen.pressKey(CKey::enter);
  screen.dispatch(*frame);
  EXPECT_FALSE(field->isEditing());
  // Typing and deleting reported nothing; the single change comes from Enter.
  ASSERT_EQ(listener.changes.size(), 1u);
  EXPECT_EQ(listener.changes[0].tag, 7);
  EXPECT_EQ(listener.changes[0].value, 1.0f);
  field->beginEditing();
  EXPECT_TRUE(frame->dispatchKey(0, CKey::escape));
  ASSERT_EQ(listener.changes.size(), 2u);
  EXPECT_EQ(listener.changes[1].value, 0.0f);
  field->beginEditing();
  // Removed in the middle of editing: the frame must drop it as key view, or the next key would go
  // to a view it no longer holds.
  frame->removeView(field);
  EXPECT_EQ(frame->getKeyView(), nullptr);
  EXPECT_FALSE(frame->dispatchKey('x', CKey::none));
}

}  // namespace
}  // namespace kv30::test
