// Scroll bars: two arrow buttons, a thumb and a track over a 64-bit range. The windowless bar
// also shows a marked band and reports every user action; the windowed bar rounds a dragged
// position to whole line steps.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myButton.h"
#include "myLabel.h"

class Tmy_ScrollBar : public Tmy_Panel {
 public:
  Tmy_ScrollBar(TmyControl* parent, bool vertical, int width, int height);
  ~Tmy_ScrollBar() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnEnableStateChanged() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void SetTextColor(COLORREF colour) override;
  void SetFrameWidth(int width) override;
  void SetFrameStyle(int style) override;

  virtual void OnScroll();
  virtual int EraseBackground(HDC dc) { return 1; }
  virtual void SetRange(int64_t min, int64_t max, int64_t page, int64_t position, int64_t mark_start,
                        int64_t mark_end);
  virtual void SetPosition(int64_t position);
  virtual void SetPage(int64_t page);
  virtual void SetMarkedRange(int64_t start, int64_t end);
  void UpdateLayout();

  BOOL vertical;
  BOOL reversed = FALSE;
  int32_t timer = -1;
  int64_t minimum = 0, maximum = 100, page = 10, position = 0;
  int64_t mark_start = 0, mark_end = 0;
  int32_t grab_x = 0, grab_y = 0;
  Tmy_Btn2* first_arrow = nullptr;
  Tmy_Btn2* second_arrow = nullptr;
  Tmy_Btn2* thumb = nullptr;
  int32_t pointer_x = 0, pointer_y = 0;
  int64_t line_step = 1;
  int64_t paging_amount = 10;
  int32_t minimum_thumb = 5;
  TmyCallback<TmyControl*> ScrollEvent;
  TmyCallback<TmyControl*> UserScrollEvent;

 private:
  void OnArrowPress(TmyControl* arrow);
  void OnThumbMove(TmyControl* thumb, uint32_t keys, int x, int y);
  void OnThumbUp(TmyControl* thumb, uint32_t keys, int x, int y);
  void TrackStep();
  void StopTimer();
};

class TmyScrollBar : public TmyPanel {
 public:
  TmyScrollBar(HWND parent, bool vertical, int width, int height, int alignment);
  ~TmyScrollBar() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnEnableStateChanged() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void SetTextColor(COLORREF colour) override;
  void SetFrameWidth(int width) override;
  void SetFrameStyle(int style) override;

  virtual void OnScroll();
  virtual void SetRange(int64_t min, int64_t max, int64_t page, int64_t position);
  virtual void SetPosition(int64_t position);
  virtual void SetPage(int64_t page);
  void UpdateLayout();

  BOOL vertical;
  BOOL reversed = FALSE;
  uint32_t timer_id = 1;
  int64_t minimum = 0, maximum = 100, page = 10, position = 0;
  int32_t grab_x = 0, grab_y = 0;
  Tmy_Btn2* first_arrow = nullptr;
  Tmy_Btn2* second_arrow = nullptr;
  Tmy_Btn2* thumb = nullptr;
  int32_t pointer_x = 0, pointer_y = 0;
  int64_t line_step = 1;
  int32_t minimum_thumb = 5;
  TmyCallback<TmyControl*> ScrollEvent;

 private:
  void OnArrowPress(TmyControl* arrow);
  void OnThumbMove(TmyControl* thumb, uint32_t keys, int x, int y);
  void OnThumbUp(TmyControl* thumb, uint32_t keys, int x, int y);
  void TrackStep();
};
