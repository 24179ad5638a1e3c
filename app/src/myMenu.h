// Win32 menus with framework command ids: a record naming a menu or one of its items, the
// menu control that numbers its items and routes their commands to one callback, the menu
// bar of a frame window, and the hidden window that shows a popup menu.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myComponents.h"
#include "myControl.h"

// Hands out new 16-bit command ids; the first is 1, and it wraps from 0xFFFF to 0.
uint16_t NextMenuId();
extern uint16_t MenuIdCounter;

struct TmyMenuItems {
  HMENU menu = nullptr;
  uint16_t id = 0;

  TmyMenuItems() = default;
  TmyMenuItems(HMENU m, uint16_t i) : menu(m), id(i) {}
  TmyMenuItems(HMENU m, bool owner_draw, bool adopt);

  void Clear() { menu = nullptr, id = 0; }
  HMENU GetMenu() const { return menu; }
  bool Compare(const TmyMenuItems& other) const { return menu == other.menu && id == other.id; }
  // A string item, or a separator for a null text; -1 or past the end appends.
  TmyMenuItems InsertItem(const char* text, int position) const;
  TmyMenuItems CreateSubMenu() const;
  TmyMenuItems GetItem(int position) const;
  TmyMenuItems FindItem(uint16_t command, bool recursive) const;
  int GetPosition() const;
  HMENU GetSubMenu() const;
  bool SetState(UINT mfs_flags) const;
  TmyString GetText() const;
  int GetTextInto(char* buffer) const;  // a buffer of 80 characters
  HBITMAP GetCheckBitmap() const;
  void AdoptItems(bool owner_draw) const;
};

class TmyMenu : public TmyControl, public TmyMenuItems {
 public:
  explicit TmyMenu(HMENU handle);
  ~TmyMenu() override;

  virtual LRESULT OnMenuMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Message hook of the owner window: takes owner drawing, mnemonics and menu commands.
  void OnOwnerMessage(TmyComponent* owner, UINT* message, WPARAM* wparam, LPARAM* lparam);

  HBRUSH background_brush = nullptr;
  HFONT menu_font = nullptr;
  COLORREF text_colour = 0;
  COLORREF background_colour = GetSysColor(COLOR_MENU);
  int32_t text_indent = 10;
  int32_t check_size = 10;
  HWND owner_window = nullptr;
  TmyCallback<HMENU, uint16_t, MEASUREITEMSTRUCT*> MeasureItemEvent;
  TmyCallback<HMENU, uint16_t, DRAWITEMSTRUCT*> DrawItemEvent;
  TmyCallback<HMENU, uint16_t> CommandEvent;

 protected:
  void MeasureItem(MEASUREITEMSTRUCT* item);
  void DrawItem(DRAWITEMSTRUCT* item);
  LRESULT MenuChar(WPARAM wparam, LPARAM lparam);
};

class TmyMainMenu : public TmyMenu {
 public:
  explicit TmyMainMenu(TmyComponent* frame);
  ~TmyMainMenu() override;

  TmyComponent* owner_frame;
};

class TmyPopupMenu : public TmyComponent {
 public:
  TmyPopupMenu();
  ~TmyPopupMenu() override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  // Shows the menu at a screen position; the chosen command, {menu, 0} when dismissed.
  TmyMenuItems Show(int x, int y);

  TmyMenu* menu_part;
};
