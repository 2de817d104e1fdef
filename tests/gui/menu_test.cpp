// Option menus: entries, current entry and marks, and the popup driven by injected clicks.
#include <gtest/gtest.h>

#include <memory>

#include "gui/menu_popup.h"
#include "gui_fixture.h"

namespace kv30::test {
namespace {

// Each test gets a fresh 300 by 300 off-screen editor. Clicks, moves and releases sent to its
// screen wait in a queue that an open popup reads, so a test queues the whole gesture first and
// then lets idle() or takeFocus() play it.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owned = std::make_unique<TestEditor>(300, 300);
    editor = owned.get();
    editor->open(nullptr);
    // The frame is created by open(), so it can be fetched only afterwards. Both raw pointers are
    // borrowed and stay valid until TearDown closes the editor.
    frame = editor->getFrame();
  }
  void TearDown() override { editor->close(); }

  // A menu like the editor's options menu: title, separator, two submenus, a plain entry.
  COptionMenu* addOptionsMenu() {
    // The tests rely on the entry indices this order gives: 0 title, 1 separator, 2 Colour, 3
    // Size, 4 separator, 5 Reset. The tags 10000 to 10002 tell which of the three menus a recorded
    // change came from.
    auto* menu =
        new COptionMenu(CRect(20, 30, 80, 50), &listener, 10000, nullptr, nullptr, kNoDrawStyle | kNoTextStyle);
    auto* colours = new COptionMenu(CRect(20, 30, 80, 50), &listener, 10001, nullptr, nullptr, kCheckStyle);
    for (const char* text : {"Red", "Green", "Blue"}) colours->addEntry(text);
    auto* sizes = new COptionMenu(CRect(20, 30, 80, 50), &listener, 10002, nullptr, nullptr, kCheckStyle);
    for (const char* text : {"Small", "Large"}) sizes->addEntry(text);
    menu->addEntry("-TSettings");
    menu->addEntry("-");
    menu->addEntry(colours, "Colour");
    menu->addEntry(sizes, "Size");
    menu->addEntry("-");
    menu->addEntry("Reset");
    frame->addView(menu);
    return menu;
  }

  // Where entry `index` of the popup level `level` lies once the path `open` is hovered.
  CPoint entryCentre(COptionMenu& root, const std::vector<int>& open, int level, int index) {
    // A second session with the same anchor, the menu's bottom-left corner (20, 50), and the same
    // bounds gives the layout the real popup will have, so a test can aim before that popup
    // exists. Hovering entry open[l] opens level l + 1.
    detail::PopupSession session(root, CPoint(root.getViewSize().left, root.getViewSize().bottom), frame->getViewSize(),
                                 detail::textRenderer());
    for (std::size_t l = 0; l < open.size(); ++l) {
      const auto& lv = session.levels()[l];
      CRect r = lv.layout.items[open[l]];
      // Item rectangles are relative to their level's origin. `r` is a copy, made before
      // pointerMoved() can add or drop levels.
      r.offset(lv.origin.h, lv.origin.v);
      session.pointerMoved(CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    // at() throws if the path did not open that level or the entry does not exist, so a bad aim
    // fails the test instead of clicking somewhere else.
    const auto& lv = session.levels().at(level);
    CRect r = lv.layout.items.at(index);
    r.offset(lv.origin.h, lv.origin.v);
    return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  // The follow-up clicks must be queued before idle(): a popup that finds the queue empty is
  // dismissed, and later clicks would land on the bare frame.
  void clickMenuThen(COptionMenu& menu, const std::vector<CPoint>& clicks) {
    editor->screen().click(CPoint(50, 40));  // opens the menu
    for (const CPoint& p : clicks) editor->screen().click(p);
    editor->idle();
  }

  std::unique_ptr<TestEditor> owned;
  TestEditor* editor = nullptr;
  CFrame* frame = nullptr;
  RecordingListener listener;
};

TEST_F(MenuTest, EntriesSeparatorsTitlesAndCurrentEntry) {
  COptionMenu* menu = addOptionsMenu();
  EXPECT_EQ(menu->getNbEntries(), 6);
  EXPECT_TRUE(menu->isTitle(0));
  EXPECT_TRUE(menu->isSeparator(1));
  EXPECT_NE(menu->getSubMenu(2), nullptr);
  EXPECT_EQ(menu->getSubMenu(5), nullptr);
  char text[256];
  EXPECT_TRUE(menu->getEntry(2, text));
  EXPECT_STREQ(text, "Colour");
  // Six entries, so 6 is the first index past the end. The casts below pick the overload that
  // receives the null.
  EXPECT_FALSE(menu->getEntry(6, text));
  EXPECT_FALSE(menu->addEntry(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(menu->addEntry(static_cast<COptionMenu*>(nullptr), "x"));

  COptionMenu* colours = menu->getSubMenu(2);
  struct Case {
    float value;
    long current;
  };
  // Out-of-range positions leave the current entry as it was.
  const Case cases[] = {{2.0f, 2}, {3.0f, 2}, {-1.0f, 2}, {1.0f, 1}, {100.0f, 1}, {0.0f, 0}};
  // The cases build on each other: 3.0 is one past the last of three entries and keeps the 2 set
  // just before, while 100.0 keeps the 1.
  for (const Case& c : cases) {
    colours->setValue(c.value);
    EXPECT_EQ(colours->getCurrent(), c.current) << "setValue " << c.value;
  }
  colours->setValue(1.0f);
  // With kCheckStyle the mark follows the current entry, so setValue(1) alone marks entry 1 and no
  // checkEntry() call is needed.
  EXPECT_FALSE(colours->isCheckEntry(0));
  EXPECT_TRUE(colours->isCheckEntry(1));
  EXPECT_FALSE(menu->isCheckEntry(5)) << "no marks without a check style";
}

TEST_F(MenuTest, MultipleCheckStyleMarksOnlyCheckedEntries) {
  auto* menu = new COptionMenu(CRect(0, 0, 0, 0), &listener, 1005, nullptr, nullptr, kMultipleCheckStyle);
  for (const char* text : {"a", "b", "-", "c"}) menu->addEntry(text);
  frame->addView(menu);
  // In this style a mark comes from checkEntry(), so no entry starts marked, whichever is current.
  // The separator takes an index too, which puts "c" at 3.
  for (long i = 0; i < 4; ++i) EXPECT_FALSE(menu->isCheckEntry(i));
  EXPECT_TRUE(menu->checkEntry(3, true));
  EXPECT_TRUE(menu->isCheckEntry(3));
  EXPECT_FALSE(menu->checkEntry(9, true));
}

TEST_F(MenuTest, ClickOnPlainEntryChoosesIt) {
  COptionMenu* menu = addOptionsMenu();
  clickMenuThen(*menu, {entryCentre(*menu, {}, 0, 5)});
  EXPECT_EQ(menu->getLastResult(), 5);
  long index = -1;
  EXPECT_EQ(menu->getLastItemMenu(index), menu);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(menu->getCurrent(), 5);
  ASSERT_EQ(listener.changes.size(), 1u);
  EXPECT_EQ(listener.changes[0].control, menu);
  EXPECT_EQ(listener.changes[0].value, 5.0f);
}

TEST_F(MenuTest, EntryInSubmenuGoesToTheSubmenu) {
  COptionMenu* menu = addOptionsMenu();
  COptionMenu* colours = menu->getSubMenu(2);
  editor->screen().click(CPoint(50, 40));
  // The hover has to come first: it opens the submenu, and without it the click would fall where
  // no level 1 entry lies yet.
  editor->screen().move(entryCentre(*menu, {}, 0, 2));
  editor->screen().click(entryCentre(*menu, {2}, 1, 2));
  editor->idle();
  EXPECT_EQ(colours->getCurrent(), 2);
  EXPECT_EQ(menu->getLastResult(), 2);
  long index = -1;
  EXPECT_EQ(menu->getLastItemMenu(index), colours);
  EXPECT_EQ(index, 2);
  ASSERT_EQ(listener.changes.size(), 1u);
  // The change carries the submenu's tag, and it is the sole change, so the root did not report
  // the choice as well.
  EXPECT_EQ(listener.changes[0].tag, 10001);
  EXPECT_EQ(listener.changes[0].value, 2.0f);
  EXPECT_EQ(menu->getCurrent(), 0) << "the root keeps its value";
}

TEST_F(MenuTest, TitlesSeparatorsSubmenuEntriesAndOutsideClicksChooseNothing) {
  struct Case {
    const char* what;
    std::vector<int> open;
    int level;
    int index;
  };
  const Case cases[] = {{"title", {}, 0, 0}, {"separator", {}, 0, 1}, {"submenu entry", {}, 0, 3}};
  for (const Case& c : cases) {
    COptionMenu* menu = addOptionsMenu();
    clickMenuThen(*menu, {entryCentre(*menu, c.open, c.level, c.index)});
    EXPECT_EQ(menu->getLastResult(), -1) << c.what;
    EXPECT_TRUE(listener.changes.empty()) << c.what;
    // The next round puts a menu on the same rectangle, so this one has to go or it could take the
    // opening click.
    frame->removeView(menu);
  }
  COptionMenu* menu = addOptionsMenu();
  // The second click aims at Reset, a valid entry. It must do nothing, because the click at (290,
  // 290) has already closed the popup.
  clickMenuThen(*menu, {CPoint(290, 290), entryCentre(*menu, {}, 0, 5)});
  EXPECT_EQ(menu->getLastResult(), -1) << "an outside click dismisses the menu";
  EXPECT_TRUE(listener.changes.empty());
}

TEST_F(MenuTest, ReleaseOfTheOpeningPressChoosesNothing) {
  // A menu at the pointer (zero-size rectangle) opened while the right button is held: the
  // release lands on the first entry and must not choose it.
  auto* menu = new COptionMenu(CRect(100, 100, 100, 100), &listener, 1005, nullptr, nullptr, kMultipleCheckStyle);
  for (const char* text : {"First", "Second", "-", "Last"}) menu->addEntry(text);
  frame->addView(menu);
  OffscreenWindow& screen = editor->screen();
  const CPoint first = entryCentre(*menu, {}, 0, 0);
  // Guards the premise of the test: if the first entry were not close to the pointer at (101,
  // 101), the release would miss it and prove nothing.
  ASSERT_LE(std::abs(first.v - 100), 10);
  screen.release(CPoint(101, 101), kRButton);
  // The release is already queued, and takeFocus() returns after the popup has ended, so the
  // result can be read without idle().
  menu->takeFocus();
  EXPECT_EQ(menu->getLastResult(), -1);

  // The same release followed by a real click: ignoring the first must not swallow the second. The
  // single change counted below covers both popups.
  screen.release(CPoint(101, 101), kRButton);
  screen.click(entryCentre(*menu, {}, 0, 3));
  menu->takeFocus();
  EXPECT_EQ(menu->getLastResult(), 3);
  ASSERT_EQ(listener.changes.size(), 1u);
  EXPECT_EQ(listener.changes[0].tag, 1005);
}

TEST_F(MenuTest, OpenMenuIsDrawnWithMarksHighlightAndArrows) {
  COptionMenu* menu = addOptionsMenu();
  menu->getSubMenu(2)->setValue(1);
  editor->screen().click(CPoint(50, 40));
  editor->screen().move(entryCentre(*menu, {}, 0, 2));
  editor->idle();  // the queue runs dry with the submenu open: dismissed, picture kept
  const detail::Surface& shot = editor->screen().lastPopupImage();
  auto at = [&](int x, int y) { return detail::unpackColor(shot.at(x, y)); };

  // This session only computes where things should have been drawn; the pixels come from the popup
  // image above. Both use window coordinates, so the positions need no conversion.
  detail::PopupSession session(*menu, CPoint(20, 50), frame->getViewSize(), detail::textRenderer());
  const auto& root = session.levels()[0];
  EXPECT_EQ(root.origin, CPoint(20, 50)) << "below the bottom-left corner";
  EXPECT_EQ(at(20, 50), (CColor{112, 112, 112, 255})) << "outline";
  EXPECT_EQ(at(19, 49), kBackdrop);
  // The hovered submenu entry is highlighted and carries an arrow in the text colour.
  CRect colour = root.layout.items[2];
  colour.offset(20, 50);
  EXPECT_EQ(at(colour.left + 1, colour.top + 1), (CColor{48, 96, 200, 255}));
  EXPECT_EQ(at(colour.right - 11, (colour.top + colour.bottom) / 2), kWhiteCColor) << "arrow";
  // The submenu opens beside its entry; its current entry (1) has a check mark.
  session.pointerMoved(CPoint((colour.left + colour.right) / 2, (colour.top + colour.bottom) / 2));
  ASSERT_EQ(session.levels().size(), 2u);
  const auto& sub = session.levels()[1];
  // The submenu may overlap its parent by up to 3 pixels.
  EXPECT_GE(sub.origin.h, colour.right - 3);
  // Dark pixels in the check column of submenu entry i.
  auto markPixels = [&](int i) {
    CRect entry = sub.layout.items[i];
    entry.offset(sub.origin.h, sub.origin.v);
    // The threshold also catches the highlight colour, whose red is 48, so the count is meaningful
    // just for entries without highlight. Here the pointer rests on the root's Colour entry.
    int dark = 0;
    for (int y = entry.top; y < entry.bottom; ++y)
      for (int x = entry.left; x < entry.left + detail::MenuMetrics::kCheckColumn; ++x) dark += at(x, y).red < 80;
    return dark;
  };
  EXPECT_GT(markPixels(1), 10) << "check mark";
  EXPECT_EQ(markPixels(0), 0) << "no mark on other entries";
  EXPECT_EQ(markPixels(2), 0) << "no mark on other entries";
  // After the popup the frame shows no menu.
  EXPECT_EQ(colorAt(editor->screen(), 20, 50), kBackdrop);
}

TEST_F(MenuTest, MenuNearTheEdgeStaysInsideTheWindow) {
  COptionMenu* menu = addOptionsMenu();
  // The menu sits in the bottom-right corner: a popup hung from (280, 299) has one pixel below it
  // and 20 to its right, so it has to be shifted to fit.
  menu->setViewSize(CRect(280, 280, 299, 299));
  detail::PopupSession session(*menu, CPoint(280, 299), frame->getViewSize(), detail::textRenderer());
  const CRect r = session.levels()[0].rect();
  EXPECT_LE(r.right, 300);
  EXPECT_LE(r.bottom, 300);
  EXPECT_GE(r.left, 0);
  EXPECT_GE(r.top, 0);
}

TEST_F(MenuTest, DetachedMenuDoesNotPopUp) {
  auto* menu = new COptionMenu(CRect(0, 0, 10, 10), &listener, 1, nullptr, nullptr, 0);
  menu->addEntry("x");
  menu->takeFocus();
  EXPECT_EQ(menu->getLastResult(), -1);
  // No frame has taken this menu over, so the test gives up its own reference.
  menu->forget();
}

}  // namespace
}  // namespace kv30::test
