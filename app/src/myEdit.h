// The system's edit control inside a framework component: the single-line field with its own
// frame, suffix and unfocused painting, and the multi-line memo with an optional framework
// scroll bar. The component's window is the "EDIT" window; its previous procedure is the
// system edit procedure.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myComponents.h"

class TmyScrollBar;

// Sits in the WM_USER range, so it cannot be mistaken for one of the system edit control's own EM_
// messages, which arrive at the same window procedure.
inline constexpr UINT kMsgSuffixWidth = WM_USER + 0x7A;

class TmyEdit : public TmyComponent {
 public:
  TmyEdit(HWND parent, int x, int y, int width, int ignored, DWORD style);
  ~TmyEdit() override;

  // Stays callable as a fallback: the frequency field overrides it, yet calls it while the field
  // has the focus and draws its own text otherwise.
  void OnPaint(HDC dc) override;
  void OnFocus(bool gained) override;
  void Invalidate() override;
  void SetFont(HFONT font) override;
  LRESULT OnCommand(WPARAM wparam) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  virtual void DrawNonClient(HDC dc, const RECT& rect);
  virtual void DrawSuffix(HDC dc);
  virtual void OnChange();
  virtual void SetSuffix(TmyString text);
  virtual int GetSuffixWidth();
  virtual void SetSuffixWidth(int width);
  virtual void SetReadOnly(bool flag);
  virtual uint32_t IsReadOnly();
  virtual int GetClientRectWithSuffix(RECT* rect);

  TmyString GetSuffix() const { return suffix; }
  // GetFocus returns null when no window of this thread has the focus, so without the window test
  // a field not yet created would compare null with null and claim the focus.
  bool HasEditFocus() const { return window && ::GetFocus() == window; }

  TmyString suffix;
  int32_t suffix_width = 0;
  TmyCallback<TmyControl*> ChangeEvent;

 protected:
  void RecalculateFrame(UINT extra = SWP_NOACTIVATE);
};

// Derives from TmyComponent and not from TmyEdit, so the read-only and change methods of the two
// are separate virtuals; a change to one does not reach the other.
class TmyMemo : public TmyComponent {
 public:
  TmyMemo(HWND parent, int x, int y, int width, int height, DWORD style);
  ~TmyMemo() override;

  void SetFont(HFONT font) override;
  LRESULT OnCommand(WPARAM wparam) override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  virtual void DrawNonClient();
  virtual void OnChange();
  virtual void ShowScrollBar(bool show, COLORREF arrow_colour);
  virtual TmyScrollBar* GetScrollBar();
  virtual int GetLineCount();
  virtual int GetLineLength(int line);
  virtual TmyString GetLine(int line);
  virtual int GetLineBuffer(int line, char* buffer, int size);
  virtual void AppendText(TmyString text);
  virtual void AppendChars(const char* text);
  virtual void InsertText(int position, TmyString text);
  virtual void InsertChars(int position, const char* text);
  virtual void ReplaceLine(int line, TmyString text);
  virtual void ReplaceLineChars(int line, const char* text);
  virtual void SetReadOnly(bool flag);
  virtual uint32_t IsReadOnly();
  virtual void SetRightMargin(int pixels);
  virtual int SetAllText(const char* text);
  // The pair is a start and a length, as SetSelection takes it, where EM_GETSEL gives a start and
  // an end: 3 to 5 is 3 and 2 here.
  virtual int GetSelection(int* start, int* length);
  virtual void SetSelection(int start, int length);
  virtual void ReplaceSelection(TmyString text);
  virtual void ReplaceSelectionChars(const char* text);

  TmyScrollBar* scroll_bar = nullptr;
  TmyCallback<TmyControl*> ChangeEvent;
  TmyCallback<TmyControl*> ScrollEvent;

 private:
  int EndOfText();
  void OnScrollBarMoved(TmyControl* bar);
};
