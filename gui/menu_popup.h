// Popup menus drawn by our own renderer (X11 and off-screen): the layout of one menu level,
// its drawing, and the pointer logic of a popup with open submenus. The coordinates are those
// of whatever space the backend works in (screen for X11, the frame for off-screen).
#pragma once

#include <vector>

#include "gui/backend.h"
#include "gui/surface.h"

namespace VSTGUI::detail {

struct MenuMetrics {
  static constexpr int kBorder = 1;       // outline, pixels
  static constexpr int kItemHeight = 18;  // text entries and titles
  static constexpr int kSeparatorHeight = 7;
  static constexpr int kCheckColumn = 20;  // left of the text: room for a check mark
  static constexpr int kArrowColumn = 18;  // right of the text: room for a submenu arrow
  static constexpr int kMinTextWidth = 60;
  static constexpr int kFont = kSystemFont;
};

// One level: entry rectangles relative to the level's top-left corner.
struct MenuLevelLayout {
  COptionMenu* menu = nullptr;
  int scale = 100;  // percent: the metrics above and the text grow with the window's scale
  int width = 0;
  int height = 0;
  std::vector<CRect> items;  // one per entry
};

MenuLevelLayout layoutMenu(COptionMenu& menu, TextRenderer& text, int scalePercent = 100);
// Draws a level into `s` at `origin`; `hover` is the highlighted entry or −1.
void drawMenu(Surface& s, const CRect& clip, const MenuLevelLayout& layout, const CPoint& origin, int hover,
              TextRenderer& text);
// Whether entry `index` can be chosen or opened (not a separator or title).
bool isSelectable(const COptionMenu& menu, long index);

// The state of an open popup: a stack of levels, the hovered entries and the choice.
class PopupSession {
 public:
  // Opens `root` with its top-left corner at `origin`, kept inside `bounds` where it fits.
  // scalePercent: the menus are drawn at the scale of the window they pop up from.
  PopupSession(COptionMenu& root, const CPoint& origin, const CRect& bounds, TextRenderer& text,
               int scalePercent = 100);

  struct Level {
    MenuLevelLayout layout;
    CPoint origin;
    int hover = -1;
    int openSubmenu = -1;  // entry whose submenu is the next level
    CRect rect() const { return CRect(origin.h, origin.v, origin.h + layout.width, origin.v + layout.height); }
  };
  const std::vector<Level>& levels() const { return levels_; }

  // Pointer input; each returns true when something visible changed.
  bool pointerMoved(const CPoint& where);
  bool pointerPressed(const CPoint& where);
  bool pointerReleased(const CPoint& where);
  void dismiss() { finished_ = true; }

  bool finished() const { return finished_; }
  MenuChoice choice() const { return choice_; }

 private:
  bool hit(const CPoint& where, int& level, int& item) const;
  void openSubmenu(int level, int item);
  bool choose(int level, int item);

  std::vector<Level> levels_;
  CRect bounds_;
  CPoint start_;
  TextRenderer& text_;
  int scale_ = 100;
  bool pressed_ = false;  // a press happened inside the session, or the pointer moved away
  bool finished_ = false;
  MenuChoice choice_;
};

}  // namespace VSTGUI::detail
