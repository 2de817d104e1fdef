// Popup menus drawn by the shared renderer: layout, drawing and pointer logic.
#include "gui/menu_popup.h"

#include <algorithm>
#include <cstdlib>

namespace VSTGUI::detail {
namespace {

// Lays out, draws and tracks a popup menu and its open submenus. layoutMenu turns a COptionMenu
// into entry rectangles relative to the level's corner, and drawMenu paints such a level at a
// given origin. PopupSession keeps a stack of levels with the root first: pointer events go
// through hit to find the level and entry, and pointerMoved updates the highlight and opens or
// closes submenus. A release ends in choose, which records the choice and finishes the session.
// The owner redraws when a pointer method returns true and stops once finished() holds.
constexpr CColor kMenuBack{242, 242, 242, 255};
constexpr CColor kMenuOutline{112, 112, 112, 255};
constexpr CColor kMenuText{0, 0, 0, 255};
constexpr CColor kTitleBack{222, 222, 222, 255};
constexpr CColor kTitleText{80, 80, 80, 255};
constexpr CColor kSeparator{170, 170, 170, 255};
constexpr CColor kHighlight{48, 96, 200, 255};
constexpr CColor kHighlightText{255, 255, 255, 255};
constexpr int kTextInset = 2;  // pixels between the check column and the text
constexpr int kMoveToArm = 3;  // pixels the pointer must travel before a release chooses

// A length of the metrics at `scale` percent.
int scaled(int pixels, int scale) { return (pixels * scale + 50) / 100; }

// The text an entry shows: a title without its "-T", a submenu's title, or the text.
const char* shownText(const COptionMenu& menu, long index) {
  const char* text = menu.getEntryText(index);
  if (menu.isTitle(index)) return text + 2;
  return text;
}

}  // namespace

bool isSelectable(const COptionMenu& menu, long index) {
  // The range test comes first, so the −1 that hit reports for a border never reaches the menu's
  // own queries.
  return index >= 0 && index < menu.getNbEntries() && !menu.isSeparator(index) && !menu.isTitle(index);
}

MenuLevelLayout layoutMenu(COptionMenu& menu, TextRenderer& text, int scalePercent) {
  using M = MenuMetrics;
  // A scale of zero or less falls back to 100 percent.
  const int s = scalePercent > 0 ? scalePercent : 100;
  MenuLevelLayout layout;
  layout.menu = &menu;
  layout.scale = s;
  int textWidth = scaled(M::kMinTextWidth, s);
  for (long i = 0; i < menu.getNbEntries(); ++i)
    if (!menu.isSeparator(i)) textWidth = std::max(textWidth, text.measure(M::kFont, shownText(menu, i), s));
  const int border = scaled(M::kBorder, s);
  // The check column and text inset are scaled as one sum, as in drawMenu, so rounding cannot
  // shift the text against its measured column. At 100 percent the narrowest level is 2 + 22 + 60
  // + 18 = 102 pixels wide.
  layout.width = 2 * border + scaled(M::kCheckColumn + kTextInset, s) + textWidth + scaled(M::kArrowColumn, s);
  int y = border;
  for (long i = 0; i < menu.getNbEntries(); ++i) {
    const int h = scaled(menu.isSeparator(i) ? M::kSeparatorHeight : M::kItemHeight, s);
    // Entries stack without gaps, and separators get a rectangle too, so a position in items
    // equals the menu index. At 100 percent a text entry, a separator and another entry span 1 to
    // 19, 19 to 26 and 26 to 44.
    layout.items.emplace_back(border, y, layout.width - border, y + h);
    y += h;
  }
  layout.height = y + border;
  return layout;
}

void drawMenu(Surface& s, const CRect& clip, const MenuLevelLayout& layout, const CPoint& origin, int hover,
              TextRenderer& text) {
  using M = MenuMetrics;
  const COptionMenu& menu = *layout.menu;
  const int k = layout.scale;
  const CRect outer(origin.h, origin.v, origin.h + layout.width, origin.v + layout.height);
  // Background and outline go first; entries start inside the border, so a highlight does not
  // cover the outline.
  fillRect(s, clip, outer, kMenuBack);
  frameRect(s, clip, outer, kMenuOutline, scaled(M::kBorder, k));
  for (long i = 0; i < menu.getNbEntries(); ++i) {
    CRect item = layout.items[i];
    item.offset(origin.h, origin.v);
    const int middle = (item.top + item.bottom) / 2;
    if (menu.isSeparator(i)) {
      fillRect(s, clip, CRect(item.left + scaled(4, k), middle, item.right - scaled(4, k), middle + scaled(1, k)),
               kSeparator);
      continue;
    }
    CColor ink = kMenuText;
    // The title test precedes the hover test, so a title keeps its own colours even if its index
    // is passed as hover.
    if (menu.isTitle(i)) {
      fillRect(s, clip, item, kTitleBack);
      ink = kTitleText;
    } else if (i == hover) {
      fillRect(s, clip, item, kHighlight);
      ink = kHighlightText;
    }
    if (menu.isCheckEntry(i)) {
      // A tick drawn as two strokes (the font has no check-mark glyph).
      const int x = item.left + scaled(5, k);
      const CPoint corner(x + scaled(3, k), middle + scaled(3, k));
      drawLine(s, clip, CPoint(x, middle), corner, scaled(2, k), ink);
      drawLine(s, clip, corner, CPoint(x + scaled(9, k), middle - scaled(4, k)), scaled(2, k), ink);
    }
    if (menu.getSubMenu(i) != nullptr) {
      // The lower corner is one pixel further from the middle because fillPolygon leaves out the
      // bottom row. With middle 10 the arrow covers rows 6 to 14, four on each side of row 10.
      const CPoint arrow[3] = {CPoint(item.right - scaled(12, k), middle - scaled(4, k)),
                               CPoint(item.right - scaled(12, k), middle + scaled(5, k)),
                               CPoint(item.right - scaled(7, k), middle)};
      fillPolygon(s, clip, arrow, 3, ink);
    }
    const CRect textRect(item.left + scaled(M::kCheckColumn + kTextInset, k), item.top,
                         item.right - scaled(M::kArrowColumn, k), item.bottom);
    text.draw(s, clip, textRect, shownText(menu, i), M::kFont, ink, kLeftText, k);
  }
}

PopupSession::PopupSession(COptionMenu& root, const CPoint& origin, const CRect& bounds, TextRenderer& text,
                           int scalePercent)
    : bounds_(bounds), start_(origin), text_(text), scale_(scalePercent > 0 ? scalePercent : 100) {
  Level level;
  level.layout = layoutMenu(root, text_, scale_);
  level.origin = origin;
  // Right and bottom are corrected before left and top, so a menu larger than the bounds keeps its
  // top-left corner visible. With bounds from 0 to 200, a 102 pixel wide menu asked for at 150
  // moves to 98. start_ keeps the requested point, since pointer travel is measured from there.
  if (level.origin.h + level.layout.width > bounds_.right) level.origin.h = bounds_.right - level.layout.width;
  if (level.origin.v + level.layout.height > bounds_.bottom) level.origin.v = bounds_.bottom - level.layout.height;
  level.origin.h = std::max(level.origin.h, bounds_.left);
  level.origin.v = std::max(level.origin.v, bounds_.top);
  levels_.push_back(std::move(level));
}

bool PopupSession::hit(const CPoint& where, int& level, int& item) const {
  // Searches from the deepest level up, because a submenu overlaps its parent and lies on top of
  // it.
  for (int l = static_cast<int>(levels_.size()) - 1; l >= 0; --l) {
    const Level& candidate = levels_[l];
    if (!candidate.rect().pointInside(where)) continue;
    level = l;
    // A point on the border is still inside the level, so it is a hit with item −1.
    item = -1;
    for (std::size_t i = 0; i < candidate.layout.items.size(); ++i) {
      CRect r = candidate.layout.items[i];
      r.offset(candidate.origin.h, candidate.origin.v);
      if (r.pointInside(where)) item = static_cast<int>(i);
    }
    return true;
  }
  return false;
}

// Expects `level` to be the last on the stack, because the new level is pushed right after it;
// pointerMoved trims the stack first.
void PopupSession::openSubmenu(int level, int item) {
  COptionMenu* submenu = levels_[level].layout.menu->getSubMenu(item);
  if (submenu == nullptr) return;
  const Level& parent = levels_[level];
  Level next;
  next.layout = layoutMenu(*submenu, text_, scale_);
  const CRect parentRect = parent.rect();
  // Overlaps the parent by two pixels, so the pointer can cross without leaving the menu. At 100
  // percent, taking off the border puts the submenu's first entry level with the entry that opened
  // it.
  next.origin = CPoint(parentRect.right - 2, parent.origin.v + parent.layout.items[item].top - MenuMetrics::kBorder);
  if (next.origin.h + next.layout.width > bounds_.right)
    next.origin.h = parentRect.left - next.layout.width + 2;  // open to the left instead
  if (next.origin.v + next.layout.height > bounds_.bottom) next.origin.v = bounds_.bottom - next.layout.height;
  next.origin.h = std::max(next.origin.h, bounds_.left);
  next.origin.v = std::max(next.origin.v, bounds_.top);
  levels_[level].openSubmenu = item;
  levels_.push_back(std::move(next));
}

bool PopupSession::pointerMoved(const CPoint& where) {
  // Travel of exactly 3 pixels does not arm the release, 4 on either axis does. Once set, the flag
  // stays set for the session.
  if (std::abs(where.h - start_.h) > kMoveToArm || std::abs(where.v - start_.v) > kMoveToArm) pressed_ = true;
  int level = 0, item = -1;
  if (!hit(where, level, item)) {
    // Only the deepest highlight is cleared, so the parent entries leading to the open submenu
    // stay lit.
    Level& deepest = levels_.back();
    if (deepest.hover == -1) return false;
    deepest.hover = -1;
    return true;
  }
  const COptionMenu& menu = *levels_[level].layout.menu;
  const int hover = isSelectable(menu, item) ? item : -1;
  bool changed = levels_[level].hover != hover;
  levels_[level].hover = hover;
  // Leaving a submenu's entry for another entry of its parent closes the submenu.
  if (levels_[level].openSubmenu != -1 && levels_[level].openSubmenu != item && item != -1) {
    levels_.resize(level + 1);
    levels_[level].openSubmenu = -1;
    changed = true;
  }
  // An entry whose submenu is already open is skipped, so moving within it does not push the level
  // again.
  if (hover != -1 && menu.getSubMenu(hover) != nullptr && levels_[level].openSubmenu != hover) {
    openSubmenu(level, hover);
    changed = true;
  }
  return changed;
}

bool PopupSession::pointerPressed(const CPoint& where) {
  pressed_ = true;
  int level = 0, item = -1;
  if (!hit(where, level, item)) {
    finished_ = true;  // a press outside every level dismisses the menu
    return true;
  }
  // Handling the press as a move highlights the entry, and opens its submenu, even when no move
  // came before.
  return pointerMoved(where);
}

bool PopupSession::pointerReleased(const CPoint& where) {
  // The release of the press that opened the menu chooses nothing.
  if (!pressed_) return false;
  int level = 0, item = -1;
  if (!hit(where, level, item)) return false;
  return choose(level, item);
}

bool PopupSession::choose(int level, int item) {
  COptionMenu& menu = *levels_[level].layout.menu;
  // Releasing on an entry with a submenu leaves the session open, so the user can go on into that
  // submenu.
  if (!isSelectable(menu, item) || menu.getSubMenu(item) != nullptr) return false;
  // The index counts within the menu of the level that was hit, so the choice must carry that menu
  // and not just the number.
  choice_ = MenuChoice{&menu, item};
  finished_ = true;
  return true;
}

}  // namespace VSTGUI::detail
