// A single-line text field drawn entirely by the framework, without a window of its own:
// UTF-16 text, its own glyph measuring, caret, selection, scrolling, keys, clipboard and
// composed text, so it can live inside other windowless controls.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myControl.h"

class Tmy_Edit : public TmyControl {
 public:
  Tmy_Edit(TmyControl* parent, int x, int y, int width, int height);
  ~Tmy_Edit() override;

  void OnInputText(TmyWideString text) override;
  void OnPaint(HDC dc) override;
  void OnMouseMove(uint32_t keys, int x, int y) override;
  void OnDoubleClick(int x, int y) override;
  void OnKeyDown(uint32_t key, uint32_t flags) override;
  void OnChar(TmyCharRecord* record, uint32_t flags) override;
  void OnSize() override;
  void OnLButtonDown(uint32_t keys, int x, int y) override;
  void OnFocus(bool gained) override;
  void OnTimer(uint32_t timer_id) override;
  void SetFont(HFONT font) override;
  void SetStyleValue(int index, int32_t value) override;

  virtual void ToggleCaret(HDC dc);
  virtual bool IsMeasureDirty();
  virtual void ScrollToCaret();
  virtual void ReserveGlyphWidths(uint32_t n);
  virtual SIZE* MeasureText(SIZE* size, HDC dc, HFONT font, TmyWideString text, int32_t* widths);
  virtual void OnTextChanged();
  virtual void DrawSelection(HDC dc, const RECT& rect);
  virtual void DrawSuffix(HDC dc);
  virtual void ShowCaret(bool show, int x);
  virtual void SetSuffix(TmyString text);
  virtual int GetSuffixWidth();
  virtual void SetSuffixWidth(int width);
  virtual void Remeasure();
  virtual void SetReadOnly(bool flag);
  virtual bool IsReadOnly();
  virtual void SetEditFlags(uint32_t mode);
  virtual uint32_t CharFromX(int x, bool nearest);
  virtual int XFromChar(uint32_t index);
  virtual void SetAlignment(uint32_t flags);
  virtual int CopyToClipboard();
  virtual int PasteFromClipboard();

  void SetText(TmyString text);
  TmyString GetText() const;
  int SetSelection(uint32_t position, uint32_t anchor_position);  // anchor -1: the caret
  void ReplaceSelection(TmyWideString replacement);
  const TmyWideString& Text() const { return text; }

  uint8_t pending[4] = {};
  uint32_t pending_count = 0;
  TmyString suffix;
  TmyWideString text;
  TmyWideString composition;
  uint32_t text_alignment = 0x41;
  int32_t suffix_width = 0;
  uint32_t read_only = 0;
  uint32_t maximum_length = 0;  // UTF-16 units, 0 = no limit
  uint32_t caret = 0;
  uint32_t anchor = 0;
  char password_char = 0;
  int32_t caret_x = -1;
  UINT_PTR blink_timer = 0;
  uint32_t filename_filter = 0;
  uint32_t measure_dirty = 1;
  uint32_t caret_dirty = 1;
  uint32_t letter_case = 0;  // 0 as typed, 1 upper, 2 lower
  uint32_t caret_shown = 0;
  int32_t scroll = 0;
  int32_t origin_x = 0, origin_y = 0;
  int32_t extent_cx = 0, extent_cy = 0;
  int32_t* glyph_widths = nullptr;
  uint32_t glyph_capacity = 0;
  uint32_t glyph_count = 0;  // glyphs measured last
  TmyCallback<TmyControl*> TextChangedEvent;

 private:
  TmyWideString ShownText() const;
  void PlaceText();
  void SelectAll();
  void KillBlinkTimer();
  HWND ClipboardOwner();
  // Clipboard text as the field takes it: filtered, up to the first line break.
  TmyWideString CleanPasted(const wchar_t* units, size_t count) const;
};

// Characters a file name cannot hold.
bool IsFileNameFiltered(uint32_t c);
