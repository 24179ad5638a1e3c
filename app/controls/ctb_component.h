// Scheme-aware forms of the framework's component, label and button, the self-drawn check
// box, and the colour blend the displays and controls share. Each sets its colours only
// through the framework's appearance values, so that painting follows the scheme.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "controls/ctb_scheme_object.h"
#include "controls/ctb_timer.h"
#include "src/myButton.h"
#include "src/myComponents.h"
#include "src/myLabel.h"

#include <commctrl.h>

// Per channel (a × weight + b × (255 − weight)) >> 8.
COLORREF BlendColor(COLORREF a, COLORREF b, uint32_t weight);

// The tinted image strip of a scheme-aware list control: a strip of 8-bit intensities made
// into images of the strip's height, each pixel a blend of the text colour over the
// control's text background by its intensity (the strip's first value stays background).
struct TintedImageStrip {
  TmyControl* control = nullptr;  // its value 1 is the background; repainted after
  const uint8_t* source = nullptr;
  int width = 0, height = 0;
  COLORREF text_colour = 0;       // the colour just stored, the scheme's list text colour
  HIMAGELIST images = nullptr;    // owned
};
void RebuildTintedImageList(TintedImageStrip* list);

class CtbComponent : public TmyComponent, public CtbColorSchemeObject {
 public:
  CtbComponent(const char* window_name, DWORD style, DWORD ex_style, int x, int y, int width,
               int height, HWND parent);
  ~CtbComponent() override;
};

// A label used as a read-only value box; the manager colours it only through its kind.
class CtbLabel : public Tmy_Label, public CtbColorSchemeObject {
 public:
  CtbLabel(TmyString text, TmyControl* parent, int x, int y, int width, int height);
  ~CtbLabel() override;
};

class CtbCheckBox : public TmyControl, public CtbColorSchemeObject {
 public:
  CtbCheckBox(TmyControl* parent, TmyString caption, int left, int top, int width);
  ~CtbCheckBox() override;

  void OnPaint(HDC dc) override;
  void OnLButtonUp(uint32_t keys, int x, int y) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;

  void OnHoverPoll(CtbTimer* timer);

  // (owner, check box), fired when a click toggles the state.
  TmyCallback<CtbCheckBox*> ChangeEvent;
  int checked = 0;
  // 1: box on the left; anything else: on the right.
  int box_side = 1;
  TmyString caption;
  uint8_t pressed = 0;
  uint8_t hovered = 0;
  CtbTimer hover_timer;

 private:
  bool CursorInside();
};

class CtbButton : public Tmy_Btn2, public CtbColorSchemeObject {
 public:
  CtbButton(TmyString caption, TmyControl* parent, int left, int top, int width, int height);
  ~CtbButton() override;

  int Move(int x, int y) override;
  int Resize(int width, int height) override;
  void DrawGlyph(HDC dc, const RECT& rect) override;

  // Loads a mask bitmap of the program: its red channel becomes the icon's alpha.
  void SetIconMask(const char* resource);
  void SetIconMask(int resource_id) { SetIconMask(MAKEINTRESOURCEA(resource_id)); }
  // Premultiplies the icon's alpha with the colour, unless it already is that colour.
  void TintIcon(COLORREF colour);
  // The colour the icon takes in the button's present state.
  COLORREF IconColour();

  // The icon: a 32-bit top-down DIB section, null when none.
  struct Icon {
    HBITMAP dib = nullptr;
    int width = 0, height = 0;
    uint32_t* pixels = nullptr;
    // No colour reference equals it, so the first tint always runs.
    COLORREF applied_tint = 0xFF888888;
    // -1: follow the button's state.
    COLORREF colour = COLORREF(-1);
  } icon;
  // Tints done, for the repaint test.
  uint32_t tint_count = 0;
};
