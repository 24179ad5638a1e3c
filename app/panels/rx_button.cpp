/*
 * Draws a channel button with its texts and blinks the recording and playback icons of all such
 * buttons from one timer. Each button enters a shared list when constructed and leaves it when
 * destroyed, and the timer callback walks that list. A button is one blink user for as long as it
 * has an icon; the first user starts the timer and the last one stops it. Setters store a value
 * and invalidate the areas it affects, and DrawGlyph paints from the stored state. Nothing is
 * locked, and the timer needs the message loop of the thread that set it, so the buttons belong on
 * one thread.
 */
#include "panels/rx_button.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "controls/ctb_color_scheme_manager.h"
#include "services/translation.h"

namespace {

// Counts buttons, not icons: one that is both recording and playing counts once.
int BlinkUsers = 0;
UINT_PTR BlinkTimerId = 0;
bool BlinkPhase = false;

void CALLBACK BlinkTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  for (CtbRXButton* b : GetRXButtonList())
    if (b->HasIcon()) b->InvalidateRect(b->IndicatorRect);
  BlinkPhase = !BlinkPhase;
}

void AddBlinkUser() {
  // Without a window SetTimer ignores the given id and returns a new one, which KillTimer needs
  // later. Icons are shown for 350 ms and hidden for 350 ms.
  if (BlinkUsers++ == 0) BlinkTimerId = SetTimer(nullptr, 0, 350, BlinkTimerProc);
}

// BlinkPhase keeps its last value when the timer stops, so the next icon may start in either
// phase.
void DropBlinkUser() {
  if (BlinkUsers > 0 && --BlinkUsers == 0) {
    KillTimer(nullptr, BlinkTimerId);
    BlinkTimerId = 0;
  }
}

}  // namespace

std::vector<CtbRXButton*>& GetRXButtonList() {
  static std::vector<CtbRXButton*> list;
  return list;
}
int RXButtonBlinkUsers() { return BlinkUsers; }
UINT_PTR RXButtonBlinkTimer() { return BlinkTimerId; }
bool RXButtonBlinkPhase() { return BlinkPhase; }

CtbRXButton::CtbRXButton(TmyControl* range_panel, CtbChannelPanel* channel_panel,
                         uint32_t ddc2_index)
    : Tmy_Btn2("", range_panel, 0, 0, 40, 40), ChannelPanel(channel_panel) {
  SetBackColor(0x902020);
  SetTextBackColor(0xFFAAAA);
  SetTextColor(0xFFD9D9);
  SetDisabledTextColor(0xAA5555);
  SetFrameWidth(1);
  SetFrameStyle(0);
  // The label counts from zero: index 1 gives "CH00" and index 11 gives "CH10".
  if (ddc2_index > 0) snprintf(Label, sizeof Label, "CH%02u", ddc2_index - 1);
  LoadIconMask(&PlaybackIcon, 1025);
  LoadIconMask(&RecordingIcon, 1026);
  GetRXButtonList().push_back(this);
  InitLayout();
}

CtbRXButton::~CtbRXButton() {
  auto& list = GetRXButtonList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // A single drop is right even with both counts above zero, since the button was added once.
  if (HasIcon()) DropBlinkUser();
}

SIZE CtbRXButton::MeasureText(const char* text) {
  SIZE size = {0, 0};
  HDC dc = ::GetDC(nullptr);
  const HFONT f = GetFont();
  HGDIOBJ old = f && f != kParentFont ? SelectObject(dc, f) : nullptr;
  RECT r = {0, 0, 0, 0};
  // DT_CALCRECT only measures the text into r and draws nothing.
  DrawTextA(dc, text, -1, &r, DT_SINGLELINE | DT_CALCRECT);
  if (old) SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  size.cx = r.right - r.left;
  size.cy = r.bottom - r.top;
  return size;
}

void CtbRXButton::InitLayout() {
  const SIZE label = MeasureText(Label);
  LabelRect = {2, 1, 2 + label.cx, 1 + label.cy};
  LayoutTexts();
}

// The marks hang on the bottom and right edges, so they are placed anew on each resize. The label
// is fixed at the top left and is measured only once.
void CtbRXButton::LayoutTexts() {
  const int w = GetWidth(), h = GetHeight(), f = GetFrameWidth();
  const SIZE rtp = MeasureText(TranslatedText(302, "RTP"));
  RtpRect = {2, h - rtp.cy - 1, 2 + rtp.cx, h - 1};
  const SIZE sq = MeasureText(TranslatedText(1690, "SQ"));
  SquelchRect = {w - sq.cx - 3, h - sq.cy - 1, w - 3, h - 1};
  FrequencyRect = {f, f, w - f, h - f};
  LayoutIndicators();
}

void CtbRXButton::LayoutIndicators() {
  const int w = GetWidth(), f = GetFrameWidth();
  IndicatorRect.right = w - f - 2;
  IndicatorRect.top = f + 2;
  IndicatorRect.bottom = IndicatorRect.top + 11;
  // Each icon takes 11 pixels, with 4 between two. At width 40 and frame 1 the right edge is 37
  // and the left edge 26 for one icon or 11 for both; with none the rectangle is empty.
  int left = IndicatorRect.right;
  if (PlaybackCount > 0) left -= 11;
  if (RecordingCount > 0) left -= 11;
  if (PlaybackCount > 0 && RecordingCount > 0) left -= 4;
  IndicatorRect.left = left;
}

void CtbRXButton::OnSize() {
  Tmy_Btn2::OnSize();
  LayoutTexts();
}

void CtbRXButton::JoinScheme() {
  ColorSchemeManager().Link(this, KindRXButton);
  ApplyRXButtonColors(this);
}

void CtbRXButton::SetFrequency(uint64_t hz) {
  const int64_t s = DisplayStep ? DisplayStep : 1;
  // Rounds to the nearest step: with a step of 1000, 7123500 becomes 7124000. A step of 0 is taken
  // as 1 above to avoid dividing by zero.
  const uint64_t r = uint64_t((int64_t(hz) + s / 2) / s * s);
  // Tuning within one step causes no repaint. The initial ShownFrequency is no multiple of 1000,
  // so with the default step the first call always gets past this test.
  if (r == ShownFrequency) return;
  ShownFrequency = r;
  FrequencyText = FormatFrequency(int64_t(r));
  Repaint(FrequencyRect);
}

void CtbRXButton::SetActive(bool active) {
  if (Active == active) return;
  Active = active;
  Repaint(FrequencyRect);
  Repaint(LabelRect);
  Repaint(RtpRect);
  Repaint(SquelchRect);
}

void CtbRXButton::SetRtp(bool on) {
  if (Rtp == on) return;
  Rtp = on;
  Repaint(RtpRect);
}

void CtbRXButton::SetSquelch(bool on) {
  if (Squelch == on) return;
  Squelch = on;
  Repaint(SquelchRect);
}

void CtbRXButton::BeginIcon(uint8_t* count) {
  // HasIcon has to be asked before the count goes up, or the first icon would not register the
  // button.
  if (!HasIcon()) AddBlinkUser();
  if ((*count)++ == 0) LayoutIndicators();
  // In the hidden phase there is nothing to show yet; the next tick repaints the area.
  if (BlinkPhase) Repaint(IndicatorRect);
}

void CtbRXButton::BeginRecording() { BeginIcon(&RecordingCount); }
void CtbRXButton::BeginPlayback() { BeginIcon(&PlaybackCount); }

// An End without a Begin leaves the counts and the shared timer alone: it must not stop
// the blinking of other buttons.
void CtbRXButton::EndIcon(uint8_t* count) {
  if (*count == 0) return;
  // Invalidated before the layout shrinks the rectangle, so that the area of the icon going away
  // is still covered.
  if (*count == 1) Repaint(IndicatorRect);
  if (--*count == 0) LayoutIndicators();
  // The other kind of icon may still be on, in which case the button remains a blink user.
  if (!HasIcon()) DropBlinkUser();
}

void CtbRXButton::EndRecording() { EndIcon(&RecordingCount); }
void CtbRXButton::EndPlayback() { EndIcon(&PlaybackCount); }

COLORREF CtbRXButton::FaceTextColor() {
  const bool enabled = IsEnabled();
  // An enabled but inactive button takes the same colour as a disabled one, even when checked or
  // pressed.
  if (enabled && !Active) return COLORREF(GetStyleValue(3));
  if (checked || pressed) return COLORREF(GetStyleValue(0));
  return COLORREF(GetStyleValue(enabled ? 2 : 3));
}

void CtbRXButton::DrawGlyph(HDC dc, const RECT&) {
  const HFONT f = GetFont();
  HGDIOBJ old_font = f && f != kParentFont ? SelectObject(dc, f) : nullptr;
  const COLORREF text = FaceTextColor();
  const COLORREF old_colour = ::SetTextColor(dc, text);
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  RECT r = LabelRect;
  DrawTextA(dc, Label, -1, &r, DT_SINGLELINE);
  if (Rtp) {
    r = RtpRect;
    DrawTextA(dc, TranslatedText(302, "RTP"), -1, &r, DT_SINGLELINE);
  }
  if (Squelch) {
    r = SquelchRect;
    DrawTextA(dc, TranslatedText(1690, "SQ"), -1, &r, DT_SINGLELINE);
  }
  SIZE extent = {};
  GetTextExtentPoint32A(dc, FrequencyText.c_str(), int(FrequencyText.Length()), &extent);
  // A frequency too wide for the button is left out rather than cut off. The width is measured
  // after the font is selected, so it matches what would be drawn.
  if (extent.cx < FrequencyRect.right - FrequencyRect.left) {
    r = FrequencyRect;
    DrawTextA(dc, FrequencyText.c_str(), -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
  if (BlinkPhase && HasIcon()) {
    // Recording takes the right-hand place and moves playback 15 to the left, the 11 and 4 of
    // LayoutIndicators. Playback alone sits at the right.
    int x = IndicatorRect.right - 11;
    const int y = IndicatorRect.top;
    if (RecordingCount > 0) {
      TintIconMask(&RecordingIcon, 0x0000FF);
      DrawIconMask(dc, RecordingIcon, x, y);
      x -= 15;
    }
    if (PlaybackCount > 0) {
      // Tinted at each drawing because the text colour follows the button's state.
      TintIconMask(&PlaybackIcon, text);
      DrawIconMask(dc, PlaybackIcon, x, y);
    }
  }
  SetBkMode(dc, old_mode);
  ::SetTextColor(dc, old_colour);
  if (old_font) SelectObject(dc, old_font);
}
