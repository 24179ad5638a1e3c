// Real windows under real input: mouse capture across children, double clicks from release
// timing, Tab and Shift+Tab, invalidation during a back-buffered paint, and the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "src/myApplication.h"
#include "src/myComponents.h"
#include "src/myThunk.h"
#include "support/screenshot.h"
#include "window_support.h"
#include "support/skip.h"
#include "support/test_watch.h"

namespace {

using ui::Probe;

std::vector<std::string> without(const std::vector<std::string>& log, std::initializer_list<const char*> drop) {
  std::vector<std::string> out;
  for (auto& l : log) {
    bool keep = true;
    for (const char* d : drop) keep = keep && l.find(d) == std::string::npos;
    if (keep) out.push_back(l);
  }
  return out;
}
// The button events alone: focus and hover come and go with timing.
std::vector<std::string> clicks(const std::vector<std::string>& log) { return without(log, {"focus", "hover"}); }

TEST(Input, PressOnOneChildReleaseOverAnother) {
  std::vector<std::string> log;
  auto* host = new ui::Host(100, 100, 400, 200);
  auto* a = new Probe(host, "a", 20, 20, 100, 60, &log);
  auto* b = new Probe(host, "b", 200, 20, 100, 60, &log);
  host->Front();
  const POINT pa = ui::ScreenCentre(a), pb = ui::ScreenCentre(b);
  ui::MouseTo(pa.x, pa.y);
  ui::Pump(30);
  ui::Button(true, true);
  ui::Settle();
  EXPECT_EQ(host->mouse_capture, a);
  ui::MouseTo(pb.x, pb.y);
  ui::Pump(30);
  ui::Button(true, false);
  ui::Pump(30);
  // The release goes to the pressing child; with no button held the capture ends.
  EXPECT_EQ(clicks(log), (std::vector<std::string>{"a down", "a up"}));
  EXPECT_EQ(host->mouse_capture, nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(host->window);
}

TEST(Input, DoubleClickFromReleaseTiming) {
  std::vector<std::string> log;
  auto* host = new ui::Host(100, 100, 300, 200);
  auto* a = new Probe(host, "a", 20, 20, 100, 60, &log);
  host->Front();
  const POINT p = ui::ScreenCentre(a);
  // Queued together: the clicks' messages carry the times of their sending, which a busy
  // machine could otherwise spread past the double-click time.
  ui::MouseTo(p.x, p.y);
  ui::Settle();
  ui::Button(true, true);
  ui::Button(true, false);
  ui::MouseTo(p.x + 1, p.y);
  ui::Button(true, true);
  ui::Button(true, false);
  ui::Settle();
  EXPECT_EQ(clicks(log), (std::vector<std::string>{"a down", "a up", "a down", "a up", "a dbl"}));
  // Past the double-click time two clicks stay single.
  log.clear();
  ui::Pump(int(GetDoubleClickTime()) + 100);
  ui::Click(p.x, p.y);
  EXPECT_EQ(clicks(log), (std::vector<std::string>{"a down", "a up"}));
  DestroyWindow(host->window);
}

class TabStop : public Probe {
 public:
  TabStop(TmyControl* parent, const char* name, int x, std::vector<std::string>* log)
      : Probe(parent, name, x, 20, 60, 40, log) {
    SetState(kStateTabStop, true);
  }
};

TEST(Input, TabAndShiftTabWrapAround) {
  std::vector<std::string> log;
  auto* host = new ui::Host(100, 100, 400, 120);
  auto* first = new TabStop(host, "1", 20, &log);
  auto* panel = new Probe(host, "panel", 100, 10, 200, 80, &log);  // no tab stop: a container
  new TabStop(panel, "2", 10, &log);
  new TabStop(panel, "3", 100, &log);
  host->Front();
  const POINT p = ui::ScreenCentre(first);
  ui::Click(p.x, p.y);
  ASSERT_EQ(without(log, {"hover"}), (std::vector<std::string>{"1 focus+", "1 down", "1 up"}));
  log.clear();
  ui::Tap(VK_TAB);
  ui::Tap(VK_TAB);
  ui::Tap(VK_TAB);  // from the last back to the first
  EXPECT_EQ(without(log, {"hover"}), (std::vector<std::string>{"1 focus-", "2 focus+", "2 focus-", "3 focus+",
                                                               "3 focus-", "1 focus+"}));
  log.clear();
  ui::Chord({VK_SHIFT}, VK_TAB);  // from the first back to the last
  EXPECT_EQ(without(log, {"hover"}), (std::vector<std::string>{"1 focus-", "3 focus+"}));
  EXPECT_TRUE(panel->TestState(kStateFocusPath));
  DestroyWindow(host->window);
}

// Paints four quadrants; the first paint asks for one more invalidation while it runs.
class PaintedHost : public ui::Host {
 public:
  PaintedHost() : Host(200, 150, 200, 100) {}
  void OnPaint(HDC dc) override {
    ++paints;
    const COLORREF colours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)};
    for (int q = 0; q < 4; ++q) {
      RECT r = {(q % 2) * 100, (q / 2) * 50, (q % 2) * 100 + 100, (q / 2) * 50 + 50};
      HBRUSH b = CreateSolidBrush(colours[q]);
      FillRect(dc, &r, b);
      DeleteObject(b);
    }
    if (during_paint && paints == 1) during_paint(this);
  }
  std::atomic<int> paints{0};
  void (*during_paint)(PaintedHost*) = nullptr;
  std::thread worker;
};

// The second paint may wait for a worker thread that a busy machine starts late; once it
// came, a while without a third.
int paints_after_settling(PaintedHost* host) {
  ui::PumpUntil([&] { return host->paints >= 2; });
  ui::Pump(300);
  return host->paints;
}

TEST(Paint, InvalidationDuringBackBufferedPaintGivesOneMorePaint) {
  struct Case {
    const char* what;
    void (*during_paint)(PaintedHost*);
  } cases[] = {
      {"from a second thread, waiting on the lock",
       [](PaintedHost* h) {
         h->worker = std::thread([h] { h->InvalidateRect({0, 0, 10, 10}); });
         Sleep(100);  // the worker now waits for the paint to end
       }},
      {"from the paint itself, on the UI thread", [](PaintedHost* h) { h->InvalidateRect({0, 0, 10, 10}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* host = new PaintedHost;
    host->SetBackBuffer(true);
    ASSERT_TRUE(host->HasBackBuffer());
    ui::Pump(200);
    host->paints = 0;
    host->during_paint = c.during_paint;
    host->Invalidate();
    EXPECT_EQ(paints_after_settling(host), 2);
    halvex_test::Join(host->worker, "the worker thread");
    EXPECT_EQ(paints_after_settling(host), 2);
    // The screen shows what was painted into the buffer.
    halvex_test::RootScreenshot shot;
    const std::string why = shot.Take("back_buffer_quadrants.png");
    if (!why.empty()) {
      DestroyWindow(host->window);
      HALVEX_SKIP_MISSING_TOOL(why);
    }
    POINT origin = {0, 0};
    ClientToScreen(host->window, &origin);
    EXPECT_EQ(shot.Pixel(origin.x + 50, origin.y + 25), RGB(255, 0, 0));
    EXPECT_EQ(shot.Pixel(origin.x + 150, origin.y + 25), RGB(0, 255, 0));
    EXPECT_EQ(shot.Pixel(origin.x + 50, origin.y + 75), RGB(0, 0, 255));
    EXPECT_EQ(shot.Pixel(origin.x + 199, origin.y + 99), RGB(255, 255, 0));
    DestroyWindow(host->window);
  }
}

TEST(Component, CentredCreationAndVisibilityState) {
  auto* centred = new TmyComponent("centred", WS_POPUP, 0, -1, -1, 300, 200, nullptr);
  EXPECT_TRUE(centred->TestState(kStateHidden));
  EXPECT_FALSE(centred->IsVisible());
  RECT r;
  GetWindowRect(centred->window, &r);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXFULLSCREEN) - 300) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYFULLSCREEN) - 200) / 2);
  // Shown from outside the framework: the state follows through the posted notice.
  ShowWindow(centred->window, SW_SHOWNA);
  ui::Settle();
  EXPECT_FALSE(centred->TestState(kStateHidden));
  EXPECT_TRUE(centred->IsVisible());
  auto* edge = new TmyComponent("edge", WS_POPUP, 0, -1, 0, 100, 50, nullptr);
  GetWindowRect(edge->window, &r);
  EXPECT_EQ(r.left, -1);
  DestroyWindow(edge->window);
  DestroyWindow(centred->window);
}

TEST(Component, WheelNotchesAndThePassOnFlag) {
  std::vector<std::string> log;
  auto* host = new ui::Host(100, 100, 200, 100);
  struct Seen {
    std::vector<int> deltas;
    int stop = 0;
    void OnWheel(TmyControl*, int delta, uint32_t, int* pass_on) {
      deltas.push_back(delta);
      if (stop) *pass_on = 0;
    }
  } child_seen, host_seen;
  auto* child = new Probe(host, "c", 10, 10, 50, 50, &log);
  child->SetState(kStateTabStop, true);
  child->MouseWheelEvent.Bind<&Seen::OnWheel>(&child_seen);
  host->MouseWheelEvent.Bind<&Seen::OnWheel>(&host_seen);
  host->Front();
  child->SetFocus();
  for (int delta : {240, -120, 60}) SendMessageA(host->window, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0);
  EXPECT_EQ(child_seen.deltas, (std::vector<int>{2, -1, 0}));
  EXPECT_EQ(host_seen.deltas, (std::vector<int>{2, -1, 0}));  // passed up from the focused child
  child_seen.stop = 1;
  SendMessageA(host->window, WM_MOUSEWHEEL, MAKEWPARAM(0, 360), 0);
  EXPECT_EQ(child_seen.deltas.back(), 3);
  EXPECT_EQ(host_seen.deltas.size(), 3u);
  DestroyWindow(host->window);
}

std::vector<WPARAM> reached;
LRESULT CALLBACK wrapped_control(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CHAR) reached.push_back(wp);
  return DefWindowProcA(w, m, wp, lp);
}

// A system control behind the framework: characters a handler clears stay with us.
TEST(Component, ClearedCharactersDoNotReachTheWrappedProcedure) {
  reached.clear();
  auto* host = new ui::Host(100, 100, 100, 50);
  host->previous_proc = wrapped_control;
  struct Eater {
    void OnChar(TmyControl*, TmyCharRecord* r, uint32_t) {
      if (r->character == 'x') r->character = 0;
      if (r->character == 'a') r->character = 'b';
    }
  } eater;
  host->CharEvent.Bind<&Eater::OnChar>(&eater);
  for (char c : {'x', 'a', 'q'}) SendMessageA(host->window, WM_CHAR, WPARAM(c), 0);
  EXPECT_EQ(reached, (std::vector<WPARAM>{'b', 'q'}));
  host->previous_proc = DefWindowProcA;
  DestroyWindow(host->window);
}

TEST(Component, DestroyingTheWindowDeletesTheObjectOnce) {
  static std::vector<std::string> trace;
  trace.clear();
  SetTraceSink([](const char* t) { trace.emplace_back(t); });
  struct Counter {
    int destroyed = 0;
    void OnDestroy(TmyControl*) { ++destroyed; }
  } counter;
  auto* host = new ui::Host(100, 100, 100, 50);
  auto* child = new TmyComponent("child", WS_CHILD | WS_VISIBLE, 0, 5, 5, 30, 20, host->window);
  EXPECT_EQ(child->parent, host);
  host->DestroyEvent.Bind<&Counter::OnDestroy>(&counter);
  child->DestroyEvent.Bind<&Counter::OnDestroy>(&counter);
  DestroyWindow(host->window);
  ui::Pump(50);
  SetTraceSink(nullptr);
  EXPECT_EQ(counter.destroyed, 2);
  for (auto& t : trace) EXPECT_EQ(t.find("non-existing control"), std::string::npos) << t;
  // Deleting the object destroys its window, whose last messages go to the default procedure.
  auto* deleted = new ui::Host(100, 100, 100, 50);
  HWND w = deleted->window;
  delete deleted;
  EXPECT_FALSE(IsWindow(w));
}

// A window whose WM_CREATE refuses it: the object outlives the failed creation, knows it has
// no window, and goes once, when its creator deletes it. The refusal comes from a procedure
// put before the framework's right after WM_NCCREATE, as a subclass would.
namespace refusal {
WNDPROC framework_proc = nullptr;
HWND target = nullptr;
std::vector<UINT> seen;
HHOOK hook = nullptr;

LRESULT CALLBACK refusing_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  seen.push_back(m);
  if (m == WM_CREATE) return -1;
  return CallWindowProcA(framework_proc, w, m, wp, lp);
}

LRESULT CALLBACK after_message(int code, WPARAM wp, LPARAM lp) {
  const auto* c = reinterpret_cast<const CWPRETSTRUCT*>(lp);
  if (code == HC_ACTION && c->message == WM_NCCREATE && target == nullptr) {
    char title[32] = {};
    GetWindowTextA(c->hwnd, title, sizeof title);
    if (strcmp(title, "refused") == 0) {
      target = c->hwnd;
      framework_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(c->hwnd, GWLP_WNDPROC,
                                                                   reinterpret_cast<LONG_PTR>(refusing_proc)));
    }
  }
  return CallNextHookEx(hook, code, wp, lp);
}
}  // namespace refusal

struct Refuser : TmyComponent {
  Refuser(DWORD style, HWND parent, int* destroyed)
      : TmyComponent("refused", style, 0, 5, 5, 40, 20, parent), destroyed_(destroyed) {}
  ~Refuser() override { ++*destroyed_; }
  int* destroyed_;
};

TEST(Component, RefusedCreationLeavesTheObjectToItsCreator) {
  struct Case {
    const char* name;
    bool child;
  } cases[] = {{"top-level window", false}, {"child of a framework window", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* host = new ui::Host(100, 100, 100, 50);
    int destroyed = 0;
    refusal::seen.clear();
    refusal::target = nullptr;
    refusal::hook = SetWindowsHookExA(WH_CALLWNDPROCRET, refusal::after_message, nullptr, GetCurrentThreadId());
    ASSERT_NE(refusal::hook, nullptr);
    auto* refused = new Refuser(c.child ? WS_CHILD | WS_VISIBLE : WS_POPUP, c.child ? host->window : nullptr,
                                &destroyed);
    UnhookWindowsHookEx(refusal::hook);
    ASSERT_NE(refusal::target, nullptr) << "the window reached WM_NCCREATE";
    EXPECT_NE(std::find(refusal::seen.begin(), refusal::seen.end(), UINT(WM_CREATE)), refusal::seen.end());
    EXPECT_NE(std::find(refusal::seen.begin(), refusal::seen.end(), UINT(WM_NCDESTROY)), refusal::seen.end())
        << "the system destroyed it";
    EXPECT_FALSE(IsWindow(refusal::target));
    EXPECT_EQ(destroyed, 0) << "deleted while it was being made";
    if (destroyed != 0) {
      DestroyWindow(host->window);
      continue;  // deleting it again would corrupt the heap
    }
    EXPECT_EQ(refused->window, nullptr);
    void* thunk = refused->thunk;
    ASSERT_NE(thunk, nullptr);
    EXPECT_EQ(ControlByThunk(thunk), refused);
    delete refused;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ControlByThunk(thunk), nullptr) << "its thunk released with it";
    DestroyWindow(host->window);
    ui::Pump(20);
  }
}

}  // namespace
