// COptionMenu: entries, the current entry, check marks and the blocking popup.
#include <cstring>

#include "gui/backend.h"

namespace VSTGUI {

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                         CBitmap* bgWhenClick, long style)
    : CTextLabel(size, nullptr, background, style) {
  setListener(listener);
  setTag(tag);
  // CControl::setValue clamps to the range, whose default top is 1, so without this no entry after
  // position 1 could become current.
  setMax(1.0e9f);  // the value is an entry position
  if (bgWhenClick != nullptr) {
    bgWhenClick->remember();
    bgWhenClick_ = bgWhenClick;
  }
}

COptionMenu::~COptionMenu() {
  removeAllEntry();
  if (bgWhenClick_ != nullptr) bgWhenClick_->forget();
}

// An index outside 0 to getNbEntries() - 1 appends; an index inside it inserts before that entry.
// The value is not adjusted, so after an insert it can name a different entry.
bool COptionMenu::addEntry(const char* text, long index) {
  if (text == nullptr) return false;
  Entry entry;
  entry.text = text;
  if (index < 0 || index >= getNbEntries())
    entries_.push_back(std::move(entry));
  else
    entries_.insert(entries_.begin() + index, std::move(entry));
  return true;
}

// On false the caller still owns its reference to submenu. A menu is refused as its own submenu,
// since it would own a reference to itself and not be freed.
bool COptionMenu::addEntry(COptionMenu* submenu, const char* title) {
  if (submenu == nullptr || title == nullptr || submenu == this) return false;
  Entry entry;
  entry.text = title;
  entry.submenu = submenu;  // takes over the caller's reference
  entries_.push_back(std::move(entry));
  return true;
}

bool COptionMenu::removeEntry(long index) {
  if (index < 0 || index >= getNbEntries()) return false;
  if (entries_[index].submenu != nullptr) entries_[index].submenu->forget();
  entries_.erase(entries_.begin() + index);
  return true;
}

bool COptionMenu::removeAllEntry() {
  for (Entry& entry : entries_)
    if (entry.submenu != nullptr) entry.submenu->forget();
  entries_.clear();
  return true;
}

// The buffer must hold 256 bytes. Longer text is cut at 255 bytes, which can fall inside a
// multi-byte character.
bool COptionMenu::getEntry(long index, char* text) const {
  if (text == nullptr) return false;
  if (index < 0 || index >= getNbEntries()) {
    text[0] = 0;
    return false;
  }
  const std::string& s = entries_[index].text;
  const std::size_t n = s.size() < 255 ? s.size() : 255;
  std::memcpy(text, s.data(), n);
  text[n] = 0;
  return true;
}

// The pointer stays valid only until the entries next change.
const char* COptionMenu::getEntryText(long index) const {
  if (index < 0 || index >= getNbEntries()) return nullptr;
  return entries_[index].text.c_str();
}

COptionMenu* COptionMenu::getSubMenu(long index) const {
  if (index < 0 || index >= getNbEntries()) return nullptr;
  return entries_[index].submenu;
}

bool COptionMenu::isSeparator(long index) const {
  return index >= 0 && index < getNbEntries() && entries_[index].submenu == nullptr && entries_[index].text == "-";
}

bool COptionMenu::isTitle(long index) const {
  return index >= 0 && index < getNbEntries() && entries_[index].submenu == nullptr &&
         entries_[index].text.rfind("-T", 0) == 0;
}

void COptionMenu::setValue(float value) {
  // Written as a negated test so that NaN is dropped as well. A fraction is cut off: with 3
  // entries 2.7 selects entry 2, and 3 is ignored.
  if (!(value >= 0.0f) || value >= static_cast<float>(getNbEntries())) return;  // ignored
  CControl::setValue(static_cast<float>(static_cast<long>(value)));
}

bool COptionMenu::checkEntry(long index, bool checked) {
  if (index < 0 || index >= getNbEntries()) return false;
  entries_[index].checked = checked;
  return true;
}

bool COptionMenu::isCheckEntry(long index) const {
  if (index < 0 || index >= getNbEntries()) return false;
  if ((getStyle() & kMultipleCheckStyle) != 0) return entries_[index].checked;
  if ((getStyle() & kCheckStyle) != 0) return index == getCurrent();
  return false;
}

COptionMenu* COptionMenu::getLastItemMenu(long& index) const {
  index = lastResult_;
  return lastMenu_;
}

void COptionMenu::takeFocus() {
  // Reset first, so a dismissed menu or one without a frame reports -1 and null.
  lastResult_ = -1;
  lastMenu_ = nullptr;
  CFrame* frame = getFrame();
  if (frame == nullptr) return;  // a menu pops up only from a frame
  remember();                    // the listener may detach this menu
  const CFrame::PopupResult choice = frame->popupMenu(*this, CPoint(size_.left, size_.bottom));
  setDirty();
  if (choice.menu != nullptr && choice.index >= 0) {
    // The choice may lie in a submenu. Picking entry 2 there sets this menu's last result to 2 as
    // well, but only the submenu's value changes, and a submenu with no listener uses this menu's.
    COptionMenu& holder = *choice.menu;
    lastResult_ = choice.index;
    lastMenu_ = &holder;
    holder.lastResult_ = choice.index;
    holder.lastMenu_ = &holder;
    holder.setValue(static_cast<float>(choice.index));
    CControlListener* listener = holder.getListener() != nullptr ? holder.getListener() : getListener();
    if (listener != nullptr) {
      CDrawContext context(frame);
      listener->valueChanged(&context, &holder);
    }
  }
  // Balances remember() and may delete this menu, so no member may be used after it.
  forget();
}

void COptionMenu::draw(CDrawContext* context) {
  if ((style_ & kNoDrawStyle) != 0) return;
  const char* current = getEntryText(getCurrent());
  // The label text is replaced at each draw, so text given to setText directly does not last.
  setText(current != nullptr && !isSeparator(getCurrent()) ? current : "");
  CTextLabel::draw(context);
}

bool COptionMenu::onMouseDown(const CPoint&, long buttons) {
  if ((buttons & kLButton) == 0) return false;
  takeFocus();
  return true;
}

}  // namespace VSTGUI
