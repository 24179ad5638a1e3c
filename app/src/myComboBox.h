// The combo box: a 19-pixel panel showing the selected item, a drop-down button beside it,
// and a drum-like drop-down list that never takes the activation: items scroll under a
// highlighted row, drags coast with inertia, and every change is reported at once.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myButton.h"
#include "myLabel.h"
#include "myList.h"

// Created for one opening of the list and deleted with its window, at WM_NCDESTROY; owner is
// borrowed.
class TmyFloatingSelection : public TmyComponent {
 public:
  TmyFloatingSelection(TmyComponent* owner, int x, int y, int width, int count);
  ~TmyFloatingSelection() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnDoubleClick(int x, int y) override;
  void OnKeyDown(uint32_t key, uint32_t flags) override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void OnMouseWheel(WPARAM wparam, TmyControl* sender) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  virtual void DoEnd();

  void Show(int selected_index, uint32_t text_alignment);
  void ScrollTo(int position);
  int MaximumScroll() const;
  void Wheel(int notches);

  // Fixed at construction; the owner's item list may change while the popup is open.
  int32_t count;
  TmyComponent* owner;
  int32_t selected = -1;
  uint32_t text_alignment = 0;
  int32_t row_height = 0;
  int32_t selected_row_height = 0;
  uint32_t close_timer_id = 1;
  uint32_t scroll_timer_id = 2;
  HFONT bold_font = nullptr;
  // Pixels from the window's top to the highlight; this plus scroll_position, divided by
  // row_height, gives selected.
  int32_t highlight_offset = 0;
  int32_t scroll_position = 0;
  // Pixels per 10 ms scroll tick; positive moves towards later rows.
  int32_t velocity = 0;
  // Scroll ticks left before velocity is halved; reloaded from step_reload, which Show sets to the
  // row height.
  int32_t step_countdown = 0;
  int32_t step_reload = 0;
  int32_t velocity_factor = 5;
  int32_t close_countdown = 15;
  uint32_t press_tick = 0;
  int32_t last_y = -1;
  int32_t press_y = 0;
  // 1 until the first mouse move; the list does not close by its timer before that.
  int32_t untouched = 1;
  // Used before GetItemTextEvent when set; with neither, a row shows its index.
  TmyStringList* item_texts = nullptr;
  TmyCallback<TmyFloatingSelection*, int, TmyString*> GetItemTextEvent;
  TmyCallback<TmyComponent*, int> SelectEvent;
  TmyCallback<TmyFloatingSelection*> CloseEvent;

 private:
  void UpdateHighlighted();
  TmyString RowText(int index);
};

class TmyComboBox2 : public TmyPanel {
 public:
  TmyComboBox2(HWND parent, int x, int y, int width);
  ~TmyComboBox2() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnMove() override;
  void OnEnableStateChanged() override;
  void OnFocus(bool gained) override;
  void DispatchMouse(uint32_t code, uint32_t keys, int x, int y) override;
  void DispatchKeyDown(uint32_t key, uint32_t flags) override;
  void DispatchKeyUp(uint32_t key, uint32_t flags) override;
  void DispatchChar(TmyCharRecord* record, uint32_t flags) override;
  void SetVisible(bool visible) override;
  int Resize(int width, int height) override;
  int EraseBackground(HDC dc) override;

  virtual void OnPopupDestroyed(TmyControl* object);
  virtual int GetDropDownWidth();
  virtual int GetButtonRight();

  void SetItemIndex(int index);
  int GetItemCount() const { return int(items.Count()); }
  void DropDown();

  TmyStringList items;
  // Null while closed. Non-null also makes the Dispatch methods send input to the list.
  TmyFloatingSelection* drop_down = nullptr;
  // Index into items, or -1 for none; SetItemIndex changes it and the text together.
  int32_t selected_index = -1;
  // A sibling window deleted by the box's destructor; OnPopupDestroyed nulls this if the button
  // goes first.
  Tmy_Btn2* button = nullptr;
  TmyCallback<TmyControl*> SelectionChangedEvent;
  TmyCallback<TmyControl*, TmyStringList*> DropDownEvent;

 private:
  void OnButton(TmyControl* sender);
  void OnListSelect(TmyComponent* owner, int index);
  void OnListText(TmyFloatingSelection* list, int index, TmyString* text);
  void OnListClosed(TmyFloatingSelection* list);
};
