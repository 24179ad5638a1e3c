/*
 * Builds, searches and owner-draws Win32 menus, addressing an item by its menu handle and 16-bit
 * id. Constructing a TmyMenu adopts the items of its handle: they get the handle of the menu
 * holding them as item data, and an id in range. FindItem and the measuring code rely on that data
 * to get back from an item to its menu. Messages arrive through the frame's message hook for a
 * menu bar, or through the hidden window's WndProc for a popup, and end in the drawing, measuring
 * and mnemonic methods. A menu bar command raises CommandEvent from the hook, whereas a popup
 * raises it from Show.
 */
#include "myMenu.h"

#include "myApplication.h"

#include <string.h>

#include "myPaint.h"

// One counter serves inserted and adopted items of every menu, so two numbers drawn from it differ
// until it wraps.
uint16_t MenuIdCounter = 0;

uint16_t NextMenuId() { return ++MenuIdCounter; }

namespace {
// The API rejects a structure without cbSize. The zero fill matters too: GetText depends on a null
// dwTypeData and a zero cch in its first call.
MENUITEMINFOA item_info(UINT mask) {
  MENUITEMINFOA mi = {};
  mi.cbSize = sizeof mi;
  mi.fMask = mask;
  return mi;
}

// GetMenuItemCount returns -1 on failure; as 0 it makes the callers' loops run no pass.
int item_count(HMENU menu) {
  const int n = GetMenuItemCount(menu);
  return n < 0 ? 0 : n;
}

// The mnemonic of an item text: the first character after a single '&' ("&&" is a literal
// ampersand), the last character included.
char mnemonic_of(const char* text) {
  // Each '&' flips the flag, so a pair cancels out. In "Save && E&xit" the first two set and clear
  // it, the third sets it again, and 'x' is returned. A text without a mnemonic gives 0.
  bool ampersand = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '&') {
      ampersand = !ampersand;
      continue;
    }
    if (ampersand) return *p;
  }
  return 0;
}
}  // namespace

// ---- TmyMenuItems --------------------------------------------------------------------

TmyMenuItems::TmyMenuItems(HMENU m, bool owner_draw, bool adopt) : menu(m) {
  // Without adopt, owner_draw has no effect. The id stays 0, so the record names the menu itself.
  if (adopt) AdoptItems(owner_draw);
}

TmyMenuItems TmyMenuItems::InsertItem(const char* text, int position) const {
  const uint16_t next = NextMenuId();
  MENUITEMINFOA mi = item_info(MIIM_FTYPE | MIIM_ID | MIIM_DATA);
  // Lets a later lookup by id tell which menu holds the item, even when the search started in a
  // parent menu.
  mi.dwItemData = ULONG_PTR(menu);
  if (text) {
    mi.fMask |= MIIM_STRING;
    mi.fType = MFT_STRING;
    mi.dwTypeData = const_cast<char*>(text);
    mi.wID = next;
  } else {
    mi.fType = MFT_SEPARATOR;
    mi.wID = 0;  // the separator used up a number all the same
  }
  const int count = item_count(menu);
  // With 3 items, -1 and 4 both become 3, the place after the last item.
  const UINT at = (position < 0 || position > count) ? UINT(count) : UINT(position);
  // A failed insertion and a new separator both return id 0, so the result does not tell them
  // apart.
  if (!InsertMenuItemA(menu, at, TRUE, &mi)) return {menu, 0};
  return {menu, text ? next : uint16_t(0)};
}

// Attaches a new popup to the item this record names, and returns the popup with id 0, ready for
// InsertItem. Once attached it is destroyed with its parent menu, because DestroyMenu works
// recursively.
TmyMenuItems TmyMenuItems::CreateSubMenu() const {
  HMENU sub = CreatePopupMenu();
  MENUITEMINFOA mi = item_info(MIIM_SUBMENU);
  mi.hSubMenu = sub;
  SetMenuItemInfoA(menu, id, FALSE, &mi);
  return {sub, 0};
}

// An item whose own id is 0 gives the same result as a position that holds no item.
TmyMenuItems TmyMenuItems::GetItem(int position) const {
  MENUITEMINFOA mi = item_info(MIIM_ID);
  if (!GetMenuItemInfoA(menu, UINT(position), TRUE, &mi)) return {menu, 0};
  return {menu, uint16_t(mi.wID)};
}

TmyMenuItems TmyMenuItems::FindItem(uint16_t command, bool recursive) const {
  MENUITEMINFOA mi = item_info(MIIM_ID | MIIM_DATA);
  // A lookup by command also searches submenus, so the handle kept as item data is preferred to
  // the menu searched. Items without data fall back to this menu.
  if (GetMenuItemInfoA(menu, command, FALSE, &mi))
    return {mi.dwItemData ? HMENU(mi.dwItemData) : menu, command};
  if (recursive) {
    const int n = item_count(menu);
    for (int i = 0; i < n; ++i) {
      HMENU sub = ::GetSubMenu(menu, i);
      if (!sub) continue;
      const TmyMenuItems found = TmyMenuItems(sub, 0).FindItem(command, true);
      // A zero id means nothing was found in that submenu, so the search goes on with the next
      // one.
      if (found.id) return found;
    }
  }
  return {menu, 0};
}

// Items sharing an id, such as separators inserted with id 0, give the position of the first of
// them.
int TmyMenuItems::GetPosition() const {
  const int n = item_count(menu);
  for (int i = 0; i < n; ++i)
    if (GetItem(i).id == id) return i;
  return -1;
}

// Null stands both for a failed lookup and for an item without a submenu.
HMENU TmyMenuItems::GetSubMenu() const {
  MENUITEMINFOA mi = item_info(MIIM_SUBMENU);
  if (!GetMenuItemInfoA(menu, id, FALSE, &mi)) return nullptr;
  return mi.hSubMenu;
}

// Replaces the whole state rather than adding to it: passing MFS_CHECKED alone also enables an
// item that was grayed.
bool TmyMenuItems::SetState(UINT mfs_flags) const {
  MENUITEMINFOA mi = item_info(MIIM_STATE);
  mi.fState = mfs_flags;
  return SetMenuItemInfoA(menu, id, FALSE, &mi) != FALSE;
}

TmyString TmyMenuItems::GetText() const {
  MENUITEMINFOA mi = item_info(MIIM_STRING);
  if (!GetMenuItemInfoA(menu, id, FALSE, &mi) || mi.cch == 0) return TmyString();
  // The first call reports the length without the terminator, and the second needs room for it:
  // "Open" reports 4, so 5 characters are requested.
  TmyString text(int32_t(mi.cch + 1));
  mi.cch += 1;
  mi.dwTypeData = &text.At(0);
  if (!GetMenuItemInfoA(menu, id, FALSE, &mi)) return TmyString();
  return TmyString(mi.dwTypeData);
}

int TmyMenuItems::GetTextInto(char* buffer) const {
  MENUITEMINFOA mi = item_info(MIIM_STRING);
  mi.dwTypeData = buffer;
  // The count includes the terminator, so longer texts are cut to 79 characters. Callers must pass
  // at least 80 bytes.
  mi.cch = 80;
  // Leaves an empty string if the call below fails, as callers draw the buffer without checking
  // the result.
  buffer[0] = 0;
  if (!GetMenuItemInfoA(menu, id, FALSE, &mi)) return 0;
  return int(mi.cch);
}

// The bitmap for the unchecked state serves as the item's icon in DrawItem, whether or not the
// item is checked.
HBITMAP TmyMenuItems::GetCheckBitmap() const {
  MENUITEMINFOA mi = item_info(MIIM_CHECKMARKS);
  if (!GetMenuItemInfoA(menu, id, FALSE, &mi)) return nullptr;
  return mi.hbmpUnchecked;
}

void TmyMenuItems::AdoptItems(bool owner_draw) const {
  const int n = item_count(menu);
  for (int i = 0; i < n; ++i) {
    MENUITEMINFOA mi = item_info(MIIM_FTYPE | MIIM_SUBMENU | MIIM_ID);
    // The type is read first so that MFT_OWNERDRAW is added to the existing flags instead of
    // replacing them.
    if (!GetMenuItemInfoA(menu, UINT(i), TRUE, &mi)) continue;
    if (mi.hSubMenu) TmyMenuItems(mi.hSubMenu, 0).AdoptItems(owner_draw);
    if (owner_draw) mi.fType |= MFT_OWNERDRAW;
    mi.dwItemData = ULONG_PTR(menu);
    // Ids from 0x8000 to 0xFFFF are kept and others replaced: 100 gets a new number, 0x8001 stays.
    // A renumbered item can no longer be found under its old id, only by position or by the new
    // one.
    const bool renumber = mi.wID < 0x8000 || mi.wID > 0xFFFF;
    if (renumber) mi.wID = NextMenuId();
    // The submenu was only read, so it is left out of the mask written back; the id is written
    // only when it changed.
    mi.fMask = MIIM_FTYPE | MIIM_DATA | (renumber ? MIIM_ID : 0);
    SetMenuItemInfoA(menu, UINT(i), TRUE, &mi);
  }
}

// ---- TmyMenu -------------------------------------------------------------------------

TmyMenu::TmyMenu(HMENU handle) : TmyControl(nullptr, 0, 0, 0, 0), TmyMenuItems(handle, false, true) {
  RegisterType(this, 60, "Menu");
}

TmyMenu::~TmyMenu() {
  // The menu goes before the brush, because it may still use the brush as its background.
  if (menu) DestroyMenu(menu);
  menu = nullptr;
  if (background_brush) DeleteObject(background_brush);
}

// A message taken here is changed to 0, and for the three drawing and mnemonic messages the result
// is left in *wparam. Others pass through unchanged.
void TmyMenu::OnOwnerMessage(TmyComponent*, UINT* message, WPARAM* wparam, LPARAM* lparam) {
  switch (*message) {
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_MENUCHAR:
      *wparam = WPARAM(OnMenuMessage(*message, *wparam, *lparam));
      *message = 0;
      return;
    case WM_COMMAND:
      // Menu commands only: accelerators (high word 1) and controls (lParam) pass.
      if (*lparam == 0 && HIWORD(*wparam) == 0) {
        // The search is recursive because the chosen command may sit in a submenu. If it is not
        // found, the event still fires, with this menu and id 0.
        const TmyMenuItems chosen = FindItem(LOWORD(*wparam), true);
        CommandEvent(chosen.menu, chosen.id);
        *message = 0;
        *wparam = 0;
      }
      return;
    default:
      return;
  }
}

LRESULT TmyMenu::OnMenuMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
      if (d->CtlType == ODT_MENU) {
        // For a menu item, hwndItem carries the handle of the menu holding it, not a window.
        const TmyMenuItems item = TmyMenuItems(HMENU(d->hwndItem), 0).FindItem(uint16_t(d->itemID), false);
        DrawItem(d);
        DrawItemEvent(item.menu, item.id, d);
      }
      return 1;
    }
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      if (m->CtlType == ODT_MENU) {
        // The measuring structure has no menu handle, so the menu comes from the item data set by
        // InsertItem or AdoptItems.
        const TmyMenuItems item = TmyMenuItems(HMENU(m->itemData), 0).FindItem(uint16_t(m->itemID), false);
        // The built-in size is stored first, so a MeasureItemEvent handler can read it and
        // overwrite it. Drawing follows the same order, which lets a handler paint over the
        // result.
        MeasureItem(m);
        MeasureItemEvent(item.menu, item.id, m);
      }
      return 1;
    }
    case WM_MENUCHAR:
      return MenuChar(wparam, lparam);
    default:
      return 0;
  }
}

LRESULT TmyMenu::MenuChar(WPARAM wparam, LPARAM lparam) {
  const char typed = char(LOBYTE(LOWORD(wparam)));
  HMENU m = reinterpret_cast<HMENU>(lparam);
  const int n = item_count(m);
  for (int i = 0; i < n; ++i) {
    char text[80] = {};
    MENUITEMINFOA mi = item_info(MIIM_STRING | MIIM_SUBMENU);
    mi.dwTypeData = text;
    mi.cch = sizeof text;
    if (!GetMenuItemInfoA(m, UINT(i), TRUE, &mi)) continue;
    const char key = mnemonic_of(text);
    // The low word is the item's position and the high word the action: a match at position 2
    // without a submenu returns 2 with MNC_EXECUTE. The first match wins. Testing key keeps items
    // without a mnemonic from matching a typed 0.
    if (key && key == typed) return MAKELRESULT(i, mi.hSubMenu ? MNC_SELECT : MNC_EXECUTE);
  }
  return MNC_IGNORE;
}

void TmyMenu::MeasureItem(MEASUREITEMSTRUCT* item) {
  HMENU m = HMENU(item->itemData);
  if (GetMenuState(m, item->itemID, MF_BYCOMMAND) & MF_SEPARATOR) {
    // Must leave room for the two lines DrawItem puts 2 and 3 pixels below the top.
    item->itemHeight = 6;
    item->itemWidth = 10;
    return;
  }
  HDC dc = ::GetDC(owner_window);
  HGDIOBJ old = menu_font ? SelectObject(dc, menu_font) : nullptr;
  char text[80] = {};
  TmyMenuItems(m, uint16_t(item->itemID)).GetTextInto(text);
  RECT r = {0, 0, 0, 0};
  DrawTextA(dc, text, -1, &r, DT_CALCRECT);
  if (old) SelectObject(dc, old);
  ::ReleaseDC(owner_window, dc);
  const int h = r.bottom - r.top;
  // The row is at least tall enough for the check mark. With the default fields, a text of 60 by
  // 13 gives a height of 14 and a width of 60 + 10 + 8 = 78; DrawItem starts the text at the same
  // offset of 18.
  item->itemHeight = UINT(h > check_size + 4 ? h : check_size + 4);
  item->itemWidth = UINT(r.right - r.left + text_indent + 8);
}

void TmyMenu::DrawItem(DRAWITEMSTRUCT* d) {
  HDC dc = d->hDC;
  RECT r = d->rcItem;
  HMENU m = HMENU(d->hwndItem);
  const TmyMenuItems item(m, uint16_t(d->itemID));
  // The stock DC pen takes its colour from SetDCPenColor, so no pens need creating or deleting for
  // the different shades.
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  if (GetMenuState(m, d->itemID, MF_BYCOMMAND) & MF_SEPARATOR) {
    SetDCPenColor(dc, ShadeColorF(background_colour, 0.7));
    MoveToEx(dc, r.left, r.top + 2, nullptr);
    LineTo(dc, r.right, r.top + 2);
    SetDCPenColor(dc, ShadeColorF(background_colour, -0.7));
    MoveToEx(dc, r.left, r.top + 3, nullptr);
    LineTo(dc, r.right, r.top + 3);
    SelectObject(dc, old_pen);
    return;
  }
  HGDIOBJ old_font = menu_font ? SelectObject(dc, menu_font) : nullptr;
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF old_text = ::GetTextColor(dc);
  COLORREF colour;
  if (d->itemState & ODS_SELECTED) {
    FillSolidRect(dc, r, ShadeColorF(background_colour, 0.4));
    colour = ShadeColorF(text_colour, 0.6);
  } else {
    LOGBRUSH lb = {};
    if (background_brush) GetObjectA(background_brush, sizeof lb, &lb);
    // Comparing the brush's own colour with the field means that a change of background_colour
    // takes effect at the next drawing of an unselected item. The brush is set on the top menu and
    // applied to its submenus.
    if (!background_brush || lb.lbColor != background_colour) {
      // The replaced brush goes once the menu no longer uses it.
      HBRUSH fresh = CreateSolidBrush(background_colour);
      MENUINFO info = {};
      info.cbSize = sizeof info;
      info.fMask = MIM_BACKGROUND | MIM_APPLYTOSUBMENUS;
      info.hbrBack = fresh;
      SetMenuInfo(menu, &info);
      if (background_brush) DeleteObject(background_brush);
      background_brush = fresh;
    }
    FillSolidRect(dc, r, background_colour);
    colour = text_colour;
  }
  // The owner's state overrides the colour chosen above, for selected items too.
  TmyComponent* owner = ControlFromHwnd(owner_window);
  if (!owner)
    colour = 0x808080;
  else if (!owner->IsEnabled())
    colour = COLORREF(owner->GetStyleValue(kStyleDisabledTextColor));
  const int item_height = r.bottom - r.top;
  if (HBITMAP icon = item.GetCheckBitmap()) {
    BITMAP bm = {};
    GetObjectA(icon, sizeof bm, &bm);
    // Centres the icon when it fits with 4 pixels to spare: 16 in a row of 24 starts at 2. In a
    // row of 18 it does not fit that way and starts at 1.
    const int y = bm.bmHeight + 4 < item_height ? r.top + (item_height - bm.bmHeight - 4) / 2 : r.top + 1;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, icon);
    // The top left pixel of the bitmap defines the transparent colour.
    TransparentBlt(dc, r.left + 1, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, bm.bmWidth, bm.bmHeight,
                   GetPixel(mem, 0, 0));
    // The bitmap belongs to the menu item, so it is taken out of the memory DC and not deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    if (d->itemState & ODS_CHECKED) {
      // A checked item with an icon gets a two-shade frame around the icon instead of a check
      // mark.
      const int x0 = r.left, y0 = y - 1, x1 = r.left + 1 + bm.bmWidth, y1 = y + bm.bmHeight;
      SetDCPenColor(dc, ShadeColorF(background_colour, -0.7));
      MoveToEx(dc, x0, y1, nullptr);
      LineTo(dc, x0, y0);
      LineTo(dc, x1, y0);
      SetDCPenColor(dc, ShadeColorF(background_colour, 0.7));
      LineTo(dc, x1, y1);
      LineTo(dc, x0, y1);
    }
  } else if (GetMenuState(m, d->itemID, MF_BYCOMMAND) & MF_CHECKED) {
    // With a check_size of 10 the strokes run from (2, mid) to (3, mid + 2) and up to (7, mid -
    // 5), measured from the left edge.
    const int s = check_size, mid = r.top + (r.bottom - r.top) / 2;
    SetDCPenColor(dc, (d->itemState & ODS_GRAYED) ? ShadeColorF(background_colour, 0.7) : colour);
    MoveToEx(dc, r.left + s / 4, mid, nullptr);
    LineTo(dc, r.left + s / 3, mid + s / 4);
    LineTo(dc, r.left + 3 * s / 4, mid - s / 2);
  }
  char text[80] = {};
  item.GetTextInto(text);
  RECT calc = {0, 0, 0, 0};
  DrawTextA(dc, text, -1, &calc, DT_CALCRECT);
  RECT t = r;
  t.left += text_indent + 8;
  t.top += (item_height - (calc.bottom - calc.top)) / 2;
  if (d->itemState & ODS_GRAYED) {
    ::SetTextColor(dc, 0x606060);
    DrawTextA(dc, text, -1, &t, 0);
    colour = 0xA0A0A0;
  }
  // The default item is drawn a second time, one pixel up and to the left, which thickens the
  // letters.
  if (d->itemState & ODS_DEFAULT) {
    RECT up = t;
    OffsetRect(&up, -1, -1);
    ::SetTextColor(dc, colour);
    DrawTextA(dc, text, -1, &up, 0);
  }
  ::SetTextColor(dc, colour);
  DrawTextA(dc, text, -1, &t, 0);
  ::SetTextColor(dc, old_text);
  SetBkMode(dc, old_mode);
  if (old_font) SelectObject(dc, old_font);
  SelectObject(dc, old_pen);
}

// ---- menu bar and popup --------------------------------------------------------------

TmyMainMenu::TmyMainMenu(TmyComponent* frame) : TmyMenu(CreateMenu()), owner_frame(frame) {
  owner_window = frame->window;
  // Bound as a TmyMenu pointer, the same type the destructor compares with the hook's target.
  frame->MessageHookEvent.Bind<&TmyMenu::OnOwnerMessage>(static_cast<TmyMenu*>(this));
  SetMenu(owner_window, menu);
}

TmyMainMenu::~TmyMainMenu() {
  // The hook is cleared only while it still points here, so a handler bound later by someone else
  // survives.
  if (owner_frame && owner_frame->MessageHookEvent.target == static_cast<TmyMenu*>(this))
    owner_frame->MessageHookEvent.Clear();
  // Runs before the base destructor destroys the menu, so a living window does not keep a dead
  // handle.
  if (owner_window && IsWindow(owner_window)) SetMenu(owner_window, nullptr);
}

TmyPopupMenu::TmyPopupMenu()
    : TmyComponent("", WS_OVERLAPPEDWINDOW, WS_EX_LEFT, 0, 0, 0, 0, nullptr),
      menu_part(new TmyMenu(CreatePopupMenu())) {
  // MeasureItem takes its device context from this window, and DrawItem looks up the owner's state
  // through it.
  menu_part->owner_window = window;
}

TmyPopupMenu::~TmyPopupMenu() {
  delete menu_part;
  menu_part = nullptr;
}

LRESULT TmyPopupMenu::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (menu_part && (message == WM_DRAWITEM || message == WM_MEASUREITEM || message == WM_MENUCHAR))
    return menu_part->OnMenuMessage(message, wparam, lparam);
  return TmyComponent::WndProc(message, wparam, lparam);
}

TmyMenuItems TmyPopupMenu::Show(int x, int y) {
  BOOL command = FALSE;
  {
    // The scope ends the nested loop before CommandEvent runs, so the handler is called outside
    // it.
    TmyNestedLoop loop;
    // TPM_RETURNCMD makes the call return the chosen id, which is why CommandEvent is raised by
    // hand below.
    command = TrackPopupMenuEx(menu_part->menu, TPM_RETURNCMD, x, y, window, nullptr);
  }
  const uint16_t id = uint16_t(command);
  // Id 0 means dismissed and must not be looked up, since inserted separators carry 0 as well. The
  // event fires in that case too, with id 0.
  const TmyMenuItems chosen = id ? menu_part->FindItem(id, true) : TmyMenuItems(menu_part->menu, 0);
  menu_part->CommandEvent(chosen.menu, chosen.id);
  return chosen;
}
