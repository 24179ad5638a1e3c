/*
 * Supplies what the frequency-domain displays share: conversion between pixels and Hz, the cursor,
 * mouse drags, scrolling, the outer frame and the indicator boxes. Mouse positions arrive in
 * client coordinates, lose the frame width to become plot coordinates and then move the cursor,
 * whose frequency is what tuning reports. A press decides what the drag will be (selection,
 * tuning, rubber band or pending click), and a release or a loss of capture ends it. Selection
 * drags and smooth scrolling also advance on window timers. PaintDisplay draws only the frame
 * here; the plot is left to subclasses through the virtual methods.
 */
#include "displays/spectrum_data_display.h"

#include <math.h>
#include <stdio.h>
#include <wchar.h>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "displays/band_selection.h"
#include "displays/spectrum_indicator.h"
#include "src/myApplication.h"

namespace {

DWORD display_style(HWND parent) {
  return parent ? WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN : WS_POPUP | WS_CLIPSIBLINGS;
}

// A popup must not take the activation from the main window when it is clicked, hence
// WS_EX_NOACTIVATE.
DWORD display_ex_style(HWND parent) { return parent ? 0 : WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE; }

// A class of the name that runs DefWindowProc, registered anew when another procedure has it.
void register_display_class(const char* name) {
  WNDCLASSA existing = {};
  if (GetClassInfoA(Application.module, name, &existing)) {
    if (existing.lpfnWndProc == DefWindowProcA) return;
    UnregisterClassA(name, Application.module);
  }
  WNDCLASSA wc = {};
  // A DC of its own: the frames of new data paint through it without the window server
  // computing its visible region anew each time, as it does for a DC of the shared cache.
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = Application.module;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = name;
  RegisterClassA(&wc);
}

// FrameRect takes the brush as an argument and never selects it into the DC, so it can be deleted
// straight away.
void frame_rect(HDC dc, RECT r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FrameRect(dc, &r, b);
  DeleteObject(b);
}

RECT inset(const RECT& r, int n) { return {r.left + n, r.top + n, r.right - n, r.bottom - n}; }

int text_width(HDC dc, const wchar_t* text) {
  SIZE s = {0, 0};
  GetTextExtentPoint32W(dc, text, int(wcslen(text)), &s);
  return s.cx;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------

CtbSpectrumDataDisplay::CtbSpectrumDataDisplay(HWND parent, int width, int height,
                                               const char* class_name)
    : TmyComponent("", display_style(parent), display_ex_style(parent), 0, 0, width, height, parent) {
  register_display_class(class_name);
  // The window of the display's own class takes the place of the component's first one.
  HWND first = window;
  HWND own = CreateWindowExA(display_ex_style(parent), class_name, "", display_style(parent), 0, 0,
                             width, height, parent, nullptr, Application.module, nullptr);
  // Until the thunk is installed the new window runs DefWindowProcA, so its creation messages do
  // not reach this object. The first window gets DefWindowProcA back before it is destroyed, so
  // that its closing messages do not reach the object either. Without a thunk the new window is
  // dropped and the first one stays in use.
  if (own && thunk) {
    if (first) {
      SetWindowLongA(first, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(DefWindowProcA)));
      DestroyWindow(first);
    }
    window = own;
    previous_proc = DefWindowProcA;
    SetWindowLongA(own, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(thunk)));
    UpdateBoundsFromWindow();
  } else if (own) {
    DestroyWindow(own);
  }
  SetFrameWidth(5);
  if (GetFrameStyle() != 6) SetFrameStyle(6);
  popup = parent == nullptr;
  cursor_shape = LoadCursorA(nullptr, IDC_ARROW);
}

// The display deletes whatever is still in its two lists, which is why an owner has to take a
// selection out with RemoveSelection before deleting it itself.
CtbSpectrumDataDisplay::~CtbSpectrumDataDisplay() {
  UnlinkScheme();
  if (window) {
    KillTimer(window, kTimerSelectionDrag);
    KillTimer(window, kTimerSmoothScroll);
  }
  for (CtbBandSelection* s : selections) delete s;
  selections.clear();
  hit_selection = nullptr;
  for (CtbSpectrumIndicator* i : indicators) delete i;
  indicators.clear();
}

// ---- geometry --------------------------------------------------------------------------

double CtbSpectrumDataDisplay::DataPixelOf(uint64_t frequency) const {
  // The difference is signed: frequencies below the centre are negative offsets.
  return DataPixelOfOffset(double(int64_t(frequency - center_frequency)));
}

// An offset of -span/2 gives data pixel 0 and +span/2 the right end of the data. With a span of
// 100000 and centre 100 MHz, 99.95 MHz has the offset -50000 and lands on pixel 0.
double CtbSpectrumDataDisplay::DataPixelOfOffset(double offset) const {
  return (offset + double(span) / 2.0) * pixels_per_hz;
}

int CtbSpectrumDataDisplay::ClientXOfDataPixel(double d) const {
  return int(d - scroll_offset + plot.left + 0.5);
}

// The half pixel added to d aims at the middle of the column, not its left edge. Frequencies are
// unsigned, so a result at or below zero becomes 0 before the cast.
uint64_t CtbSpectrumDataDisplay::FrequencyOfDataPixel(double d) const {
  const double f = LowEdge() + (d + 0.5) * hz_per_pixel + 1e-10;
  return f <= 0 ? 0 : uint64_t(f);
}

uint64_t CtbSpectrumDataDisplay::FrequencyAtX(int x) const {
  return FrequencyOfDataPixel(double(x - plot.left) + scroll_offset);
}

// ---- snapping and the cursor -----------------------------------------------------------

int64_t CtbSpectrumDataDisplay::SnapFrequency(bool relative, int64_t f, bool keep) {
  // Shift is tested first and wins when both keys are held. With neither key the frequency comes
  // back unchanged, and keep has no effect. With Shift, 1499 becomes 1000, 1500 becomes 2000 and
  // -1500 becomes -2000.
  int64_t step;
  if (GetKeyState(VK_SHIFT) & 0x8000)
    step = 1000;
  else if (GetKeyState(VK_CONTROL) & 0x8000)
    step = 100;
  else
    return f;
  // Nearest multiple, halves away from zero.
  f = f >= 0 ? (f + step / 2) / step * step : (f - step / 2) / step * step;
  // Rounding can carry a frequency just past the edge of the span, and one step back brings it
  // inside. With centre 100000300 and span 100000 the low edge is 99950300; 99950400 rounds to
  // 99950000, which is below it, and so becomes 99951000.
  if (keep) {
    const int64_t half = int64_t(span / 2);
    const int64_t low = relative ? -half : int64_t(center_frequency) - half;
    const int64_t high = relative ? half : int64_t(center_frequency) + half;
    if (f < low) f += step;
    if (f > high) f -= step;
  }
  return f;
}

// Recomputes the cursor's pixel after the view has changed. When the cursor follows the mouse and
// has fallen out of the visible part, it is moved to the nearer edge column; otherwise its
// frequency is kept, even if it is out of view.
void CtbSpectrumDataDisplay::ClampCursorToView(bool repaint, bool snap) {
  cursor_position = DataPixelOf(cursor_frequency);
  if (cursor_tracking) {
    // The value -1 stands for a cursor that is already inside the view.
    double edge = -1;
    if (cursor_position < scroll_offset)
      edge = scroll_offset;
    else if (cursor_position >= scroll_offset + plot_width)
      edge = scroll_offset + plot_width - 1;
    if (edge >= 0) {
      int64_t f = int64_t(FrequencyOfDataPixel(edge));
      if (snap) f = SnapFrequency(false, f, true);
      cursor_frequency = uint64_t(f < 0 ? 0 : f);
      // The position is taken from the final whole-Hz, perhaps snapped, frequency and not from the
      // edge, so that line and readout agree.
      cursor_position = DataPixelOf(cursor_frequency);
    }
  }
  UpdateCursorReadout(repaint);
}

void CtbSpectrumDataDisplay::ResnapCursor() {
  const int64_t f = SnapFrequency(false, int64_t(cursor_frequency), true);
  cursor_frequency = uint64_t(f < 0 ? 0 : f);
  cursor_position = DataPixelOf(cursor_frequency);
}

// Expects plot coordinates. A point outside the plot leaves the cursor where it was, so a later
// press in the margin still tunes to the last frequency pointed at.
void CtbSpectrumDataDisplay::TrackCursor(int x, int y) {
  if (!cursor_tracking || x < plot.left || x >= plot.right || y < plot.top || y >= plot.bottom) return;
  const double d = double(x - plot.left) + scroll_offset;
  if (d == cursor_position) return;
  const int64_t f = SnapFrequency(false, int64_t(FrequencyOfDataPixel(d)), true);
  cursor_frequency = uint64_t(f < 0 ? 0 : f);
  cursor_position = DataPixelOf(cursor_frequency);
  UpdateCursorReadout(true);
}

void CtbSpectrumDataDisplay::SetReadoutReference(uint64_t hz) {
  if (hz == readout_reference) return;
  readout_reference = hz;
  if (relative_readout && IsEnabled()) UpdateCursorReadout(true);
}

// Both values go out by pointer, so a handler may change them; the callers here pass locals and do
// not read them back.
void CtbSpectrumDataDisplay::NotifyTune(int64_t* offset, uint64_t* frequency) {
  TuneEvent(this, offset, frequency);
}

// Each buffer must hold 160 characters. For 100.1 MHz at -73 dBm the parts are "100.100000 MHz ["
// and "-73 dBm]", with "-180 dBm]" as reserve, a wide level used only for measuring. Without a
// valid level the last two are empty and the frequency part holds the whole text.
void CtbSpectrumDataDisplay::FormatCursorReadout(wchar_t* frequency_part, wchar_t* level_part,
                                                 wchar_t* reserve) const {
  const double f = double(cursor_frequency) * (readout_unit == 1 ? 1e-6 : 1e-3);
  // The unsigned difference wraps when the cursor is below the reference; the signed cast turns it
  // into the negative distance.
  const double r = double(int64_t(cursor_frequency - readout_reference)) * 1e-6;
  const wchar_t* freq_format = readout_unit == 1 ? L"%.6f MHz" : L"%.3f kHz";
  const wchar_t* db = level_unit == 0 ? L"dBm" : L"dB";
  level_part[0] = reserve[0] = 0;
  if (level_readout_valid) {
    swprintf(frequency_part, 160, readout_unit == 1 ? L"%.6f MHz [" : L"%.3f kHz [", f);
    if (relative_readout) {
      wchar_t tail[80];
      swprintf(tail, 80, L" , %+.6f MHz]", r);
      swprintf(level_part, 160, L"%.0f %ls%ls", double(cursor_level), db, tail);
      swprintf(reserve, 160, L"-180 %ls%ls", db, tail);
    } else {
      swprintf(level_part, 160, L"%.0f %ls]", double(cursor_level), db);
      swprintf(reserve, 160, L"-180 %ls]", db);
    }
  } else if (relative_readout) {
    swprintf(frequency_part, 160, readout_unit == 1 ? L"%.6f MHz [%+.6f MHz]" : L"%.3f kHz [%+.6f MHz]", f, r);
  } else {
    swprintf(frequency_part, 160, freq_format, f);
  }
}

std::wstring CtbSpectrumDataDisplay::CursorReadoutText() const {
  wchar_t frequency_part[160], level_part[160], reserve[160];
  FormatCursorReadout(frequency_part, level_part, reserve);
  return std::wstring(frequency_part) + level_part;
}

void CtbSpectrumDataDisplay::DrawCursorReadout(HDC dc) {
  // Hiding the cursor line hides the readout as well. With the line scrolled out of the plot, the
  // text is still drawn only if readout_outside_plot is set.
  if (!cursor_line_shown) return;
  const int x = int(cursor_position - scroll_offset + plot.left + 0.5);
  if (x >= plot.left && x < plot.right) {
    SetDCPenColor(dc, cursor_colour);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DC_PEN));
    MoveToEx(dc, x, plot.top, nullptr);
    LineTo(dc, x, plot.bottom);
    SelectObject(dc, old);
  } else if (!readout_outside_plot) {
    return;
  }
  HGDIOBJ old_font = SelectObject(dc, GetFont());
  ::SetTextColor(dc, cursor_colour);
  SetBkMode(dc, TRANSPARENT);
  wchar_t frequency_part[160], level_part[160] = L"", reserve[160] = L"";
  FormatCursorReadout(frequency_part, level_part, reserve);
  const int fw = text_width(dc, frequency_part);
  // Room is kept for the reserve text and not for the actual level, so that the readout does not
  // shift sideways as the level gains or loses digits.
  const int reserved = reserve[0] ? text_width(dc, reserve) : 0;
  const int total = fw + reserved;
  int left = x - total / 2;
  if (left < plot.left) left = plot.left;
  // The right limit is applied last, so text wider than the plot ends at its right edge and runs
  // over the left one.
  if (left > plot.right - total) left = plot.right - total;
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  const int top = (plot.top - int(tm.tmHeight)) / 2;
  TextOutW(dc, left, top, frequency_part, int(wcslen(frequency_part)));
  if (level_part[0]) {
    const int lw = text_width(dc, level_part);
    // The level is set flush right in the reserved room. With a frequency part of 100 pixels, a
    // reserve of 60 and a level of 40, it starts at left + 120.
    TextOutW(dc, left + total - lw, top, level_part, int(wcslen(level_part)));
  }
  SelectObject(dc, old_font);
}

// ---- selections overlay ----------------------------------------------------------------

void CtbSpectrumDataDisplay::SetSelectionsVisible(bool visible) {
  if (visible == selections_active) return;
  selections_active = visible;
  if (visible) {
    UpdateSelectionPositions();
  } else {
    // A hover or drag may be in progress when the selections are hidden; the cursor shape, the hit
    // and the drag timer are put back, so that nothing goes on with an unseen selection.
    if (hit_part) {
      hit_part = 0;
      SetCursor(cursor_shape);
    }
    hit_selection = nullptr;
    hit_part = 0;
    if (window) KillTimer(window, kTimerSelectionDrag);
  }
  InvalidatePlot();
}

void CtbSpectrumDataDisplay::UpdateSelectionPositions() {
  for (CtbBandSelection* s : selections) s->UpdatePosition();
}

// Takes the selection out of the list without deleting it; ownership stays with the caller.
// Returns false when the display does not hold it.
bool CtbSpectrumDataDisplay::RemoveSelection(CtbBandSelection* selection) {
  for (size_t i = 0; i < selections.size(); ++i) {
    if (selections[i] != selection) continue;
    selections.erase(selections.begin() + ptrdiff_t(i));
    // SetHitCursor reads through hit_selection, so the pointer must not outlive the selection.
    // Clearing button_down lets the next mouse move test for a hit anew.
    if (hit_selection == selection) {
      hit_selection = nullptr;
      hit_part = 0;
      button_down = false;
      if (window) KillTimer(window, kTimerSelectionDrag);
    }
    InvalidatePlot();
    return true;
  }
  return false;
}

// ---- mouse -----------------------------------------------------------------------------

void CtbSpectrumDataDisplay::SetHitCursor() {
  HCURSOR c = cursor_shape;
  if (hit_selection) {
    if (hit_part == kHitCentre) c = hit_selection->centre_cursor;
    else if (hit_part == kHitBody) c = hit_selection->body_cursor;
    else if (hit_part == kHitLowerEdge || hit_part == kHitUpperEdge) c = hit_selection->edge_cursor;
  }
  if (GetCursor() != c) SetCursor(c);
  // This sets the pointer on the screen at once, and only when it differs from the one wanted.
  if (c && ::GetCursor() != c) ::SetCursor(c);
}

// The cursor is moved before anything is reported, because tuning sends cursor_frequency. It
// follows the mouse even when the display is not interactive.
void CtbSpectrumDataDisplay::OnMouseMove(uint32_t keys, int x, int y) {
  TmyComponent::OnMouseMove(keys, x, y);
  if (interaction_suppressed) return;
  x -= FrameWidth(), y -= FrameWidth();
  TrackCursor(x, y);
  if (!interactive) return;
  int64_t offset;
  uint64_t f;
  if (selections_active) {
    if (!button_down) {
      // Hover tests run only with no button down, so a drag keeps its selection even when the
      // mouse gets ahead of it.
      hit_selection = HitTestSelection(&hit_part, x, y, false, 0);
    } else if (x != last_drag_x) {
      last_drag_x = x;
      HandleSelectionDrag(x);
    }
    // With selections active, only a left press that began as tuning goes on tuning; with them
    // hidden, either held button tunes.
    if (!hit_selection && (keys & MK_LBUTTON) && tuning_drag) {
      offset = int64_t(cursor_frequency - center_frequency), f = cursor_frequency;
      NotifyTune(&offset, &f);
    }
    SetHitCursor();
  } else if (keys & (MK_LBUTTON | MK_RBUTTON)) {
    offset = int64_t(cursor_frequency - center_frequency), f = cursor_frequency;
    NotifyTune(&offset, &f);
  }
}

// Returns true when a selection drag has started. The press position is recorded even when it
// returns false, since FinishRubberBand uses press_x as the fixed end of the band. The callers
// pass 1 for the left button and 0 for the right.
bool CtbSpectrumDataDisplay::PressSelection(int x, int y, int button) {
  button_down = true;
  press_x = last_drag_x = x;
  if (!hit_selection) return false;
  // The selection the last move hovered, tested again for what this button may take.
  hit_selection = selections_active ? HitTestSelection(&hit_part, x, y, true, button) : nullptr;
  if (!hit_selection) {
    hit_part = 0;
    return false;
  }
  drag_start_frequency = hit_selection->frequency;
  drag_start_width = hit_selection->width;
  // The timer keeps the drag going while the mouse is held still and sends no moves, about every
  // 30 ms.
  SetTimer(kTimerSelectionDrag, 30);
  return true;
}

void CtbSpectrumDataDisplay::OnLButtonDown(uint32_t keys, int x, int y) {
  TmyComponent::OnLButtonDown(keys, x, y);
  if (interaction_suppressed || !interactive) return;
  x -= FrameWidth(), y -= FrameWidth();
  if (!(keys & MK_LBUTTON)) return;
  // Presses up to 2 pixels outside the plot still count, which makes its edges easier to hit.
  if (x < plot.left - 2 || x >= plot.right + 2 || y < plot.top - 2 || y >= plot.bottom + 2) return;
  if (PressSelection(x, y, 1)) return;
  // The click tunes to the cursor's frequency as the last move left it, snapping included, and not
  // to a frequency worked out again from x.
  tuning_drag = true;
  int64_t offset = int64_t(cursor_frequency - center_frequency);
  uint64_t f = cursor_frequency;
  NotifyTune(&offset, &f);
}

void CtbSpectrumDataDisplay::OnLButtonUp(uint32_t keys, int x, int y) {
  TmyComponent::OnLButtonUp(keys, x, y);
  if (interaction_suppressed || !interactive) return;
  x -= FrameWidth(), y -= FrameWidth();
  button_down = false;
  if (window) KillTimer(window, kTimerSelectionDrag);
  tuning_drag = false;
  if (selections_active) {
    // The drag is over, so the hover state is worked out afresh for the place of release.
    hit_selection = HitTestSelection(&hit_part, x, y, false, 0);
    SetHitCursor();
  }
}

void CtbSpectrumDataDisplay::OnRButtonDown(uint32_t keys, int x, int y) {
  TmyComponent::OnRButtonDown(keys, x, y);
  if (interaction_suppressed || !interactive) return;
  x -= FrameWidth(), y -= FrameWidth();
  if (!(keys & MK_RBUTTON)) return;
  // The order decides what the press means: a selection drag first, then a rubber band when the
  // press is below the plot, and otherwise a click that opens the menu on release.
  if (PressSelection(x, y, 0)) return;
  if (y >= plot.bottom) {
    rubber_band = true;
    rubber_band_x = x;
    // With the capture, moves and the release still arrive when the mouse leaves the window.
    SetCapture(window);
    Invalidate();
    return;
  }
  click_pending = true;
}

void CtbSpectrumDataDisplay::OnRButtonUp(uint32_t keys, int x, int y) {
  TmyComponent::OnRButtonUp(keys, x, y);
  if (interaction_suppressed || !interactive) return;
  x -= FrameWidth(), y -= FrameWidth();
  button_down = false;
  if (window) KillTimer(window, kTimerSelectionDrag);
  tuning_drag = false;
  if (selections_active) {
    hit_selection = HitTestSelection(&hit_part, x, y, false, 0);
    // A selection's body counts as a miss here, so a pending click released over it still opens
    // the menu, while its centre or an edge cancels the click.
    if (hit_part == kHitBody) hit_selection = nullptr, hit_part = 0;
  }
  if (hit_selection) {
    click_pending = false;
    return;
  }
  if (click_pending) {
    click_pending = false;
    ShowContextMenu(x, y);
  }
}

// When the capture is merely released, click_pending survives, because the OnRButtonUp that opens
// the menu may still have to read it. When another window takes the capture, the click is dropped.
void CtbSpectrumDataDisplay::EndDrags(bool other_window_took_capture) {
  button_down = false;
  tuning_drag = false;
  rubber_band = false;
  if (other_window_took_capture) click_pending = false;
  if (window) KillTimer(window, kTimerSelectionDrag);
}

void CtbSpectrumDataDisplay::FinishRubberBand() {
  const int a = press_x > rubber_band_x ? press_x : rubber_band_x;
  const int b = press_x > rubber_band_x ? rubber_band_x : press_x;
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; WndProc would otherwise
  // treat the band as broken off.
  rubber_band = false;
  ReleaseCapture();
  if (a >= plot.left && b < plot.right) {
    // Both ends are in Hz above the low edge of the span, cut to the plot. With no scrolling, 100
    // Hz per pixel and a band from 200 to 400 pixels right of plot.left, low is 20000 and high
    // 40000, and a span of 100000 gives a zoom of 5.
    double low = (double((b > plot.left ? b : plot.left) - plot.left) + scroll_offset) * hz_per_pixel;
    double high = (double((a < plot.right - 1 ? a : plot.right - 1) - plot.left) + scroll_offset) * hz_per_pixel;
    // A band without width would divide by zero below; 1 Hz avoids that and leaves the size to the
    // zoom limit.
    if (high <= low) high = low + 1;
    double z = double(span) / (high - low);
    if (z > 200) {
      z = 200;
      // At the limit of 200 the view is span x 0.005 wide and is centred on the band. For a span
      // of 100000 and a band around 30000 that is 500 Hz, starting at 29750.
      low = (low + high) / 2 - double(span) * 0.005 / 2;
      if (low < 0) low = 0;
    }
    SetZoomView(low, z);
  }
  MarkDirty();
  Invalidate();
}

// ---- timers and the window procedure ---------------------------------------------------

void CtbSpectrumDataDisplay::StepSmoothScroll() {
  // A step may overshoot, so reaching or passing the target sets the offset to it exactly and
  // stops the timer. A step of 0 counts as arrived and jumps straight there.
  scroll_offset += scroll_step;
  const double target = double(scroll_target);
  const bool done = scroll_step == 0 || (scroll_step < 0 && scroll_offset <= target) ||
                    (scroll_step > 0 && scroll_offset >= target);
  if (done) {
    scroll_offset = target;
    if (window) KillTimer(window, kTimerSmoothScroll);
  }
  ScrollChanged();
}

void CtbSpectrumDataDisplay::ScrollToSelection(CtbBandSelection* selection) {
  if (!selection || selection->display != this) return;
  const double offset = selection->Offset();
  // Puts the selection's offset in the middle of the plot.
  int64_t target = int64_t((double(span) / 2 + offset) * pixels_per_hz - double(plot_width / 2));
  const int64_t limit = total_width - plot_width;
  if (target > limit) target = limit;
  // Tested after the upper limit, because data narrower than the plot make that limit negative and
  // the scroll must then be 0.
  if (target < 0) target = 0;
  if (double(target) == scroll_offset) return;
  scroll_target = target;
  // A fifth of the way per tick. From 100 to 203 the step is 20: five ticks reach 200 and the
  // sixth lands on 203. Distances under 5 pixels give a step of 0.
  scroll_step = int32_t(int64_t(double(target) - scroll_offset) / 5);
  SetTimer(kTimerSmoothScroll, 20);
}

void CtbSpectrumDataDisplay::ScrollChanged() { UpdateMarkerPixels(); }

void CtbSpectrumDataDisplay::OnTimer(uint32_t timer_id) {
  if (timer_id == kTimerSelectionDrag) {
    // A tick can come after the drag has ended; the timer then stops itself.
    if (!button_down) {
      KillTimer(window, kTimerSelectionDrag);
      return;
    }
    // A timer message carries no mouse position, so it is read from the system and brought to the
    // plot coordinates that OnMouseMove uses.
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(window, &p);
    HandleSelectionDrag(p.x - FrameWidth());
    return;
  }
  if (timer_id == kTimerSmoothScroll) {
    StepSmoothScroll();
    return;
  }
  TmyComponent::OnTimer(timer_id);
}

void CtbSpectrumDataDisplay::OnSize() {
  // Only marked here; the boxes are laid out at the next paint, when the plot has its new size.
  indicator_layout_dirty = true;
  TmyComponent::OnSize();
}

void CtbSpectrumDataDisplay::SetVisible(bool visible) {
  TmyComponent::SetVisible(visible);
  for (CtbSpectrumIndicator* i : indicators) {
    if (visible) {
      // Blinking boxes start again in their lit phase with a fresh fill. Hiding drops the bitmaps,
      // and DrawIndicators makes them again when it needs them.
      if (i->visible && i->blink_interval) {
        i->blink_phase = true;
        i->refill = true;
        i->timer.Start(i->blink_interval);
      }
    } else {
      i->DeleteFace();
    }
  }
}

LRESULT CtbSpectrumDataDisplay::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ENABLE:
      // The default handling of WM_CANCELMODE releases the capture, and the WM_CAPTURECHANGED that
      // follows ends any drag the disabled window was holding.
      if (!wparam && window) SendMessageA(window, WM_CANCELMODE, 0, 0);
      break;
    case WM_PAINT: {
      if (!window) return 0;
      if (!GetUpdateRect(window, nullptr, FALSE)) return 0;
      // Done before BeginPaint, which validates the update region, so that what the layout
      // invalidates can still be covered by this paint.
      if (indicator_layout_dirty) LayoutIndicators();
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      PaintDisplay(dc, &ps.rcPaint);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Keeps the class's black brush from being painted first, which would flicker under each
      // repaint.
      return 0;
    case WM_MOUSEMOVE:
      if (rubber_band) {
        // While the mouse is captured, x can be negative, and the 16-bit cast keeps the sign:
        // 0xFFF6 is -10. The move stops here, so cursor, hover and tuning rest during a rubber
        // band.
        rubber_band_x = int16_t(LOWORD(lparam)) - FrameWidth();
        MarkDirty();
        Invalidate();
        return 0;
      }
      break;
    case WM_RBUTTONUP:
      if (rubber_band) {
        // The release does not reach OnRButtonUp, so no menu opens after a rubber band.
        FinishRubberBand();
        return 0;
      }
      break;
    case WM_CAPTURECHANGED: {
      // The window gaining the capture, null when it was simply released.
      const HWND taker = reinterpret_cast<HWND>(lparam);
      if (taker != window) {
        const bool other = taker != nullptr;
        if (rubber_band) MarkDirty(), Invalidate();
        EndDrags(other);
      }
      break;
    }
    default:
      break;
  }
  return TmyComponent::WndProc(message, wparam, lparam);
}

// ---- the outer frame -------------------------------------------------------------------

void CtbSpectrumDataDisplay::DrawOuterFrame(HDC dc) {
  RECT r;
  ::GetClientRect(window, &r);
  CtbColorSchemeManager& m = ColorSchemeManager();
  if (popup) {
    const COLORREF a = GetTextBackColor();
    // The rings lie 0 to 4 pixels in, filling the frame width of 5. Ring 1 is the visible line,
    // and its four corner pixels are painted over below to round it off.
    for (int n : {4, 3, 2, 0}) frame_rect(dc, inset(r, n), a);
    const COLORREF line = m.Colour(int(kWordWindow) + int(kWinTextColor));
    frame_rect(dc, inset(r, 1), line);
    const RECT in = inset(r, 1);
    for (POINT p : {POINT{in.left, in.top}, POINT{in.right - 1, in.top}, POINT{in.left, in.bottom - 1},
                    POINT{in.right - 1, in.bottom - 1}})
      SetPixelV(dc, p.x, p.y, a);
    return;
  }
  const COLORREF f = m.Colour(int(kWordWindow) + int(kWinFrameColor));
  const COLORREF b = parent ? parent->GetBackColor() : GetBackColor();
  frame_rect(dc, inset(r, 4), f);
  const int weights[4] = {144, 96, 64, 32};
  // The weights fall from 144 on ring 3 to 32 on the outermost, so the frame colour fades into the
  // surroundings.
  for (int n = 3; n >= 0; --n) frame_rect(dc, inset(r, n), BlendColor(f, b, uint32_t(weights[3 - n])));
}

void CtbSpectrumDataDisplay::PaintDisplay(HDC dc, const RECT* update) {
  if (!frame_drawn) return;
  // PaintInsideNow comes here without a WM_PAINT, so the layout is checked again.
  if (indicator_layout_dirty) LayoutIndicators();
  // New data repaint only the inside: the frame is drawn when the paint reaches it.
  const int fw = FrameWidth();
  // With a frame of 5 and a client area of 400 by 200, an update of 5, 5, 395, 195 or less skips
  // the frame. A null update draws it.
  if (update && update->left >= fw && update->top >= fw && update->right <= client_width - fw &&
      update->bottom <= client_height - fw)
    return;
  DrawOuterFrame(dc);
}

void CtbSpectrumDataDisplay::InvalidateInside() {
  if (!window) return;
  const int fw = FrameWidth();
  RECT inside = {fw, fw, client_width - fw, client_height - fw};
  ::InvalidateRect(window, &inside, FALSE);
}

// Works in screen coordinates: the window's rectangle is cut by the client area of each ancestor
// in turn, and nothing left means not on the screen. Other windows lying on top are not
// considered, so a covered display still counts as on the screen.
bool CtbSpectrumDataDisplay::OnScreen() const {
  if (!window || !IsWindowVisible(window)) return false;
  RECT seen;
  if (!::GetWindowRect(window, &seen)) return false;
  for (HWND up = GetAncestor(window, GA_PARENT), desktop = GetDesktopWindow(); up && up != desktop;
       up = GetAncestor(up, GA_PARENT)) {
    if (IsIconic(up)) return false;
    RECT client;
    if (!::GetClientRect(up, &client)) return false;
    MapWindowPoints(up, nullptr, reinterpret_cast<POINT*>(&client), 2);
    if (!IntersectRect(&seen, &seen, &client)) return false;
  }
  return true;
}

void CtbSpectrumDataDisplay::PaintInsideNow() {
  if (!window) return;
  HDC dc = ::GetDC(window);
  if (!dc) {
    // Without a DC the frame of data is not lost; it is left to an ordinary WM_PAINT.
    InvalidateInside();
    return;
  }
  const int fw = FrameWidth();
  const RECT inside = {fw, fw, client_width - fw, client_height - fw};
  PaintDisplay(dc, &inside);
  ::ReleaseDC(window, dc);
}

// ---- indicators ------------------------------------------------------------------------

void CtbSpectrumDataDisplay::LayoutIndicators() {
  indicator_layout_dirty = false;
  // Full-width rows are placed first and move these two limits inwards, so the corner boxes stack
  // in the room between them. With plot.top 0, a top row 20 high and a gap of 2, the first upper
  // corner box starts at 22. Hidden indicators take no room.
  int upper = plot.top, lower = plot.bottom;
  auto place_row = [&](CtbSpectrumIndicator* i, int width) {
    // The face bitmap has the old width, so it must be made again.
    if (i->width != width) {
      i->width = width;
      i->DeleteFace();
    }
  };
  for (CtbSpectrumIndicator* i : indicators) {
    if (!i->visible) continue;
    if (i->position_mode == kIndicatorTopRow) {
      i->left = plot.left, i->top = upper;
      place_row(i, plot_width);
      upper += i->height + indicator_gap;
    } else if (i->position_mode == kIndicatorBottomRow) {
      i->left = plot.left, i->top = lower - i->height;
      place_row(i, plot_width);
      lower -= i->height + indicator_gap;
    }
  }
  int upper_left = upper, upper_right = upper, lower_left = lower, lower_right = lower;
  for (CtbSpectrumIndicator* i : indicators) {
    if (!i->visible) continue;
    switch (i->position_mode) {
      case kIndicatorTopLeft:
        i->left = plot.left, i->top = upper_left;
        upper_left += i->height + indicator_gap;
        break;
      case kIndicatorTopRight:
        i->left = plot.right - i->width, i->top = upper_right;
        upper_right += i->height + indicator_gap;
        break;
      case kIndicatorBottomLeft:
        i->left = plot.left, i->top = lower_left - i->height;
        lower_left -= i->height + indicator_gap;
        break;
      case kIndicatorBottomRight:
        i->left = plot.right - i->width, i->top = lower_right - i->height;
        lower_right -= i->height + indicator_gap;
        break;
      default:
        break;
    }
  }
  InvalidateData();
}

void CtbSpectrumDataDisplay::DrawIndicators(HDC dc) {
  if (indicators.empty()) return;
  HDC memory = CreateCompatibleDC(dc);
  for (CtbSpectrumIndicator* i : indicators) {
    if (!i->visible) continue;
    const COLORREF background = i->follow_display_colours ? indicator_background : i->background;
    const COLORREF text = i->follow_display_colours ? indicator_text : i->text;
    const COLORREF frame = i->follow_display_colours ? indicator_frame : i->frame;
    const uint8_t alpha = i->follow_display_colours ? indicator_alpha : i->alpha;
    // The face holds only the background fill; frame and text are drawn straight onto the target
    // and are therefore not blended by alpha.
    if (!i->face) {
      HDC screen = ::GetDC(nullptr);
      // Made from the screen's DC, because a new memory DC holds a monochrome bitmap and would
      // give a monochrome face.
      i->face = CreateCompatibleBitmap(screen, i->width, i->height);
      ::ReleaseDC(nullptr, screen);
      i->refill = true;
      if (!i->face) continue;
    }
    HGDIOBJ old = SelectObject(memory, i->face);
    if (i->refill) {
      RECT r = {0, 0, i->width, i->height};
      HBRUSH b = CreateSolidBrush(background);
      FillRect(memory, &r, b);
      DeleteObject(b);
      i->refill = false;
    }
    // In its dark phase a blinking box draws nothing, not even its frame.
    if (i->blink_interval == 0 || i->blink_phase) {
      if (alpha == 255) {
        // One pixel on each side is left for the frame drawn around the box.
        BitBlt(dc, i->left + 1, i->top + 1, i->width - 2, i->height - 2, memory, 0, 0, SRCCOPY);
      } else {
        BLENDFUNCTION bf = {AC_SRC_OVER, 0, alpha, 0};
        AlphaBlend(dc, i->left + 1, i->top + 1, i->width - 2, i->height - 2, memory, 0, 0, i->width - 2,
                   i->height - 2, bf);
      }
      RECT box = {i->left, i->top, i->left + i->width, i->top + i->height};
      frame_rect(dc, box, frame);
      if (IndicatorTextEvent.IsSet()) {
        ::SetTextColor(dc, text);
        SetBkMode(dc, TRANSPARENT);
        IndicatorTextEvent(this, i, dc, &box);
      }
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the face is taken out before
    // DeleteFace may want it.
    SelectObject(memory, old);
  }
  DeleteDC(memory);
}

// Indicators with colours of their own are skipped. A refill is needed only when the background
// colour changed, as alpha, text and frame colours are read at each drawing. However many boxes
// are affected, one repaint is asked for, and none if all of them are hidden or dark.
void CtbSpectrumDataDisplay::RefreshIndicators(bool refill) {
  bool repaint = false;
  for (CtbSpectrumIndicator* i : indicators) {
    if (!i->follow_display_colours) continue;
    if (refill) i->refill = true;
    if (i->visible && (i->blink_interval == 0 || i->blink_phase)) repaint = true;
  }
  if (repaint) InvalidateData();
}
