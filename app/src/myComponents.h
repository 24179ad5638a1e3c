// A control with a Win32 window of the class "TmyComponent". It turns window messages into
// the control operations, paints itself and its windowless children (optionally through a
// back buffer), and serialises invalidation with painting through "ComponentInvalidate",
// so that worker threads may invalidate windows.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <stdint.h>

#include "myControl.h"

class TmyBitmapDD;

// Private messages; everything stays below WM_APP.
inline constexpr UINT kMsgUserLast = 0x7996;
inline constexpr UINT kMsgActivate = 0x7997;
inline constexpr UINT kMsgVisibility = 0x7998;
inline constexpr UINT kMsgControlFirst = 0x7999;
inline constexpr UINT kMsgControlLast = 0x7FFF;
inline constexpr uint32_t kMaxUserCode = 16384;

class TmyComponent : public TmyControl {
 public:
  TmyComponent(const char* window_name, DWORD style, DWORD ex_style, int x, int y, int width,
               int height, HWND parent);
  ~TmyComponent() override;
  // For a component that takes a window of a system class for its own (an edit field): it
  // makes no window first, which it would only destroy again.
  struct AdoptsWindow {};
  TmyComponent(AdoptsWindow, HWND parent);

  void OnPaint(HDC dc) override;
  bool HasFocus() override;
  void GetWindowOffset(POINT* point) override;
  TmyComponent* GetFrame() override;
  void InvalidateRegion(HRGN region) override;
  void Invalidate() override;
  void Update() override;
  void SetEnabled(bool enabled) override;
  void SetVisible(bool visible) override;
  bool IsEnabled() override;
  bool IsVisible() override;
  HDC GetDC() override;
  void ReleaseDC(HDC dc) override;
  int GetHeight() override;
  int GetWidth() override;
  void FitToChildren(int margin_x, int margin_y) override;
  void ClientToScreen(POINT* point, bool client) override;
  void SetBounds(int x, int y, int width, int height) override;
  int Move(int x, int y) override;
  int Resize(int width, int height) override;
  void GetClientRect(RECT* rect) override;
  void SetFont(HFONT font) override;
  void SetFrameWidth(int width) override;
  void SetFrameStyle(int style) override;

  // Operations added after those of TmyControl, in this order.
  virtual void UpdateBoundsFromWindow();
  virtual int EraseBackground(HDC dc);
  virtual LRESULT OnCommand(WPARAM wparam);
  virtual LRESULT OnNotify(NMHDR* header);
  virtual void OnContextMenu(int x, int y);
  virtual void OnChildComponentCreated(TmyComponent* child);
  virtual void OnUserMessage(uint32_t code, WPARAM wparam, LPARAM lparam);
  virtual LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual void SetText(TmyString text);
  virtual bool SetTextChars(const char* text);
  virtual TmyString GetText();
  virtual int GetTextBuffer(char* buffer, int size);
  virtual int GetTextLength();
  virtual void SetRedraw(bool on);
  virtual bool HasBackBuffer();
  virtual void SetBackBuffer(bool on);
  virtual bool PostUserMessage(uint32_t code, WPARAM wparam, LPARAM lparam);
  virtual bool PostWindowControlMessage(uint32_t code, WPARAM wparam, TmyControl* target);
  virtual void SetClientSize(int width, int height);

  bool SetTimer(UINT_PTR id, UINT interval_ms);
  void CenterOnMonitor();
  // Runs the component modally over the thread's other windows (myModal.cpp).
  int RunModal(HWND owner);
  bool EndModal(int value);
  // Frame thickness drawn inside the client area.
  int FrameThickness() const;
  // Hands a message to the previous window procedure.
  LRESULT CallPrevious(UINT message, WPARAM wparam, LPARAM lparam);

  void* thunk = nullptr;
  int32_t modal_result = 0;
  TmyBitmapDD* back_buffer = nullptr;
  int32_t modal_flag = 0;
  int32_t client_width = 0;
  int32_t client_height = 0;
  WNDPROC previous_proc = DefWindowProcA;
  // Set while CreateWindowExA runs in the constructor: a window that goes before it is made
  // (WM_CREATE refused it, the system could not make it) leaves the object to its creator.
  bool creating = false;
  // When a close of the main component was first put off while nested loops end. Past the
  // limit a menu bar count left without its exit lets the close go; a loop held by a caller
  // below never does, as its windows are the caller's to delete.
  DWORD close_deferred_at = 0;
  bool close_deferred = false;
  static constexpr DWORD kCloseDeferralMs = 2000;
  // Past the limit, the system's dialogs and boxes are ended by EndDialog instead of a
  // close, which a box without Cancel ignores.
  void EndNestedLoops(bool overdue);
  // Called first for every message with (this, &message, &wparam, &lparam); a message set
  // to 0 returns wparam.
  TmyCallback<TmyComponent*, UINT*, WPARAM*, LPARAM*> MessageHookEvent;
  TmyCallback<TmyComponent*, int, int> ContextMenuEvent;

 protected:
  // Runs the modal loop body; the modal stack and the other windows are RunModal's.
  int ModalLoop(HWND owner);
  void Paint(HDC given);
  void PaintInto(HDC dc, HRGN region);
  LRESULT OnSetCursor(WPARAM wparam, LPARAM lparam);
  LRESULT OnCtlColor(WPARAM wparam, LPARAM lparam);
  void OnImeComposition(WPARAM wparam, LPARAM lparam);
  void OnWindowSize(WPARAM wparam, LPARAM lparam);

  // The region being painted into the back buffer, read by the nested paint.
  HRGN painting_region_ = nullptr;
};

int GetMonitorWorkTop(int x, int y);
int GetMonitorWorkBottom(int x, int y);
