// What the display tests share: a host window in place of the panels, the panels' font,
// data handed over from a worker thread, a picture of the screen read back at plot
// coordinates, and recorders for the owner callbacks.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "displays/spectrum_data_display.h"
#include "src/tests/window_support.h"
#include "support/screenshot.h"
#include "support/unix_start.h"
#include "support/skip.h"
#include "support/test_watch.h"

namespace disp_test {

// Arial, character height 11, as the application's normal UI font.
inline HFONT UiFont() {
  static HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
  return font;
}

// Width and height of a text in a font, as the layouts measure them.
inline SIZE Measure(const char* text, HFONT font = UiFont()) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE s = {0, 0};
  GetTextExtentPoint32A(dc, text, int(strlen(text)), &s);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return s;
}

// The channel-wise mix the displays use for trace opacity, written out.
inline COLORREF Blend(COLORREF a, COLORREF b, unsigned w) {
  auto ch = [&](int shift) {
    return ((((a >> shift) & 0xFF) * w + ((b >> shift) & 0xFF) * (255 - w)) >> 8) << shift;
  };
  return ch(0) | ch(8) | ch(16);
}

// Runs f on a second thread, as the receiver's data threads call the displays.
inline void OnWorker(const std::function<void()>& f) {
  std::thread t(f);
  halvex_test::Join(t, "the worker thread");
}

// Screen position of a plot coordinate of a display.
inline POINT ScreenOf(CtbSpectrumDataDisplay* d, int x, int y) {
  POINT p = {x + d->FrameWidth(), y + d->FrameWidth()};
  ClientToScreen(d->Window(), &p);
  return p;
}

// A picture of the whole display; pixels read at a display's plot coordinates.
class Shot {
 public:
  // Empty when taken, else the reason.
  std::string Take(const std::string& name) { return shot_.Take(name); }
  COLORREF At(CtbSpectrumDataDisplay* d, int x, int y) const {
    const POINT p = ScreenOf(d, x, y);
    return shot_.Pixel(p.x, p.y);
  }
  COLORREF Screen(int x, int y) const { return shot_.Pixel(x, y); }

 private:
  halvex_test::RootScreenshot shot_;
};

#define TAKE_SHOT(shot, name)                        \
  do {                                               \
    const std::string why_ = (shot).Take(name);      \
    if (!why_.empty()) HALVEX_SKIP_MISSING_TOOL(why_); \
  } while (0)

inline std::string Hex(COLORREF c) {
  char b[16];
  snprintf(b, sizeof b, "%06lX", (unsigned long)(c & 0xFFFFFF));
  return b;
}

// Real input helpers on top of the framework tests' ones.
// Moves the pointer and waits until the system has it there and the window's queue is
// empty, so a loaded machine does not hand the next press to an earlier position.
inline void MoveTo(CtbSpectrumDataDisplay* d, int x, int y) { ui::PointerTo(ScreenOf(d, x, y)); }

inline void ClickAt(CtbSpectrumDataDisplay* d, int x, int y) {
  MoveTo(d, x, y);
  ui::Pump(40);
  ui::Button(true, true);
  ui::Pump(40);
  ui::Button(true, false);
  ui::Pump(40);
}

// Starts a program of the host system; Wine hands back no handle to wait on.
inline bool RunUnix(const std::string& command) {
  return halvex_test::StartUnix("Z:\\bin\\sh -c \"" + command + "\"");
}

}  // namespace disp_test
