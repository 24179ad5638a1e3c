// The digit-wheel selector of the number fields: a topmost popup over the field that shows
// the value as drum wheels, one per decimal digit, turned by dragging or by the wheel, with
// carry and borrow, handing every new value within the limits to the field at once.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myBitmap.h"
#include "myComponents.h"

inline constexpr int kMaxWheels = 16;
inline constexpr int32_t kNoPoint = 0x7FFFFFFF;

class TmyFloatingSelection2 : public TmyComponent {
 public:
  TmyFloatingSelection2(TmyControl* owner, int x, int y, int width, int height);
  ~TmyFloatingSelection2() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnDoubleClick(int x, int y) override;
  void OnKeyUp(uint32_t key, uint32_t flags) override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void OnMouseWheel(WPARAM wparam, TmyControl* sender) override;
  int EraseBackground(HDC dc) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  virtual int RollDigit(int wheel, int pixels, bool snap);
  virtual void DoEnd();

  void SetValue(int64_t v);
  void Open();
  void MeasureDigits(HDC dc);
  int Digit(int wheel) const;

  int64_t minimum = 0, maximum = 0;
  TmyControl* owner;
  int64_t value = 0;
  int32_t hovered = -1;
  uint32_t watch_timer_id = 1;
  uint32_t animation_timer_id = 2;
  HFONT digit_font = nullptr;
  int32_t point_index = kNoPoint;
  int32_t point_gap = 0;
  TEXTMETRICA big_metrics = {}, small_metrics = {};
  ABC big_abc[10] = {}, small_abc[10] = {};
  ABC point_abc = {};
  int32_t right_offset = 0;
  int32_t suffix_width = 0;
  TmyString suffix;
  int32_t cell_height = 0;
  int32_t small_cell_height = 0;
  int32_t bevel_width = 0;
  int32_t row_top = 0;
  uint32_t wheel_count = kMaxWheels;
  int32_t big_digit_width = 0, small_digit_width = 0;
  TmyBitmap32* bitmap = nullptr;
  int32_t positions[kMaxWheels] = {};
  int32_t close_countdown = 15;
  int32_t last_y = 0;
  uint32_t starting = 1;
  TmyCallback<TmyControl*, TmyFloatingSelection2*, int64_t> ValueEvent;
  TmyCallback<TmyFloatingSelection2*> ClosedEvent;

 private:
  HFONT FieldFont() const;
  int ColumnLeft(int wheel) const;
  void PaintWheels();
};
