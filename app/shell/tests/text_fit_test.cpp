// Every text the program draws, in each language that comes with the program: its extent in
// the font it is drawn with against the rectangle it is drawn in, and its marks (drawn once
// more into a bitmap of this test's own) against the control's box and against every other
// control and text beside it, with a pixel to spare; and every control against the shown
// siblings of its parent. The windows are the program's own, made by this test program over
// the demo receiver: the main window with both ranges in each display mode and the
// waterfall's palette editor, a channel of each range on every page with its tools, its
// recorder and the recorder's options, every list's items in its box and every drop-down
// list, and each dialog the program opens. The program's drawing is watched through this
// test program's import table, so every text is seen as it is drawn.
#include <gtest/gtest.h>
#include <windows.h>

#include <cxxabi.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controls/ctb_color_scheme_editor.h"
#include "controls/ctb_combo_box.h"
#include "controls/ctb_component.h"
#include "controls/ctb_dropdown.h"
#include "displays/threshold_window.h"
#include "displays/waterfall.h"
#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/receiver_panel.h"
#include "panels/recorder_panel.h"
#include "panels/rtp_settings_window.h"
#include "receiver/activity_exclusions_window.h"
#include "receiver/receiver.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "services/shortcuts.h"
#include "services/translation.h"
#include "shell/about.h"
#include "shell/language_window.h"
#include "shell/main_window.h"
#include "shell/select_receiver.h"
#include "shell/shortcuts_window.h"
#include "src/myApplication.h"
#include "src/myButton.h"
#include "src/myLabel.h"
#include "support/native_tool.h"
#include "support/run_program.h"
#include "support/screenshot.h"
#include "support/skip.h"
#include "window_support.h"

namespace {

// ---- the watch on the program's text drawing --------------------------------------------

using DrawTextAFn = int(WINAPI*)(HDC, LPCSTR, int, LPRECT, UINT);
using DrawTextWFn = int(WINAPI*)(HDC, LPCWSTR, int, LPRECT, UINT);
using ExtTextOutAFn = BOOL(WINAPI*)(HDC, int, int, UINT, const RECT*, LPCSTR, UINT, const INT*);
using ExtTextOutWFn = BOOL(WINAPI*)(HDC, int, int, UINT, const RECT*, LPCWSTR, UINT, const INT*);
using TextOutAFn = BOOL(WINAPI*)(HDC, int, int, LPCSTR, int);
using TextOutWFn = BOOL(WINAPI*)(HDC, int, int, LPCWSTR, int);
using BeginPaintFn = HDC(WINAPI*)(HWND, LPPAINTSTRUCT);
using EndPaintFn = BOOL(WINAPI*)(HWND, const PAINTSTRUCT*);

DrawTextAFn real_draw_text_a = nullptr;
DrawTextWFn real_draw_text_w = nullptr;
ExtTextOutAFn real_ext_text_out_a = nullptr;
ExtTextOutWFn real_ext_text_out_w = nullptr;
TextOutAFn real_text_out_a = nullptr;
TextOutWFn real_text_out_w = nullptr;
BeginPaintFn real_begin_paint = nullptr;
EndPaintFn real_end_paint = nullptr;

struct Watch {
  bool on = false;           // texts drawn now are judged
  std::string step;          // what is being drawn, for the messages
  std::set<std::string> texts;  // every text drawn (in the program's code page)
  std::map<std::string, std::string> cuts;  // "text" (step) -> why
  int judged = 0;
  DWORD thread = 0;          // the windows' thread: the one whose drawing is watched
  std::vector<HWND> painting;  // the windows between BeginPaint and EndPaint
  struct Mark {
    std::wstring text;
    HWND window;  // the window it was drawn in
    RECT screen;  // its marks on the screen
  };
  std::vector<Mark> marks;  // of the paint being judged
};
Watch watch;

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const char* text, int count) {
  const int length = count < 0 ? int(strlen(text)) : count;
  if (length == 0) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, length, &w[0], n);
  return w;
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\r') continue;
    if (c == L'\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

std::string Box(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Where a text's marks fall, found by drawing it once more, as the program drew it, into a
// bitmap of this test's own: a glyph may reach past the advance that the text's extent
// counts (a hinted stem, an overhang), and what lies beyond its control's edge is cut.
class InkCanvas {
 public:
  static constexpr int kWidth = 2048, kHeight = 256;
  InkCanvas() {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = kWidth;
    bi.bmiHeader.biHeight = -kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    SelectObject(dc_, bitmap_);
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, RGB(255, 255, 255));
  }
  ~InkCanvas() {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  // `draw` repeats the program's call on the canvas, shifted by (dx, dy); `area` (in the
  // program's logical units) holds every place the marks may fall. False: no marks.
  bool Find(HDC program, RECT area, const std::function<void(HDC, int, int)>& draw, RECT* ink) {
    const int w = std::min(int(area.right - area.left), kWidth), h = std::min(int(area.bottom - area.top), kHeight);
    if (w <= 0 || h <= 0 || bits_ == nullptr) return false;
    SelectObject(dc_, GetCurrentObject(program, OBJ_FONT));
    SetTextAlign(dc_, GetTextAlign(program) & ~UINT(TA_UPDATECP));
    SetTextCharacterExtra(dc_, GetTextCharacterExtra(program));
    for (int y = 0; y < h; ++y) memset(bits_ + size_t(y) * kWidth, 0, size_t(w) * 4);
    draw(dc_, -area.left, -area.top);
    GdiFlush();
    RECT found = {kWidth, kHeight, -1, -1};
    for (int y = 0; y < h; ++y) {
      const uint32_t* row = bits_ + size_t(y) * kWidth;
      for (int x = 0; x < w; ++x)
        if (row[x] & 0xFFFFFF) {
          found.left = std::min(found.left, LONG(x));
          found.right = std::max(found.right, LONG(x + 1));
          found.top = std::min(found.top, LONG(y));
          found.bottom = std::max(found.bottom, LONG(y + 1));
        }
    }
    if (found.right < 0) return false;
    OffsetRect(&found, area.left, area.top);
    *ink = found;
    return true;
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  uint32_t* bits_ = nullptr;
};

// Made for each case and deleted with it.
InkCanvas* canvas = nullptr;

InkCanvas& Canvas() { return *canvas; }

// The part of a text's marks (in the DC's logical units) that the DC's clipping leaves
// out. Only the columns count: a list's last row may be cut at the bottom by its scrolling.
bool CutByClip(HDC dc, RECT ink) {
  RECT box;
  const int kind = GetClipBox(dc, &box);
  if (kind == NULLREGION || kind == ERROR) return false;
  ink.top = std::max(ink.top, box.top);
  ink.bottom = std::min(ink.bottom, box.bottom);
  if (ink.top >= ink.bottom || ink.left >= ink.right) return false;  // out of view altogether
  HRGN clip = CreateRectRgn(0, 0, 0, 0);
  bool cut = false;
  if (GetClipRgn(dc, clip) == 1) {
    POINT corners[2] = {{ink.left, ink.top}, {ink.right, ink.bottom}};
    LPtoDP(dc, corners, 2);
    HRGN marks = CreateRectRgn(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
    CombineRgn(marks, marks, clip, RGN_DIFF);
    RECT left_over;
    cut = GetRgnBox(marks, &left_over) != NULLREGION;
    DeleteObject(marks);
  } else {
    cut = ink.left < box.left || ink.right > box.right;
  }
  DeleteObject(clip);
  return cut;
}

// Keeps where a text's marks fall on the screen, to be held against the other controls once
// the window is painted. A bitmap a window paints into stands for the window when it is the
// window's size (the framework's back buffer); a smaller one (a button's face) is not placed.
void Place(HDC dc, const RECT& ink, const std::wstring& text) {
  POINT c[2] = {{ink.left, ink.top}, {ink.right, ink.bottom}};
  LPtoDP(dc, c, 2);
  HWND w = WindowFromDC(dc);
  POINT origin = {0, 0};
  if (w != nullptr) {
    GetDCOrgEx(dc, &origin);
  } else {
    if (watch.painting.empty()) return;
    w = watch.painting.back();
    BITMAP b = {};
    GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof b, &b);
    RECT client;
    GetClientRect(w, &client);
    if (b.bmWidth != client.right || b.bmHeight != client.bottom) return;
    ClientToScreen(w, &origin);
  }
  watch.marks.push_back({text, w, {c[0].x + origin.x, c[0].y + origin.y, c[1].x + origin.x, c[1].y + origin.y}});
}

void Record(const std::wstring& text, const std::string& why) {
  watch.cuts["\"" + Utf8(text) + "\" (" + watch.step + ")"] = why;
}

bool Blank(const std::wstring& text) {
  for (wchar_t c : text)
    if (!iswspace(c)) return false;
  return true;
}

// A text drawn with DrawText into its rectangle: its extent in the font it is drawn with
// against the rectangle's width, and its marks against the rectangle (unless drawn
// without clipping) and against the DC's clipping, which the framework sets to the
// control's box.
void JudgeDrawText(HDC dc, const std::wstring& text, const RECT& rect, UINT format) {
  if (format & DT_CALCRECT) return;
  if (GetCurrentThreadId() != watch.thread) return;
  watch.texts.insert(Narrow(text));
  if (!watch.on || Blank(text)) return;
  ++watch.judged;
  std::wstring shown = text;
  if (!(format & DT_NOPREFIX)) {
    shown.clear();
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == L'&' && i + 1 < text.size()) ++i;
      shown += text[i];
    }
  }
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  const int room = rect.right - rect.left, high = rect.bottom - rect.top;
  int need_width = 0, need_height = 0;
  if (format & DT_WORDBREAK) {
    RECT need = {0, 0, room, 0};
    real_draw_text_w(dc, text.c_str(), int(text.size()), &need, (format & ~UINT(DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
    need_width = need.right - need.left, need_height = need.bottom - need.top;
  } else {
    const std::vector<std::wstring> lines = (format & DT_SINGLELINE) ? std::vector<std::wstring>{shown} : Lines(shown);
    for (const std::wstring& l : lines) {
      std::wstring marks = l;
      while (!marks.empty() && iswspace(marks.back())) marks.pop_back();
      SIZE s = {0, 0};
      if (!marks.empty()) GetTextExtentPoint32W(dc, marks.c_str(), int(marks.size()), &s);
      need_width = std::max(need_width, int(s.cx));
    }
    need_height = int(lines.size()) * (tm.tmHeight - tm.tmInternalLeading);
  }
  if (need_width > room || need_height > high) {
    Record(text, "it needs " + std::to_string(need_width) + " x " + std::to_string(need_height) + " pixels, has " +
                     std::to_string(room) + " x " + std::to_string(high) + " in " + Box(rect));
    return;
  }
  const int margin = 4 * tm.tmHeight + tm.tmMaxCharWidth;
  RECT area = {rect.left - margin, rect.top - margin, rect.right + margin, rect.bottom + margin};
  RECT ink;
  if (!Canvas().Find(dc, area,
                     [&](HDC canvas, int dx, int dy) {
                       RECT r = rect;
                       OffsetRect(&r, dx, dy);
                       real_draw_text_w(canvas, text.c_str(), int(text.size()), &r, format | DT_NOCLIP);
                     },
                     &ink))
    return;
  if (!(format & DT_NOCLIP) && (ink.left < rect.left || ink.right > rect.right)) {
    Record(text, "its marks " + Box(ink) + " reach out of " + Box(rect));
    return;
  }
  if (CutByClip(dc, ink)) {
    RECT clip;
    GetClipBox(dc, &clip);
    Record(text, "its marks " + Box(ink) + " are clipped to " + Box(clip));
    return;
  }
  Place(dc, ink, text);
}

// A text drawn from a point (TextOut, ExtTextOut); `clip` when ExtTextOut clips it to one,
// `dx` the advances it is drawn with when it is given them.
void JudgeTextOut(HDC dc, int x, int y, const std::wstring& text, UINT options, const RECT* clip,
                  const INT* dx = nullptr) {
  if (GetCurrentThreadId() != watch.thread) return;
  watch.texts.insert(Narrow(text));
  if (!watch.on || Blank(text)) return;
  ++watch.judged;
  if (GetTextAlign(dc) & TA_UPDATECP) {
    POINT p;
    GetCurrentPositionEx(dc, &p);
    x = p.x, y = p.y;
  }
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  SIZE s = {0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s);
  if (dx != nullptr) {
    s.cx = 0;
    for (size_t i = 0; i < text.size(); ++i) s.cx += std::abs(dx[i]);
  }
  const int margin = 2 * tm.tmHeight + tm.tmMaxCharWidth;
  RECT area = {x - s.cx - margin, y - tm.tmHeight - margin, x + s.cx + margin, y + tm.tmHeight + margin};
  RECT ink;
  if (!Canvas().Find(dc, area,
                     [&](HDC canvas, int shift_x, int shift_y) {
                       real_ext_text_out_w(canvas, x + shift_x, y + shift_y, options & ~UINT(ETO_OPAQUE | ETO_CLIPPED),
                                           nullptr, text.c_str(), UINT(text.size()), dx);
                     },
                     &ink))
    return;
  if (clip != nullptr && (ink.left < clip->left || ink.right > clip->right)) {
    Record(text, "its marks " + Box(ink) + " are clipped to " + Box(*clip));
    return;
  }
  if (CutByClip(dc, ink)) {
    RECT box;
    GetClipBox(dc, &box);
    Record(text, "its marks " + Box(ink) + " are clipped to " + Box(box));
    return;
  }
  Place(dc, ink, text);
}

int WINAPI WatchedDrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
  if (text != nullptr && rect != nullptr) JudgeDrawText(dc, Wide(text, count), *rect, format);
  return real_draw_text_a(dc, text, count, rect, format);
}
int WINAPI WatchedDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (text != nullptr && rect != nullptr)
    JudgeDrawText(dc, count < 0 ? std::wstring(text) : std::wstring(text, size_t(count)), *rect, format);
  return real_draw_text_w(dc, text, count, rect, format);
}
BOOL WINAPI WatchedExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                               const INT* dx) {
  if (text != nullptr && count > 0 && !(options & ETO_GLYPH_INDEX) && dx == nullptr)
    JudgeTextOut(dc, x, y, Wide(text, int(count)), options, (options & ETO_CLIPPED) ? rect : nullptr);
  return real_ext_text_out_a(dc, x, y, options, rect, text, count, dx);
}
BOOL WINAPI WatchedExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                               const INT* dx) {
  if (text != nullptr && count > 0 && !(options & (ETO_GLYPH_INDEX | ETO_PDY)))
    JudgeTextOut(dc, x, y, std::wstring(text, count), options, (options & ETO_CLIPPED) ? rect : nullptr, dx);
  return real_ext_text_out_w(dc, x, y, options, rect, text, count, dx);
}
BOOL WINAPI WatchedTextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
  if (text != nullptr && count > 0) JudgeTextOut(dc, x, y, Wide(text, count), 0, nullptr);
  return real_text_out_a(dc, x, y, text, count);
}
BOOL WINAPI WatchedTextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (text != nullptr && count > 0) JudgeTextOut(dc, x, y, std::wstring(text, size_t(count)), 0, nullptr);
  return real_text_out_w(dc, x, y, text, count);
}

HDC WINAPI WatchedBeginPaint(HWND w, LPPAINTSTRUCT ps) {
  if (GetCurrentThreadId() == watch.thread) watch.painting.push_back(w);
  return real_begin_paint(w, ps);
}
BOOL WINAPI WatchedEndPaint(HWND w, const PAINTSTRUCT* ps) {
  if (GetCurrentThreadId() == watch.thread && !watch.painting.empty()) watch.painting.pop_back();
  return real_end_paint(w, ps);
}

// The import slots pointed at the watchers, with what they held.
std::vector<std::pair<ULONG_PTR*, ULONG_PTR>> patched;

void SetSlot(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD old = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

// Gives the import slots back what they held.
void StopWatching() {
  for (const auto& [slot, value] : patched) SetSlot(slot, value);
  patched.clear();
}

// Points this program's imports of the text functions at the watchers; the names of those
// it does not import.
std::string WatchTextDrawing() {
  struct Hook {
    const char* dll;
    const char* name;
    void* watcher;
    void** real;
  } hooks[] = {
      {"user32.dll", "DrawTextA", reinterpret_cast<void*>(&WatchedDrawTextA), reinterpret_cast<void**>(&real_draw_text_a)},
      {"user32.dll", "DrawTextW", reinterpret_cast<void*>(&WatchedDrawTextW), reinterpret_cast<void**>(&real_draw_text_w)},
      {"gdi32.dll", "ExtTextOutA", reinterpret_cast<void*>(&WatchedExtTextOutA), reinterpret_cast<void**>(&real_ext_text_out_a)},
      {"gdi32.dll", "ExtTextOutW", reinterpret_cast<void*>(&WatchedExtTextOutW), reinterpret_cast<void**>(&real_ext_text_out_w)},
      {"gdi32.dll", "TextOutA", reinterpret_cast<void*>(&WatchedTextOutA), reinterpret_cast<void**>(&real_text_out_a)},
      {"gdi32.dll", "TextOutW", reinterpret_cast<void*>(&WatchedTextOutW), reinterpret_cast<void**>(&real_text_out_w)},
      {"user32.dll", "BeginPaint", reinterpret_cast<void*>(&WatchedBeginPaint), reinterpret_cast<void**>(&real_begin_paint)},
      {"user32.dll", "EndPaint", reinterpret_cast<void*>(&WatchedEndPaint), reinterpret_cast<void**>(&real_end_paint)},
  };
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::string missing;
  for (Hook& h : hooks) {
    void* target = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(h.dll), h.name));
    *h.real = target;
    bool found = false;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
      if (_stricmp(reinterpret_cast<char*>(base + d->Name), h.dll) != 0) continue;
      for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function != 0; ++t) {
        if (reinterpret_cast<void*>(t->u1.Function) != target) continue;
        auto* slot = reinterpret_cast<ULONG_PTR*>(&t->u1.Function);
        patched.push_back({slot, *slot});
        SetSlot(slot, reinterpret_cast<ULONG_PTR>(h.watcher));
        found = true;
      }
    }
    if (!found) missing += std::string(missing.empty() ? "" : ", ") + h.name;
  }
  return missing;
}

// ---- the controls ----------------------------------------------------------------------

std::string TypeName(const TmyControl* c) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(*c).name(), nullptr, nullptr, &status);
  std::string s = status == 0 && name != nullptr ? name : typeid(*c).name();
  free(name);
  return s;
}

std::string Describe(TmyControl* c) {
  std::string text;
  if (auto* l = dynamic_cast<Tmy_Label*>(c))
    text = l->caption.c_str();
  else if (auto* b = dynamic_cast<Tmy_Btn*>(c))
    text = b->caption.c_str();
  else if (auto* x = dynamic_cast<CtbCheckBox*>(c))
    text = x->caption.c_str();
  else if (c->window != nullptr) {
    char t[128] = {};
    GetWindowTextA(c->window, t, sizeof t);
    text = t;
  }
  const RECT& b = c->bounds;
  return TypeName(c) + (text.empty() ? "" : " \"" + Utf8(Wide(text.c_str(), -1)) + "\"") + " " + Box(b);
}

bool Shown(TmyControl* c) {
  if (c->TestState(kStateHidden)) return false;
  return c->window == nullptr || IsWindowVisible(c->window);
}

// Controls that stand over another on purpose: a drop-down list's arrow button overlaps
// its field's right edge by a pixel, so the two frames meet in one line; check boxes
// stacked closer than their height share margins, as their square and text keep to the
// middle 13 pixels.
bool MeantToCover(TmyControl* a, TmyControl* b) {
  if (dynamic_cast<CtbCheckBox*>(a) && dynamic_cast<CtbCheckBox*>(b)) {
    RECT both;
    IntersectRect(&both, &a->bounds, &b->bounds);
    if (both.bottom - both.top <= (a->GetHeight() - 13) / 2) return true;
  }
  for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
    if (auto* button = dynamic_cast<CtbDropDownListButton*>(x)) {
      TmyComponent* owner = button->holder ? button->holder->owner->GetDropDownOwner() : nullptr;
      if (owner == y) return true;
    }
  }
  return false;
}

// Shown siblings whose boxes share pixels, under every control of the tree.
void FindOverlaps(TmyControl* parent, const std::string& where, std::set<std::string>* found) {
  std::vector<TmyControl*> shown;
  for (TmyControl* c = parent->FirstChild(); c != nullptr; c = c->NextSibling())
    if (Shown(c)) shown.push_back(c);
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      RECT both;
      if (!IntersectRect(&both, &shown[i]->bounds, &shown[j]->bounds) || MeantToCover(shown[i], shown[j])) continue;
      found->insert(Describe(shown[i]) + " and " + Describe(shown[j]) + " overlap in " + TypeName(parent) + " (" +
                    where + ")");
    }
  for (TmyControl* c : shown) FindOverlaps(c, where, found);
}

// A control's box on the screen: a window's rectangle, or the box inside its parents.
RECT ScreenBox(TmyControl* c) {
  RECT r = c->bounds;
  if (c->window != nullptr) {
    GetWindowRect(c->window, &r);
    return r;
  }
  // The framework takes the box's corner through its windowless parents to the screen.
  POINT corner = {0, 0};
  c->ClientToScreen(&corner, false);
  OffsetRect(&r, corner.x - r.left, corner.y - r.top);
  return r;
}

// The windowless control of a window that holds a point of the screen: the one that drew
// there.
TmyControl* PainterAt(TmyControl* parent, POINT p) {
  for (TmyControl* c = parent->FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (c->window != nullptr || !Shown(c)) continue;
    RECT r = ScreenBox(c);
    if (PtInRect(&r, p)) return PainterAt(c, p);
  }
  return parent;
}

// The shown controls of a window other than the painter, its parents and its parts.
void OthersThan(TmyControl* parent, TmyControl* painter, std::vector<TmyControl*>* out) {
  for (TmyControl* c = parent->FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (!Shown(c) || c == painter) continue;
    if (!c->HasDescendant(painter)) out->push_back(c);
    if (c->window == nullptr) OthersThan(c, painter, out);
  }
}

// A label without a frame shows nothing but its text: what its box holds beyond the text
// may be met by another text (a sentence continued in a label of another font).
bool OnlyText(TmyControl* c) {
  return dynamic_cast<Tmy_Label*>(c) != nullptr && c->GetFrameStyle() == 0;
}

// The texts of the last paint whose marks touch or run under another control than the one
// that drew them, or the marks of another's text: not a pixel is left between the two.
void FindTouches(const std::string& step) {
  std::vector<TmyControl*> painters;
  for (const Watch::Mark& m : watch.marks) {
    TmyComponent* window = ControlFromHwnd(m.window);
    const POINT centre = {(m.screen.left + m.screen.right) / 2, (m.screen.top + m.screen.bottom) / 2};
    painters.push_back(window != nullptr ? PainterAt(window, centre) : nullptr);
  }
  for (size_t i = 0; i < watch.marks.size(); ++i) {
    const Watch::Mark& m = watch.marks[i];
    if (painters[i] == nullptr) continue;
    RECT around = m.screen;
    InflateRect(&around, 1, 0);
    std::string touched;
    std::vector<TmyControl*> others;
    OthersThan(ControlFromHwnd(m.window), painters[i], &others);
    for (TmyControl* o : others) {
      RECT box = ScreenBox(o), both;
      if (!OnlyText(o) && IntersectRect(&both, &around, &box)) {
        touched = Describe(o) + " at " + Box(box);
        break;
      }
    }
    for (size_t j = 0; j < watch.marks.size() && touched.empty(); ++j) {
      RECT both;
      if (painters[j] != nullptr && painters[j] != painters[i] && IntersectRect(&both, &around, &watch.marks[j].screen))
        touched = "the marks of \"" + Utf8(watch.marks[j].text) + "\" at " + Box(watch.marks[j].screen);
    }
    if (!touched.empty())
      watch.cuts["\"" + Utf8(m.text) + "\" (" + step + ")"] = "its marks " + Box(m.screen) + " on the screen touch " + touched;
  }
  watch.marks.clear();
}

template <class T>
void Collect(TmyControl* parent, std::vector<T*>* out) {
  for (TmyControl* c = parent->FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (!Shown(c)) continue;
    if (auto* t = dynamic_cast<T*>(c)) out->push_back(t);
    Collect(c, out);
  }
}

// ---- running what opens its own loop ---------------------------------------------------

// A window that runs a loop of its own on this thread (a dialog, a drop-down list): `open`
// starts it and returns when it has closed; `inside` runs on this thread, from within that
// loop, once `find` sees the window, and then the window is asked to close.
struct Nested {
  std::function<HWND()> find;
  std::function<void(HWND)> inside;
  DWORD start = 0;
  int seen = 0;
  bool done = false;
  bool overdue = false;
  UINT_PTR timer = 0;
};
Nested* nested = nullptr;

BOOL CALLBACK CloseOthers(HWND w, LPARAM main) {
  if (w != HWND(main) && IsWindowVisible(w)) PostMessageA(w, WM_CLOSE, 0, 0);
  return TRUE;
}

HWND main_window = nullptr;

void CALLBACK NestedTick(HWND, UINT, UINT_PTR, DWORD) {
  Nested* n = nested;
  if (n == nullptr || n->done) return;
  HWND w = n->find();
  // Seen twice: its loop runs and has painted once.
  if (w != nullptr && ++n->seen >= 2) {
    n->done = true;
    KillTimer(nullptr, n->timer);
    n->inside(w);
    PostMessageA(w, WM_CLOSE, 0, 0);
    return;
  }
  if (GetTickCount() - n->start > 20000) {
    n->done = n->overdue = true;
    KillTimer(nullptr, n->timer);
    EnumThreadWindows(GetCurrentThreadId(), CloseOthers, LPARAM(main_window));
  }
}

bool WhileOpen(const std::function<void()>& open, const std::function<HWND()>& find,
               const std::function<void(HWND)>& inside) {
  Nested n;
  n.find = find;
  n.inside = inside;
  n.start = GetTickCount();
  Nested* outer = nested;
  nested = &n;
  n.timer = SetTimer(nullptr, 0, 50, NestedTick);
  open();
  if (!n.done) KillTimer(nullptr, n.timer);
  nested = outer;
  return n.done && !n.overdue;
}

struct Search {
  HWND skip;
  HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  if (w != s->skip && IsWindowVisible(w) && IsWindowEnabled(w) &&
      (GetWindowLongA(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// A captioned window of this thread other than the ones given.
HWND OtherDialog(HWND skip) {
  Search s{skip};
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// ---- the language file, read by Python -------------------------------------------------

// The texts of some numbers as Python reads them from the language file (cp1252, as the
// program's code page has them).
std::map<int, std::string> TextsFromFile(const char* language, const std::vector<int>& numbers) {
  std::string list;
  for (int n : numbers) list += std::to_string(n) + " ";
  halvex_test::NativeResult r = halvex_test::RunPython(
      "import re, sys\n"
      "texts = {}\n"
      "for line in re.split(r'[\\r\\n]', open(sys.argv[1], 'rb').read().decode('utf-16')):\n"
      "    if '=' in line:\n"
      "        n, t = line.split('=', 1)\n"
      "        texts[int(n)] = t\n"
      "for n in sys.argv[2:]:\n"
      "    sys.stdout.buffer.write(('%s=%s\\n' % (n, texts[int(n)])).encode('cp1252'))\n",
      halvex_test::ShellQuote(std::string(HALVEX_SOURCE_DIR "/app/defs/Language-") + language + ".lng") + " " + list);
  std::map<int, std::string> out;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[atoi(line.c_str())] = line.substr(eq + 1);
  }
  return out;
}

// The menu texts of the bar and of its menus, by position; separators give "".
std::vector<std::string> MenuTexts(HWND window) {
  std::vector<std::string> texts;
  HMENU bar = GetMenu(window);
  for (int i = 0; i < GetMenuItemCount(bar); ++i) {
    char text[256] = {};
    GetMenuStringA(bar, UINT(i), text, sizeof text, MF_BYPOSITION);
    texts.push_back(text);
    HMENU sub = GetSubMenu(bar, i);
    for (int j = 0; sub != nullptr && j < GetMenuItemCount(sub); ++j) {
      char item[256] = {};
      GetMenuStringA(sub, UINT(j), item, sizeof item, MF_BYPOSITION);
      texts.push_back(std::string("  ") + item);
    }
  }
  return texts;
}

int CALLBACK CountFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  ++*reinterpret_cast<int*>(found);
  return 0;
}

// Arial, or Liberation Sans with its metrics, for which the labels are laid out.
bool HasArialMetrics() {
  HDC dc = GetDC(nullptr);
  int found = 0;
  for (const char* face : {"Arial", "Liberation Sans"}) {
    LOGFONTA lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    strcpy(lf.lfFaceName, face);
    EnumFontFamiliesExA(dc, &lf, CountFace, reinterpret_cast<LPARAM>(&found), 0);
  }
  ReleaseDC(nullptr, dc);
  return found > 0;
}

// ---- the walk --------------------------------------------------------------------------

class TextFitTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    AppContext.Init();
    ASSERT_EQ(LoadReceiverApi(), 0);
  }
  void SetUp() override {
    if (!HasArialMetrics())
      HALVEX_SKIP_MISSING_TOOL("no face with Arial's metrics (Arial or Liberation Sans): scripts/setup.sh installs "
                               "fonts-liberation");
    halvex_test::RunProgram("reg delete HKCU\\Software\\Corvalen /f");
    const std::string missing = WatchTextDrawing();
    ASSERT_TRUE(missing.find("DrawTextA") == std::string::npos && missing.find("ExtTextOutW") == std::string::npos &&
                missing.find("BeginPaint") == std::string::npos)
        << "this program imports none of " << missing;
    canvas = new InkCanvas;
    language = GetParam();
    prefix = language[0] ? "deutsch_" : "english_";
    ClearTranslationTable();
    defs = halvex_test::WindowsPath(HALVEX_SOURCE_DIR "/app/defs") + "\\";
    if (language[0]) LoadLanguageFileFrom(defs.c_str(), language.c_str());
    InitShortcutActions();
    watch = Watch();
    watch.thread = GetCurrentThreadId();
  }
  void TearDown() override {
    watch.on = false;
    StopWatching();
    delete canvas;
    canvas = nullptr;
    ClearTranslationTable();
    InitShortcutActions();
    halvex_test::RunProgram("reg delete HKCU\\Software\\Corvalen /f");
  }

  // Paints a window whole, every text judged as it is drawn; then its controls, each list's
  // items in its box and each drop-down list.
  void Measure(HWND w, const std::string& step, bool lists = true) {
    watch.step = step;
    watch.on = true;
    watch.marks.clear();
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    watch.on = false;
    FindTouches(step);
    TmyComponent* top = ControlFromHwnd(w);
    if (top == nullptr) return;
    FindOverlaps(top, step, &overlaps);
    if (!lists) return;
    std::vector<TmyComboBox2*> combos;
    Collect(top, &combos);
    for (TmyComboBox2* c : combos) ItemsInBox(c, step);
    std::vector<TmyControl*> all;
    Collect(top, &all);
    for (TmyControl* c : all)
      if (auto* list = dynamic_cast<CtbDropDownListControl*>(c)) OpenList(list, step);
  }

  // Each item shown in the list's box in turn, the choice handler unbound meanwhile.
  void ItemsInBox(TmyComboBox2* combo, const std::string& step) {
    if (!measured.insert(combo).second || combo->window == nullptr) return;
    const TmyCallback<TmyControl*> chosen = combo->SelectionChangedEvent;
    combo->SelectionChangedEvent.Clear();
    const int was = combo->selected_index;
    for (int i = 0; i < combo->GetItemCount(); ++i) {
      combo->SetItemIndex(i);
      watch.step = step + ", item " + std::to_string(i) + " of a list";
      watch.on = true;
      RedrawWindow(combo->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
      watch.on = false;
      FindTouches(watch.step);
    }
    combo->SetItemIndex(was);
    combo->SelectionChangedEvent = chosen;
    RedrawWindow(combo->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }

  // The drop-down list opened and painted: its rows as they are drawn.
  void OpenList(CtbDropDownListControl* list, const std::string& step) {
    if (list->drop_down_list == nullptr || !list->CanDropDown() || list->GetDropDownItemCount() == 0) return;
    // Lists alike (the same kind, width and items) are opened once.
    TmyComponent* owner = list->GetDropDownOwner();
    std::string key = TypeName(owner) + "/" + std::to_string(owner->GetWidth()) + "/" +
                      std::to_string(list->GetDropDownItemCount()) + "/" + list->GetDropDownItemText(0).c_str() + "/" +
                      list->GetDropDownSuffixText().c_str();
    if (!opened.insert(key).second) return;
    CtbDropDownList* holder = list->drop_down_list;
    const bool ran = WhileOpen([&] { holder->Open(false); },
                               [&]() -> HWND { return holder->window != nullptr ? holder->window->window : nullptr; },
                               [&](HWND w) {
                                 Measure(w, step + ", drop-down list of " + Describe(owner), false);
                                 // One list of values with a unit, and the palettes' list, as the operator sees them.
                                 const bool palettes = std::string(list->GetDropDownItemText(0).c_str()) == "Gray";
                                 if ((!list->GetDropDownSuffixText().IsEmpty() && !unit_list_pictured) ||
                                     (palettes && !palette_list_pictured)) {
                                   (palettes ? palette_list_pictured : unit_list_pictured) = true;
                                   Picture(palettes ? "palette_list" : "unit_list");
                                 }
                               });
    EXPECT_TRUE(ran) << "the drop-down list of " << Describe(owner) << " (" << step << ") did not open and close";
  }

  // A dialog of this thread, opened by `open`: painted and walked from within its loop.
  void Dialog(const std::string& name, const std::function<void()>& open,
              const std::function<void(HWND)>& more = nullptr) {
    const std::string step = (language[0] ? language : std::string("English")) + ", " + name;
    const bool ran = WhileOpen(open, [] { return OtherDialog(main_window); }, [&](HWND w) {
      ui::Painted(2000);
      Measure(w, step);
      if (more) more(w);
      ui::Painted(2000);
      halvex_test::RootScreenshot shot;
      EXPECT_EQ(shot.Take(prefix + name + ".png"), "");
    });
    EXPECT_TRUE(ran) << name << " did not open and close";
  }

  void Picture(const std::string& name) {
    ui::Painted(2000);
    halvex_test::RootScreenshot shot;
    EXPECT_EQ(shot.Take(prefix + name + ".png"), "");
  }

  void Report() {
    for (const auto& [text, why] : watch.cuts) ADD_FAILURE() << text << ": " << why;
    for (const std::string& o : overlaps) ADD_FAILURE() << o;
    printf("%s: %d texts judged, %zu cut, %zu overlaps\n", language[0] ? language.c_str() : "English", watch.judged,
           watch.cuts.size(), overlaps.size());
  }

  std::string language, prefix, defs;
  std::set<std::string> overlaps;
  std::set<void*> measured;
  std::set<std::string> opened;
  bool unit_list_pictured = false, palette_list_pictured = false;
};

TEST_P(TextFitTest, EveryTextFitsItsBoxAndNoControlCoversAnother) {
  const std::string name = language[0] ? language : "English";
  // The program's Defs folder as it comes: the languages found there decide the menu.
  std::vector<std::string> languages;
  ListLanguagesIn(defs.c_str(), &languages);
  AppContext.more_than_one_language = languages.size() >= 2;
  CtbReceiver receiver;
  ASSERT_TRUE(receiver.Open(nullptr));
  auto* main = new CMainWnd(&receiver);
  main_window = main->window;
  ShowWindow(main_window, SW_SHOW);
  SetForegroundWindow(main_window);
  ui::Painted(3000);

  // The first screen.
  Measure(main_window, name + ", first screen");
  Picture("first_screen");
  if (language[0]) {
    // Texts of the status row, the range panels' tool rows and the channel panels' header
    // rows, all on the first screen.
    const std::vector<int> shown = {180, 181, 182, 183, 184, 200, 201, 202, 300, 301};
    const std::map<int, std::string> expected = TextsFromFile(language.c_str(), shown);
    ASSERT_EQ(expected.size(), shown.size()) << "Python read the file";
    for (const auto& [number, text] : expected)
      EXPECT_EQ(watch.texts.count(text), 1u) << number << " \"" << text << "\" is drawn";
    // The menus: File (Exit), Options (Time, Keyboard shortcuts, Color Scheme, Languages, RTP
    // Streaming, Restore factory defaults) and Help (Contents, About), with their separators;
    // the Languages entry is there, since the folder holds a second language.
    const std::vector<int> menu_numbers = {50, 67, 68, 74, 80, 92, 96, 97, 98, 116, 117, 119};
    std::map<int, std::string> m = TextsFromFile(language.c_str(), menu_numbers);
    ASSERT_EQ(m.size(), menu_numbers.size());
    const std::vector<std::string> expected_menus = {
        m[50], "  " + m[67], m[68], "  " + m[74], "  " + m[80], "  ", "  " + m[92], "  " + m[96], "  ",
        "  " + m[97], "  ", "  " + m[98], m[116], "  " + m[117], "  ", "  " + m[119]};
    EXPECT_EQ(MenuTexts(main_window), expected_menus);
  }

  CtbReceiverPanel* panel = main->receiver_panel;
  ASSERT_NE(panel, nullptr);
  CtbRangePanel* ranges[2] = {panel->AmPanel, panel->FmPanel};
  // The ranges' other display modes; the waterfall's palette editor.
  for (int mode : {1, 2}) {
    for (CtbRangePanel* r : ranges) r->SetDisplayMode(mode);
    ui::Painted(2000);
    Measure(main_window, name + ", display mode " + std::to_string(mode));
    Picture(mode == 1 ? "waterfalls" : "activity");
    if (mode != 1) continue;
    for (CtbRangePanel* r : ranges) {
      CtbWaterfall* w = r->Waterfall;
      POINT p = {w->GetFrameSize() + w->plot.left - 4, w->GetFrameSize() + (w->plot.top + w->plot.bottom) / 2};
      ClientToScreen(w->window, &p);
      SetForegroundWindow(main_window);
      ui::PointerTo(p);
      ui::Button(true, true);
      ui::Pump(30);
      ui::Button(true, false);
      EXPECT_TRUE(ui::PumpUntil([&] { return w->overlay_shown && w->slide_offset == 0; }, 5000))
          << "the palette editor slides in";
      ui::Painted(1000);
      Measure(main_window, name + ", palette editor", false);
      if (r == ranges[0]) Picture("palette_editor");
      ui::PointerTo(p);
      ui::Button(true, true);
      ui::Pump(30);
      ui::Button(true, false);
      EXPECT_TRUE(ui::PumpUntil([&] { return !w->overlay_shown; }, 5000)) << "the palette editor slides out";
    }
  }
  for (CtbRangePanel* r : ranges) r->SetDisplayMode(0);

  // A channel of each range on every page, with its tools, its recorder and the options.
  for (CtbRangePanel* r : ranges) {
    ASSERT_FALSE(r->ChannelPanels.empty());
    CtbChannelPanel* channel = r->ChannelPanels[0];
    const std::string where = name + ", " + (r == ranges[0] ? "AM" : "FM") + " channel";
    channel->SetExpanded(true);
    channel->ToolsButton->SetChecked(1, true);
    const char* pages[4] = {"spectrum page", "waterfall page", "audio page", "settings page"};
    CtbButton* tabs[4] = {channel->SpectrumTabButton, channel->WaterfallTabButton, channel->AudioTabButton,
                          channel->SettingsTabButton};
    for (int recorder = 0; recorder < 3; ++recorder) {
      if (recorder == 1) channel->RecButton->SetChecked(1, true);
      if (recorder == 2) {
        ASSERT_NE(channel->RecorderPanel.Made(), nullptr);
        channel->RecorderPanel->OptionsButton->SetChecked(1, true);
        EXPECT_TRUE(ui::PumpUntil([&] { return channel->RecorderPanel->expanded; }, 5000))
            << "the recorder's options open";
      }
      for (int i = 0; i < 4; ++i) {
        tabs[i]->SetChecked(1, true);
        ui::Painted(1000);
        const std::string step = where + ", " + pages[i] +
                                 (recorder == 1 ? " with the recorder" : recorder == 2 ? " with the recorder's options" : "");
        Measure(main_window, step);
        if (r == ranges[0] && i == 3) Picture(recorder == 0 ? "channel_settings" : recorder == 2 ? "recorder_options" : "channel_recorder");
      }
    }
    channel->RecorderPanel->OptionsButton->SetChecked(0, true);
    channel->RecButton->SetChecked(0, true);
    tabs[0]->SetChecked(1, true);
    channel->ToolsButton->SetChecked(0, true);
    channel->SetExpanded(false);
  }

  // The dialogs.
  CtbRangePanel* am = ranges[0];
  Dialog("threshold", [&] { CtbThresholdWindow::ShowModal(am); });
  Dialog("rtp_settings", [&] {
    CtbRTPSettings record;
    CtbRTPSettingsWindow::ShowModal(main_window, record);
  });
  {
    // With one exclusion, so its row is drawn too.
    CtbActivityExclusions& list = am->Range->Activity().Exclusions();
    const ActivityExclusion sender = {1, 990000, 1010000, L"Ortssender"};
    ActivityExclusion* added = list.Add(&sender);
    Dialog("exclusions", [&] {
      auto* w = new CtbActivityExclusionsWindow(&list, main);
      w->ShowModal();
      delete w;
    });
    if (added != nullptr) list.Remove(added);
  }
  Dialog("exclusion_edit", [&] {
    ActivityExclusion record = {1, 990000, 1010000, L"Ortssender"};
    CtbActivityExclusionEditWindow::ShowModal(main, &record, "New", am->Range);
  });
  Dialog("shortcuts", [&] { ShowShortcutsWindow(main); });
  Dialog("languages", [&] { ShowLanguageWindow(main); });
  Dialog("about", [&] { ShowAboutWindow(main); });
  Dialog("color_scheme_editor", [&] { ShowColorSchemeEditor(main_window); }, [&](HWND w) {
    // Every group of colours in its turn.
    auto* editor = dynamic_cast<CtbColorSchemeEditWindow*>(ControlFromHwnd(w));
    ASSERT_NE(editor, nullptr);
    const int shown = editor->current_group;
    for (int g = 0; g < kEditorGroupRoom; ++g) {
      if (g == shown || editor->group_controls[g].empty()) continue;
      editor->ShowGroup(g);
      ui::Painted(1000);
      Measure(w, name + ", color scheme editor, group " + std::to_string(g));
    }
    editor->ShowGroup(shown);
  });
  Dialog(
      "selection", [&] {
        CtbReceiver other;
        auto* w = new CtbSelectReceiverWindow(main_window, &other);
        w->ShowModal();
        delete w;
      },
      [&](HWND w) {
        auto* s = dynamic_cast<CtbSelectReceiverWindow*>(ControlFromHwnd(w));
        ASSERT_NE(s, nullptr);
        s->ShowListPage(!s->list_page);
        ui::Painted(1000);
        Measure(w, name + ", selection's other page");
      });

  Report();
  DestroyWindow(main_window);
  main_window = nullptr;
  ui::Pump(200);
  receiver.Close();
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitTest, ::testing::Values("", "Deutsch"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] ? info.param : "English");
                         });

}  // namespace
