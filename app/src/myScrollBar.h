// Scroll bars: two arrow buttons, a thumb and a track over a 64-bit range. The windowless bar
// also shows a marked band and reports every user action; the windowed bar rounds a dragged
// position to whole line steps.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myButton.h"
#include "myLabel.h"

// What both bars keep of their range and parts, and the rules they share.
struct TmyScrollState {
  explicit TmyScrollState(bool is_vertical) : vertical(is_vertical) {}
  virtual ~TmyScrollState() = default;

  BOOL vertical;
  BOOL reversed = FALSE;
  int64_t minimum = 0, maximum = 100, page = 10, position = 0;
  int32_t grab_x = 0, grab_y = 0;
  Tmy_Btn2* first_arrow = nullptr;
  Tmy_Btn2* second_arrow = nullptr;
  Tmy_Btn2* thumb = nullptr;
  int32_t pointer_x = 0, pointer_y = 0;
  int64_t line_step = 1;
  int32_t minimum_thumb = 5;

 protected:
  virtual void LayoutParts() = 0;
  virtual void PositionChanged() = 0;
  void MakeParts(TmyControl* bar);
  // Clamps; unchanged: nothing, else stores, lays out and reports.
  void StorePosition(int64_t value);
  // Returns the page as stored (lowered to the range); moves the position when needed.
  int64_t StorePage(int64_t value);
  int64_t ArrowDelta(TmyControl* arrow) const;
  // The range a drag of the thumb moves; false while no button is held (the grab is kept).
  bool DragValue(TmyControl* bar, uint32_t keys, int x, int y, int64_t* value);
  void AfterFrameChange(TmyControl* bar);
  void SetArrowColour(COLORREF colour);
};

class Tmy_ScrollBar : public Tmy_Panel, public TmyScrollState {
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

  int32_t timer = -1;
  int64_t mark_start = 0, mark_end = 0;
  int64_t paging_amount = 10;
  TmyCallback<TmyControl*> ScrollEvent;
  TmyCallback<TmyControl*> UserScrollEvent;

 protected:
  void LayoutParts() override { UpdateLayout(); }
  void PositionChanged() override { OnScroll(); }

 private:
  void OnArrowPress(TmyControl* arrow);
  void OnThumbMove(TmyControl* thumb, uint32_t keys, int x, int y);
  void OnThumbUp(TmyControl* thumb, uint32_t keys, int x, int y);
  void TrackStep();
  void StopTimer();
};

class TmyScrollBar : public TmyPanel, public TmyScrollState {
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

  uint32_t timer_id = 1;
  TmyCallback<TmyControl*> ScrollEvent;

 protected:
  void LayoutParts() override { UpdateLayout(); }
  void PositionChanged() override { OnScroll(); }

 private:
  void OnArrowPress(TmyControl* arrow);
  void OnThumbMove(TmyControl* thumb, uint32_t keys, int x, int y);
  void OnThumbUp(TmyControl* thumb, uint32_t keys, int x, int y);
  void TrackStep();
};
