// Drop-down lists: a control that offers a list of values gets an arrow button at its right
// edge and, on a click (or a rest of the pointer on the button), a self-drawn pop-up list
// under it: a tool window that never takes the activation, runs its own message loop,
// scrolls smoothly and kinetically, can be dragged like a sheet, animates its opening and
// fades while the pointer is outside. All content comes from the owning control through
// the mixin's nine operations; the pop-up stores no items.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_component.h"
#include "controls/ctb_popup.h"
#include "controls/ctb_scheme_object.h"
#include "controls/ctb_timer.h"

class CtbDropDownList;
class CtbDropDownListWindow;

inline constexpr UINT kMsgGrowStep = 0x83E8;
inline constexpr UINT kMsgFadeInStep = 0x83E9;

class CtbDropDownListControl : public CtbColorSchemeObject {
 public:
  CtbDropDownListControl() = default;
  // Deletes the holder's button and the holder; an open list is told to close.
  ~CtbDropDownListControl() override;

  virtual TmyComponent* GetDropDownOwner() = 0;
  virtual int64_t GetDropDownItemCount() = 0;
  virtual TmyString GetDropDownItemText(int64_t index) = 0;
  virtual uint32_t GetDropDownTextFormat() = 0;
  virtual bool CanDropDown() = 0;
  virtual void SelectDropDownItem(int64_t index) = 0;
  virtual int64_t GetDropDownSelection() = 0;
  virtual int GetDropDownSuffixWidth() = 0;
  virtual TmyString GetDropDownSuffixText() = 0;

  // A new holder with its button on the owner's parent, coloured when the control is
  // registered already; the caller stores it and places the button.
  CtbDropDownList* CreateDropDownList();
  void DeleteDropDownList();

  CtbDropDownList* drop_down_list = nullptr;
};

class CtbDropDownListButton : public CtbButton {
 public:
  CtbDropDownListButton(CtbDropDownList* holder, TmyControl* parent);
  ~CtbDropDownListButton() override;

  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnHoverPoll(CtbTimer* timer);
  void OnHoverOpen(CtbTimer* timer);

  CtbDropDownList* holder;
  uint8_t hovered = 0;
  CtbTimer hover_poll;
  CtbTimer hover_open;
};

class CtbDropDownList {
 public:
  explicit CtbDropDownList(CtbDropDownListControl* owner);
  ~CtbDropDownList();

  // The button at the owner's right edge, as high as the owner.
  void PlaceButton();
  void OnButtonClick(TmyControl* button);
  // Opens the list unless one is open; returns when it has closed. False when the holder
  // itself went meanwhile (its owner was destroyed), so the caller touches nothing more.
  bool Open(bool by_click);

  CtbDropDownListControl* owner;
  CtbDropDownListButton* button = nullptr;
  CtbDropDownListWindow* window = nullptr;
  int max_rows = 15;
  int animation = 2;  // 1 grow with bounce, 2 fade in, other none
  int row_height = 16;
  int minimum_alpha = 176;
  uint8_t open_on_hover = 1;
  UINT hover_open_ms = 1000;
  UINT auto_close_ms = 5000;

 private:
  friend class CtbDropDownListControl;
  PopupLife* life_ = nullptr;
};

class CtbDropDownListWindow : public CtbPopupWindow {
 public:
  explicit CtbDropDownListWindow(CtbDropDownList* holder);
  ~CtbDropDownListWindow() override;

  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnTimer(uint32_t timer_id) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // Runs the list until it closes; the object is gone when it returns.
  void Track(bool by_click);

  int64_t ScrollTarget() const;
  void SelectClamped(int64_t index);
  void UpdateThumb();
  void ScrollToSelection();
  void ScrollBy(int64_t delta);
  void Step(int64_t delta);
  void CheckHover(POINT screen);

  CtbDropDownList* holder;
  uint8_t growing = 0;
  int grow_step = -4, grow_size = 8;
  HBITMAP back_buffer = nullptr;
  int content_width = 0, content_height = 0;
  UINT grow_timer = 0;
  uint8_t fade_timer_running = 0;
  UINT fade_timer = 0;
  int visible_rows = 0;
  int64_t scroll = 0, max_scroll = 0;
  uint8_t dragging = 0, moved = 0, settling = 0;
  POINT press = {};
  int last_y = 0;
  int64_t scroll_at_press = 0;
  int64_t anchor = 0;
  int64_t velocity = 0;
  int64_t countdown = 0;
  double thumb_scale = 1;
  RECT thumb = {};
  uint8_t thumb_drag = 0;
  int thumb_drag_y = 0, thumb_drag_top = 0;
  HCURSOR hand, arrow;
  int64_t count = 0;
  int width = 0, height = 0;

 protected:
  void OnLoopKey(WPARAM key) override;
  void OnLoopWheel(int notches) override;
  bool KeepRunning() override { return holder != nullptr; }
  void Paint(HDC dc) override;
  void OnCaptureLost() override { thumb_drag = 0; }

 private:
  int64_t Current();
  int ButtonWidth() const;
  RECT ListArea();
  void StopKinetic();
  void OnGrowStep();
  void OnFadeInStep();
};
