// Base of every visible element: a rectangle inside its parent, drawn into the parent
// window's device context and fed with the mouse, key and focus events its parent routes
// to it. Controls form a tree; TmyComponent (myComponents.h) adds a window of its own.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myList.h"
#include "myObject.h"
#include "myString.h"
#include "myStyle.h"

class TmyComponent;
class TmyControl;

// State bits of a control.
enum : uint32_t {
  kStateDisabled = 0,
  kStateHidden = 1,
  kStateInheritedLook = 2,
  kStateTransparent = 3,
  kStateParentDisabled = 4,
  kStateTabStop = 5,
  kStateFocusPath = 6,
  kStateForwardKeys = 7,
};

// Alignment values for SetAlign.
enum : int {
  kAlignNone = 0,
  kAlignTop = 1,
  kAlignBottom = 2,
  kAlignLeft = 3,
  kAlignRight = 4,
  kAlignInnerTop = 5,
  kAlignInnerBottom = 6,
  kAlignClient = 7,
};

// Mouse codes of DispatchMouse: bit 0x8000 marks a release, the button is code & 0xFFF.
enum : uint32_t {
  kMouseMove = 0,
  kMouseLeftDown = 1,
  kMouseRightDown = 2,
  kMouseWheel = 0x8000,
  kMouseLeftUp = 0x8001,
  kMouseRightUp = 0x8002,
};

// Anchor distances; kAnchorNone marks a free side, kAnchorCentre in left or top centres.
struct TmyAnchors {
  int32_t left, top, right, bottom;
};
inline constexpr int32_t kAnchorNone = int32_t(0x80000000u);
inline constexpr int32_t kAnchorCentre = int32_t(0x80000001u);

// A character on its way to the focused control; a handler sets it to 0 to consume it.
struct TmyCharRecord {
  uint32_t character;
};

// The font value that stands for the parent's font.
inline const HFONT kParentFont = reinterpret_cast<HFONT>(intptr_t(-1));

class TmyControl : public TmyObject {
 public:
  TmyControl(TmyControl* parent, int x, int y, int width, int height);
  ~TmyControl() override;
  TmyControl(const TmyControl&) = delete;
  TmyControl& operator=(const TmyControl&) = delete;

  // Virtual operations, in this order.
  virtual void EnableChanged(bool enabled);
  virtual void FocusChanged(TmyControl* target);
  virtual void VisibilityChanged(bool visible);
  virtual void ParentEnableChanged(bool parent_enabled);
  virtual void InputText(TmyWideString text);
  virtual void OnInputText(TmyWideString text);
  virtual void OnPaint(HDC dc);
  virtual void OnLButtonUp(uint32_t keys, int x, int y);
  virtual void OnRButtonDown(uint32_t keys, int x, int y);
  virtual void OnRButtonUp(uint32_t keys, int x, int y);
  virtual void OnMouseMove(uint32_t keys, int x, int y);
  virtual void OnDoubleClick(int x, int y);
  virtual void OnKeyDown(uint32_t key, uint32_t flags);
  virtual void OnKeyUp(uint32_t key, uint32_t flags);
  virtual void OnChar(TmyCharRecord* record, uint32_t flags);
  virtual void OnSize();
  virtual void OnMove();
  virtual void OnEnableStateChanged();
  virtual void OnLButtonDown(uint32_t keys, int x, int y);
  virtual void OnHover();
  virtual void AdjustBounds(int* x, int* y, int* width, int* height);
  virtual void OnChildAdded(TmyControl* child);
  virtual void OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags);
  virtual void OnFocus(bool gained);
  virtual void OnTimer(uint32_t timer_id);
  virtual void OnControlMessage(uint32_t code, WPARAM wparam);
  virtual void AddChild(TmyControl* child);
  virtual void RemoveChild(TmyControl* child);
  virtual void DoPaint(HDC dc);
  virtual void DispatchMouse(uint32_t code, uint32_t keys, int x, int y);
  virtual void DispatchKeyDown(uint32_t key, uint32_t flags);
  virtual void DispatchKeyUp(uint32_t key, uint32_t flags);
  virtual void DispatchChar(TmyCharRecord* record, uint32_t flags);
  virtual void SetFocus();
  virtual bool HasFocus();
  virtual void SetForwardKeys(bool on);
  virtual bool GetForwardKeys();
  virtual void OnMouseWheel(WPARAM wparam, TmyControl* sender);
  virtual void GetWindowOffset(POINT* point);
  virtual TmyComponent* GetFrame();
  virtual TmyControl* GetParent();
  virtual void InvalidateRegion(HRGN region);
  virtual void Invalidate();
  virtual void InvalidateRect(const RECT& rect);
  virtual void Update();
  virtual void SetEnabled(bool enabled);
  virtual void SetVisible(bool visible);
  virtual bool IsEnabled();
  virtual bool IsVisible();
  virtual void SetTransparent(bool on);
  virtual void Realign();
  virtual HDC GetDC();
  virtual void ReleaseDC(HDC dc);
  virtual int GetHeight();
  virtual int GetWidth();
  virtual void FitToChildren(int margin_x, int margin_y);
  // Moves a point in this control's coordinates to the screen; client = false asks for the
  // outer corner of a window control.
  virtual void ClientToScreen(POINT* point, bool client);
  virtual void SetBounds(int x, int y, int width, int height);
  virtual int Move(int x, int y);
  virtual int Resize(int width, int height);
  virtual void SetAlign(int alignment);
  virtual void SetCursor(HCURSOR cursor);
  virtual HCURSOR GetCursor();
  virtual void SetInheritedLook(bool on);
  virtual void GetClientRect(RECT* rect);
  virtual void SetFont(HFONT font);
  virtual void PostControlMessage(LPARAM target, uint32_t code, WPARAM wparam);
  virtual void SetStyleValue(int index, int32_t value);
  virtual void SetTextBackColor(COLORREF colour);
  virtual void SetTextColor(COLORREF colour);
  virtual void SetDisabledTextColor(COLORREF colour);
  virtual void SetFrameWidth(int width);
  virtual void SetFrameStyle(int style);
  virtual void SetBackColor(COLORREF colour);
  virtual void SetFrameShade(int amount);

  bool TestState(uint32_t bit) const { return state.Test(bit) != 0; }
  void SetState(uint32_t bit, bool on);
  HFONT GetFont();
  TmyControl* ChildAt(int x, int y, bool deep);
  bool HasDescendant(const TmyControl* control) const;
  UINT_PTR StartTimer(uint32_t interval_ms);
  BOOL GetTextExtent(TmyString text, SIZE* size, HFONT font, HDC dc);
  int FocusNext(TmyControl* control, bool forward);
  bool HasInheritedLook() const { return TestState(kStateInheritedLook); }
  int GetFrameSize(int style = -1, int width = -1) const;
  int32_t GetStyleValue(int index) const { return appearance.Value(index); }
  COLORREF GetBackColor() const { return COLORREF(GetStyleValue(kStyleBackColor)); }
  COLORREF GetTextBackColor() const { return COLORREF(GetStyleValue(kStyleTextBackColor)); }
  COLORREF GetTextColor() const { return COLORREF(GetStyleValue(kStyleTextColor)); }
  COLORREF GetDisabledTextColor() const {
    return COLORREF(GetStyleValue(kStyleDisabledTextColor));
  }
  int GetFrameWidth() const { return GetStyleValue(kStyleFrameWidth); }
  int GetFrameStyle() const { return GetStyleValue(kStyleFrameStyle); }
  int GetFrameShade() const { return GetStyleValue(kStyleFrameShade) & 0xFF; }
  // Frame drawn from the control's own values; -1 takes the control's value. On return the
  // rectangle is the area inside the frame.
  void DrawFrame(HDC dc, RECT* rect, int style = -1, int width = -1, int shade = -1,
                 COLORREF base = COLORREF(-1), COLORREF text = COLORREF(-1));
  void DrawTextInRect(HDC dc, const RECT& rect, TmyString text, uint32_t flags,
                      COLORREF colour = COLORREF(-1));
  // The control's text colour for its enabled state.
  COLORREF StateTextColor();
  TmyControl* FirstChild() const { return first_child; }
  TmyControl* NextSibling() const { return next_sibling; }
  HWND Window() const { return window; }
  const RECT& Bounds() const { return bounds; }
  int Left() const { return bounds.left; }
  int Top() const { return bounds.top; }

  // Fields, in this order.
  void* timer_thunk = nullptr;
  TmyControl* next_sibling = nullptr;
  HFONT font = kParentFont;
  int32_t text_height = 0;
  TmyStyleRef appearance;
  int32_t hint_id = 0;
  TmyControl* parent = nullptr;
  TmyControl* first_child = nullptr;
  TmyControl* mouse_capture = nullptr;
  TmySet state;
  uint32_t last_click_time = 0;
  int32_t last_click_x = -1000;
  int32_t last_click_y = -1000;
  RECT bounds = {};
  HCURSOR cursor = nullptr;
  int32_t alignment = 0;
  TmyAnchors* anchors = nullptr;
  HWND window = nullptr;

  TmyCallback<TmyControl*> DestroyEvent;
  TmyCallback<TmyControl*, uint32_t> TimerEvent;
  TmyCallback<TmyControl*, int, int> DoubleClickEvent;
  TmyCallback<TmyControl*, uint32_t, int, int> MouseDownEvent;
  TmyCallback<TmyControl*, uint32_t, int, int> MouseUpEvent;
  TmyCallback<TmyControl*, uint32_t, int, int> MouseMoveEvent;
  TmyCallback<TmyControl*> ResizeEvent;
  TmyCallback<TmyControl*> HoverEvent;
  TmyCallback<TmyControl*, HDC> PaintEvent;
  TmyCallback<TmyControl*, uint32_t, int, int> RightDownEvent;
  TmyCallback<TmyControl*, uint32_t, int, int> RightUpEvent;
  TmyCallback<TmyControl*, uint32_t, uint32_t> KeyDownEvent;
  TmyCallback<TmyControl*, uint32_t, uint32_t> KeyUpEvent;
  TmyCallback<TmyControl*, TmyCharRecord*, uint32_t> CharEvent;
  TmyCallback<TmyControl*, uint32_t*, uint32_t> ChildKeyDownEvent;
  TmyCallback<TmyControl*, bool> FocusEvent;
  // (sender, delta in notches, key flags, pointer to the pass-on flag)
  TmyCallback<TmyControl*, int, uint32_t, int*> MouseWheelEvent;

  // The first child that is on the focus path, or null.
  TmyControl* FocusedChild() const;

 protected:
  // Region of (0, 0, width, height) less the children that paint themselves opaquely.
  HRGN OpaqueAreaRegion(int width, int height, bool window_children_by_visibility);
  void InvalidateParentUnion(const RECT& a, const RECT& b, bool exclusive);
};

// Modifier keys held now: 1 Alt, 2 Shift, 4 Ctrl.
uint32_t GetKeyModifiers();

// The component whose thunk is the window's procedure; null for a null or foreign window.
TmyComponent* ControlFromHwnd(HWND window);
