/*
 * Turns mouse and timer input into press, check and click events, and paints the buttons to match.
 * A mouse press sets the pressed state and starts a timer that repeats the press event; the
 * release ends the repeat and goes through FinishRelease, which settles the group and raises the
 * click. Radio behaviour has no group object: buttons find each other among their parent's
 * children by group number. Painting runs from frame and face to picture, glyph and caption. The
 * second class runs hover fade and repeat from one timer of its own and can paint through a back
 * buffer.
 */
#include "myButton.h"

#include <algorithm>

#include "myComponents.h"
#include "myModal.h"
#include "myPaint.h"

// ---- Tmy_Btn -------------------------------------------------------------------------

Tmy_Btn::Tmy_Btn(const char* text, TmyControl* parent_control, int x, int y, int width, int height)
    : TmyControl(parent_control, x, y, width, height), caption(text) {
  RegisterType(this, 38, "Btn");
  Invalidate();
}

// The button owns face_source and face_picture; linked_control is not deleted here.
Tmy_Btn::~Tmy_Btn() {
  KillRepeatTimer();
  if (face_source) DeleteObject(face_source);
  delete face_picture;
}

void Tmy_Btn::KillRepeatTimer() {
  if (repeat_timer) KillTimer(nullptr, repeat_timer);
  repeat_timer = 0;
}

void Tmy_Btn::RefreshFace() { Invalidate(); }
void Tmy_Btn::OnPress() { PressEvent(this); }

void Tmy_Btn::OnCheckedChanged() {
  if (linked_control) linked_control->SetEnabled(checked != FALSE);
  CheckedChangedEvent(this);
}

// Ends the modal loop of the nearest ancestor that has a window, then raises the click, so the
// handler runs after EndModal. The search stops at that ancestor even when it isn't a
// TmyComponent.
void Tmy_Btn::OnClick() {
  if (modal_result) {
    for (TmyControl* c = parent; c; c = c->parent) {
      if (!c->window) continue;
      if (auto* component = dynamic_cast<TmyComponent*>(c)) component->EndModal(modal_result);
      break;
    }
  }
  ClickEvent(this);
}

// With checking false, tells whether this button may be unchecked: yes if allow_none_checked is
// set or another button of the group is checked. With checking true, unchecks the others; each is
// first asked through UpdateGroup(false), which says yes because it finds this button checked. So
// checked must be set before the call, or the old button may refuse and stay on.
int Tmy_Btn::UpdateGroup(bool checking) {
  if (!checking && allow_none_checked) return 1;
  int result = checking ? 1 : 0;
  if (!parent) return result;
  for (TmyControl* c = parent->first_child; c; c = c->next_sibling) {
    auto* other = dynamic_cast<Tmy_Btn*>(c);
    if (!other || other == this || other->group != group || !other->checked) continue;
    if (!checking) {
      result = 1;  // another button of the group stays checked
    } else if (other->group == 0 || other->UpdateGroup(false)) {
      other->checked = FALSE;
      other->OnCheckedChanged();
      other->RefreshFace();
      other->Invalidate();
    }
  }
  return result;
}

// An unchanged value raises no events, and unchecking the last checked button of a group is
// refused unless allow_none_checked is set. The others' change events come before this button's
// own here, while FinishRelease raises its own first.
void Tmy_Btn::SetChecked(uint32_t value, bool fire_click) {
  if (value == uint32_t(checked)) return;
  if (group && !value && !UpdateGroup(false)) return;
  checked = BOOL(value);
  if (value && group) UpdateGroup(true);
  OnCheckedChanged();
  if (fire_click) OnClick();
  RefreshFace();
  Invalidate();
}

// The flag is stored before the siblings are visited, and those that already have it are skipped;
// this ends the recursion, as each call settles one more button.
void Tmy_Btn::SetAllowNoneChecked(bool flag) {
  allow_none_checked = flag;
  if (!parent) return;
  for (TmyControl* c = parent->first_child; c; c = c->next_sibling) {
    auto* other = dynamic_cast<Tmy_Btn*>(c);
    if (other && other != this && other->group == group && (other->allow_none_checked != 0) != flag)
      other->SetAllowNoneChecked(flag);
  }
}

// The press event comes at once, then after a wait of 500, then at every 50; OnTimer makes the
// switch on the first tick.
void Tmy_Btn::OnLButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  if (pressable) pressed = TRUE;
  RefreshFace();
  first_repeat_pending = TRUE;
  KillRepeatTimer();
  repeat_timer = StartTimer(500);
  OnPress();
}

void Tmy_Btn::OnTimer(uint32_t timer_id) {
  TimerEvent(this, timer_id);
  if (first_repeat_pending) {
    KillRepeatTimer();
    first_repeat_pending = FALSE;
    repeat_timer = StartTimer(50);
  }
  OnPress();
}

void Tmy_Btn::OnMouseMove(uint32_t keys, int x, int y) {
  StartHoverTracking(this);
  MouseMoveEvent(this, keys, x, y);
  // Past this point the button holds the parent's mouse capture with the left button down, so
  // pressed follows the cursor in and out. A release outside therefore finds pressed cleared and
  // makes no click.
  if (!(keys & MK_LBUTTON) || !parent || parent->mouse_capture != this) return;
  RECT c;
  GetClientRect(&c);
  if (x >= 0 && x < c.right && y >= 0 && y < c.bottom) {
    if (!pressed) Invalidate();
    if (pressable) pressed = TRUE;
  } else {
    pressed = FALSE;
  }
  RefreshFace();
}

// Without pressed the release is ignored: the cursor had left, or the button was disabled while
// held. Group 0 is a plain push button. In a group, clicking B while A is checked sets B first,
// then UpdateGroup(true) clears A; clicking A again unchecks it only if UpdateGroup(false) agrees.
void Tmy_Btn::FinishRelease() {
  if (!pressed) {
    RefreshFace();
    return;
  }
  pressed = FALSE;
  if (group == 0) {
    RefreshFace();
  } else if (!checked) {
    checked = TRUE;
    RefreshFace();
    OnCheckedChanged();
    UpdateGroup(true);
  } else if (UpdateGroup(false)) {
    checked = FALSE;
    RefreshFace();
    OnCheckedChanged();
  }
  OnClick();  // also when the group refused to uncheck
}

void Tmy_Btn::OnLButtonUp(uint32_t keys, int x, int y) {
  MouseUpEvent(this, keys, x, y);
  KillRepeatTimer();
  FinishRelease();
}

// Drops a press in progress, so that the coming release makes no click and the repeat ends.
void Tmy_Btn::OnEnableStateChanged() {
  if (!pressed) return;
  pressed = FALSE;
  RefreshFace();
  KillRepeatTimer();
}

// No button state asks for variant 4, so DrawFacePicture sees a mismatch and builds the picture
// again.
void Tmy_Btn::SetStyleValue(int index, int32_t value) {
  TmyStyle::SetValue(&appearance, index, value, true);
  if (highlighted && face_picture) {
    face_variant = 4;  // rebuilt in the new colours at the next paint
    Invalidate();
  }
}

void Tmy_Btn::DrawGlyph(HDC dc, const RECT& rect) {
  int size = glyph_size;
  if (size == 0) {
    RECT c;
    GetClientRect(&c);
    const int m = std::min(c.right - c.left, c.bottom - c.top);
    // Automatic size is two thirds of the shorter side: a 60 by 24 button gets 2 * 24 / 3 = 16. A
    // side of 5 or less is used whole.
    size = m <= 5 ? m : 2 * m / 3;
  }
  // A glyph that doesn't fit is left out rather than clipped.
  if (size <= 0 || size > rect.right - rect.left || size > rect.bottom - rect.top) return;
  SIZE box = {size, size};
  // box goes in as a size and is read back as the left and top position.
  AlignBox(rect, glyph_placement, &box);
  const int x = box.cx + glyph_offset_x, y = box.cy + glyph_offset_y;
  COLORREF colour;
  if (!IsEnabled())
    colour = GetDisabledTextColor();
  else
    colour = IsDown() ? glyph_down_colour : glyph_colour;
  // COLORREF(-1) stands for unset: the glyph takes the text colour, or the back colour while down.
  if (colour == COLORREF(-1)) colour = IsDown() ? GetBackColor() : GetTextColor();
  if (glyph_code == kGlyphCheckBox) {
    RECT square = {x, y, x + size, y + size};
    DrawFrameControl(dc, &square, DFC_BUTTON,
                     DFCS_BUTTONCHECK | (checked ? DFCS_CHECKED : 0) | (pressed ? DFCS_PUSHED : 0));
    return;
  }
  POINT at = {x, y};
  ::DrawGlyph(dc, &at, size, int(glyph_code), colour);
}

void Tmy_Btn::DrawFace(HDC dc, const RECT& rect, uint32_t alignment, TmyString text) {
  RECT r = rect;
  // A shift by one pixel makes the contents sink with the button; a check box shows its state
  // itself and stays put.
  if (IsDown() && glyph_code != kGlyphCheckBox) OffsetRect(&r, 1, 1);
  DrawGlyph(dc, r);
  DrawTextInRect(dc, r, text, alignment);
}

// Variant 0 copies the source colours opaque and makes pixels of the top-left colour transparent.
// The others are masks in one tint: coming from variant 0, brightness is turned into alpha first;
// coming from another, the alpha in the picture is kept and just the tint changes. An unreadable
// source leaves face_variant as it was.
void Tmy_Btn::BuildFaceVariant(uint32_t variant) {
  TmyBitmap32 source(face_source);
  // GDI may still hold the copy into source in its batch; the loops below read the memory
  // directly.
  GdiFlush();
  const int w = std::min(face_picture->width, source.width);
  const int h = std::min(face_picture->height, source.height);
  const uint8_t* corner = source.GetRow(0);
  if (!corner) return;
  const uint32_t key = (uint32_t(corner[2]) << 16) | (uint32_t(corner[1]) << 8) | corner[0];
  const COLORREF tint = variant == 1 ? GetBackColor() : variant == 2 ? GetDisabledTextColor() : GetTextColor();
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = source.GetRow(y);
    uint8_t* out = face_picture->GetRow(y);
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = in + 4 * x;
      uint8_t* d = out + 4 * x;
      const bool is_key = ((uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0]) == key;
      if (variant == 0) {
        if (is_key)
          d[0] = d[1] = d[2] = d[3] = 0;
        else
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        continue;
      }
      if (face_variant == 0) {
        // The brightness becomes the alpha of a mask.
        d[0] = d[1] = d[2] = 0;
        d[3] = is_key ? 0 : uint8_t((s[0] + s[1] + s[2]) / 3);
      }
      const int a = d[3];
      // AlphaDrawPixels needs premultiplied colours: a tint channel of 200 at alpha 128 is stored
      // as 200 * 128 / 256 = 100.
      d[0] = uint8_t(GetBValue(tint) * a / 256);
      d[1] = uint8_t(GetGValue(tint) * a / 256);
      d[2] = uint8_t(GetRValue(tint) * a / 256);
    }
  }
  face_variant = variant;
}

void Tmy_Btn::DrawFacePicture(HDC dc, const RECT& rect) {
  if (!face_picture) return;
  // Disabled wins over down, and down over highlighted.
  const uint32_t wanted = !IsEnabled() ? 2 : IsDown() ? 1 : highlighted ? 3 : 0;
  if (face_variant != wanted && face_source) BuildFaceVariant(wanted);
  int w = face_picture->width, h = face_picture->height;
  if (half_size_face) w /= 2, h /= 2;
  const int left = rect.left + (rect.right - rect.left - w) / 2;
  const int top = rect.top + (rect.bottom - rect.top - h) / 2;
  const RECT destination = {left, top, left + w, top + h};
  face_picture->AlphaDrawPixels(dc, 255, &destination, nullptr);
  // Gives the DC back between paints; the next AlphaDrawPixels makes a new one.
  face_picture->ReleaseMemDC();
}

void Tmy_Btn::PaintPlain(HDC dc) {
  RECT r = {0, 0, GetWidth(), GetHeight()};
  DrawFrame(dc, &r, IsDown() ? 3 : 4, GetFrameWidth(), GetFrameShade(), GetBackColor());
  if (outline) {
    HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // The null brush keeps Rectangle from filling the inside. Stock objects need no deletion, but
    // the DC's own pen and brush must return.
    HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 0, 0, GetWidth(), GetHeight());
    SelectObject(dc, brush);
    SelectObject(dc, pen);
  }
  FillSolidRect(dc, r, GetBackColor());
  DrawFacePicture(dc, r);
  DrawFace(dc, r, caption_alignment, caption);
}

void Tmy_Btn::OnPaint(HDC dc) {
  PaintPlain(dc);
  PaintEvent(this, dc);
}

// ---- Tmy_Btn2 ------------------------------------------------------------------------

Tmy_Btn2::Tmy_Btn2(TmyString text, TmyControl* parent_control, int x, int y, int width, int height)
    : Tmy_Btn(text.c_str(), parent_control, x, y, width, height) {
  RegisterType(this, 39, "Btn2");
  SetFrameStyle(7);
}

Tmy_Btn2::~Tmy_Btn2() {
  StopTimer();
  delete back_buffer;
}

// -1 marks that no timer runs, so repeated calls do no harm.
void Tmy_Btn2::StopTimer() {
  if (timer != -1) KillTimer(nullptr, UINT_PTR(timer));
  timer = -1;
}

void Tmy_Btn2::OnMouseMove(uint32_t keys, int x, int y) {
  if (!hot && x >= 0 && x < GetWidth() && y >= 0 && y < GetHeight()) {
    Invalidate();
    // The fade climbs by 20 a tick, reaching 80 in four ticks; hot keeps further moves from
    // starting it again.
    if (HasInheritedLook()) {
      hover_step = 20;
      StopTimer();
      timer = int32_t(StartTimer(20));
    }
    hot = 1;
  }
  Tmy_Btn::OnMouseMove(keys, x, y);
}

// Stands in for the base version instead of calling it, which would start repeat_timer beside the
// shared timer. OnTimer takes 30 off the countdown each tick, so 500 runs out on the seventeenth.
void Tmy_Btn2::OnLButtonDown(uint32_t keys, int x, int y) {
  MouseDownEvent(this, keys, x, y);
  if (pressable) pressed = TRUE;
  RefreshFace();
  repeat_pending = TRUE;
  StopTimer();
  timer = int32_t(StartTimer(20));
  repeat_countdown = 500;
  OnPress();
}

void Tmy_Btn2::OnLButtonUp(uint32_t keys, int x, int y) {
  MouseUpEvent(this, keys, x, y);
  // The timer goes on for the hover fade and stops itself once the button is idle.
  repeat_pending = repeating = FALSE;
  FinishRelease();
}

void Tmy_Btn2::OnTimer(uint32_t timer_id) {
  // A WM_TIMER already queued can still arrive after KillTimer; the id check drops it.
  if (timer == -1 || timer_id != uint32_t(timer)) return;
  if ((hover_step > 0 && hover_level < 80) || (hover_step < 0 && hover_level > 0)) {
    hover_level += hover_step;
    Invalidate();
  }
  if (hot) {
    // Leaving is noticed by polling the cursor. bounds are relative to the parent, so the parent's
    // origin in screen coordinates is added before the test.
    POINT origin = {0, 0};
    if (parent) parent->ClientToScreen(&origin, true);
    const RECT on_screen = {origin.x + bounds.left, origin.y + bounds.top, origin.x + bounds.right,
                            origin.y + bounds.bottom};
    POINT cursor;
    GetCursorPos(&cursor);
    if (!PtInRect(&on_screen, cursor)) {
      hot = 0;
      Invalidate();
      if (HasInheritedLook())
        hover_step = -20;
      else
        hover_level = 0;
      // A running repeat needs the timer at its present pace, so the slower fade-out timer is
      // started only without one.
      if (HasInheritedLook() && !repeating && !repeat_pending) {
        StopTimer();
        timer = int32_t(StartTimer(30));
      }
    }
  }
  // While the button is hot the timer must go on, or nothing would notice the cursor leaving.
  if (!hot && hover_level == 0 && !repeating && !repeat_pending) StopTimer();
  if (repeat_pending) {
    repeat_countdown -= 30;
    if (repeat_countdown <= 0) {
      OnPress();
      repeat_pending = FALSE;
      repeating = TRUE;
    }
  }
  if (repeating) OnPress();
}

void Tmy_Btn2::SetEnabled(bool enabled) {
  if (enabled) {
    if (TestState(kStateDisabled)) TmyControl::SetEnabled(true);
    return;
  }
  if (TestState(kStateDisabled)) return;
  // With the timer stopped nothing could fade the highlight out, so it is cleared at once.
  StopTimer();
  hover_level = 0;
  TmyControl::SetEnabled(false);
}

void Tmy_Btn2::OnSize() {
  // Replaces a back buffer that exists and makes none otherwise; a zero width or height keeps the
  // old one.
  if (back_buffer && GetWidth() && GetHeight()) {
    delete back_buffer;
    back_buffer = new TmyBitmapDD(GetWidth(), GetHeight());
  }
  Invalidate();
}

void Tmy_Btn2::PaintInherited(HDC dc) {
  // The stock DC pen takes a new colour for each gradient line without a pen being created; its
  // old colour is restored at the end.
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  const COLORREF old_pen_colour = GetDCPenColor(dc);
  const bool down = IsDown(), enabled = IsEnabled();
  COLORREF face = !down ? GetBackColor() : enabled ? GetTextBackColor() : GetDisabledTextColor();
  // A full hover level of 80 gives 80 / 255 = 0.31, halved to 0.16 while the button is up.
  const double t = hover_level / 255.0;
  face = ShadeColorF(face, down ? t : t * 0.5);
  RECT r = {0, 0, GetWidth(), GetHeight()};
  DrawFrame(dc, &r, GetFrameStyle(), GetFrameWidth(), GetFrameShade(), face);
  if (full_height_gradient) r.bottom = GetHeight();
  int d = (r.bottom - r.top) / 2;
  if (d < 1) d = 1;
  const double s = GetFrameShade() / 255.0;
  for (int k = 0; r.top + k < r.bottom; ++k) {
    SetDCPenColor(dc, ShadeColorF(face, double(d - k) / d * s));
    MoveToEx(dc, r.left, r.top + k, nullptr);
    // LineTo leaves out its end point, so the line stops at r.right - 1.
    LineTo(dc, r.right, r.top + k);
  }
  const COLORREF outer = parent ? parent->GetBackColor() : GetBackColor();
  // Corner pixels in the parent's colour make the face look rounded; an empty face has none to
  // set.
  if (r.right > r.left && r.bottom > r.top) {
    if (GetFrameStyle() == 8) {
      SetPixelV(dc, r.left, r.top, outer);
      SetPixelV(dc, r.right - 1, r.top, outer);
      if (!full_height_gradient) {
        SetPixelV(dc, r.right - 1, r.bottom - 1, 0);
        SetPixelV(dc, r.left, r.bottom - 1, 0);
      }
    } else if (GetFrameStyle() == 0) {
      SetPixelV(dc, r.left, r.top, outer);
      SetPixelV(dc, r.right - 1, r.top, outer);
      if (!full_height_gradient) {
        SetPixelV(dc, r.right - 1, r.bottom - 1, outer);
        SetPixelV(dc, r.left, r.bottom - 1, outer);
      }
    }
  }
  TmyAppearance look = {};
  look.text = enabled ? GetTextColor() : GetDisabledTextColor();
  look.text_back = GetBackColor();
  // While down, text and back colours trade places, and a glyph in the text colour changes along
  // with them.
  if (down && !plain_down_colours) {
    look.text = GetBackColor();
    look.text_back = enabled ? GetTextBackColor() : GetDisabledTextColor();
    if (glyph_colour == GetTextColor()) glyph_down_colour = GetBackColor();
  }
  look.text_shadow = enabled ? GetStyleValue(kStyleTextShadow) : 0;
  DrawFacePicture(dc, r);
  DrawGlyph(dc, r);
  const HFONT f = GetFont();
  DrawTextAligned(dc, r, caption, f == kParentFont ? nullptr : f, caption_alignment, look);
  SetDCPenColor(dc, old_pen_colour);
  SelectObject(dc, old_pen);
}

void Tmy_Btn2::OnPaint(HDC dc) {
  // Everything, the paint handler's drawing included, goes to the back buffer and reaches the
  // target in one copy, which avoids flicker.
  HDC target = dc;
  if (back_buffer) dc = back_buffer->GetMemDC();
  if (HasInheritedLook())
    PaintInherited(dc);
  else
    PaintPlain(dc);
  PaintEvent(this, dc);
  if (back_buffer) {
    back_buffer->Draw(target, 0, 0, nullptr, SRCCOPY);
    back_buffer->ReleaseMemDC();
  }
}
