// Plain widgets that show text or frame an area: the windowless label and panel, and the
// framed child window with a background, a picture and a caption.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myComponents.h"
#include "myControl.h"

class Tmy_Label : public TmyControl {
 public:
  Tmy_Label(TmyString text, TmyControl* parent, int x, int y, int width, int height);
  ~Tmy_Label() override;
  void OnPaint(HDC dc) override;
  void OnSize() override;

  virtual int SetCaption(TmyString text, bool auto_size);
  virtual int SetCaptionChars(const char* text, bool auto_size);
  virtual TmyString GetCaption();

  TmyString caption;
  uint32_t text_alignment = 0x11;
};

class Tmy_Panel : public TmyControl {
 public:
  Tmy_Panel(TmyControl* parent, int width, int height);
  ~Tmy_Panel() override;
  void OnPaint(HDC dc) override;
  void FitToChildren(int margin_x, int margin_y) override;
};

class TmyPanel : public TmyComponent {
 public:
  TmyPanel(const char* caption, HWND parent, int x, int y, int width, int height, DWORD style);
  ~TmyPanel() override;
  void OnPaint(HDC dc) override;
  void FitToChildren(int margin_x, int margin_y) override;
  int EraseBackground(HDC dc) override;

  virtual void DrawFocusRect(HDC dc, const RECT& rect);
  virtual void DrawBackground(HDC dc, const RECT& rect);
  virtual void DrawBitmap(HDC dc, const RECT& rect);
  virtual int SizeToCaption();

  uint32_t caption_alignment = 0x44;
  uint32_t picture_alignment = 0x44;  // 0x33: stretched, top-left colour see-through
  BOOL show_focus = FALSE;
  HBITMAP picture = nullptr;
  HBITMAP disabled_picture = nullptr;
  HDC picture_dc = nullptr;
  BOOL field_fill = TRUE;
  BOOL half_size_picture = TRUE;
  TmyCallback<TmyControl*, HDC, const RECT*> BackgroundEvent;
};
