// Windowless buttons: push, latching, toggle and radio-group buttons with glyphs, face
// pictures and auto-repeat; the second kind adds a gradient face with a fading hover
// highlight for controls that inherit their parent's look.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myBitmap.h"
#include "myControl.h"

// One GDI handle, deleted with its holder.
struct TmyGdiObject {
  HGDIOBJ handle = nullptr;
  TmyGdiObject() = default;
  explicit TmyGdiObject(HGDIOBJ h) : handle(h) {}
  ~TmyGdiObject() {
    if (handle) DeleteObject(handle);
  }
  TmyGdiObject(const TmyGdiObject&) = delete;
  TmyGdiObject& operator=(const TmyGdiObject&) = delete;
};

// Glyph code 7 of a button: the system check box.
inline constexpr uint32_t kGlyphCheckBox = 7;

class Tmy_Btn : public TmyControl {
 public:
  Tmy_Btn(const char* caption, TmyControl* parent, int x, int y, int width, int height);
  ~Tmy_Btn() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnEnableStateChanged() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void SetStyleValue(int index, int32_t value) override;

  virtual void DrawGlyph(HDC dc, const RECT& rect);
  virtual void DrawFace(HDC dc, const RECT& rect, uint32_t alignment, TmyString text);
  virtual void RefreshFace();
  virtual int UpdateGroup(bool checking);
  virtual void OnCheckedChanged();
  virtual void OnClick();
  virtual void OnPress();

  void SetChecked(uint32_t value, bool fire_click);
  void SetAllowNoneChecked(bool flag);
  TmyString GetCaption() const { return caption; }
  bool IsDown() const { return checked || pressed; }

  TmyString caption;
  uint32_t caption_alignment = 0x44;
  TmyBitmap32* face_picture = nullptr;
  HBITMAP face_source = nullptr;
  uint32_t face_variant = 0;  // 0 plain, 1 down, 2 disabled, 3 highlighted, 4 none
  BOOL half_size_face = FALSE;
  BOOL outline = FALSE;
  UINT_PTR repeat_timer = 0;
  BOOL checked = FALSE;
  BOOL pressed = FALSE;
  BOOL highlighted = FALSE;
  BOOL first_repeat_pending = FALSE;
  uint32_t glyph_code = 0;
  COLORREF glyph_colour = COLORREF(-1);
  uint32_t glyph_placement = 0x44;
  int32_t glyph_size = 0;
  COLORREF glyph_down_colour = COLORREF(-1);
  uint32_t group = 0;
  BOOL allow_none_checked = FALSE;
  BOOL pressable = TRUE;
  int32_t glyph_offset_x = 0, glyph_offset_y = 0;
  int32_t modal_result = 0;
  TmyControl* linked_control = nullptr;
  TmyCallback<TmyControl*> CheckedChangedEvent;
  TmyCallback<TmyControl*> ClickEvent;
  TmyCallback<TmyControl*> PressEvent;

 protected:
  // The release after the timer handling: the group rules and the click.
  void FinishRelease();
  void KillRepeatTimer();
  // The face picture in the variant the state wants, centred in the rectangle.
  void DrawFacePicture(HDC dc, const RECT& rect);
  void BuildFaceVariant(uint32_t variant);
  void PaintPlain(HDC dc);
};

class Tmy_Btn2 : public Tmy_Btn {
 public:
  Tmy_Btn2(TmyString caption, TmyControl* parent, int x, int y, int width, int height);
  ~Tmy_Btn2() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnTimer(uint32_t timer_id) override;
  void SetEnabled(bool enabled) override;

  uint8_t hot = 0;
  int32_t hover_level = 0;  // 0..80
  int32_t hover_step = 0;
  BOOL repeat_pending = FALSE;
  int32_t repeat_countdown = 0;
  BOOL repeating = FALSE;
  BOOL full_height_gradient = FALSE;
  int32_t timer = -1;
  BOOL plain_down_colours = FALSE;
  TmyBitmapDD* back_buffer = nullptr;

 private:
  void StopTimer();
  void PaintInherited(HDC dc);
};
