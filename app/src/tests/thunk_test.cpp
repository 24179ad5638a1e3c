// Thunks: the machine code of a slot, the reverse lookup, exhaustion and reuse, released
// slots, the class procedure without a component, and thread timers of controls.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "src/myApplication.h"
#include "src/myComponents.h"
#include "src/myThunk.h"

namespace {

// Checks the fixed block of 13-byte slots that serve as window procedures, each holding a
// control's address and a jump to a common target. The block, its usage bits and the highest index
// live in Application and are shared by the whole process, so the tests allow for slots already
// held and give back their own. Traced text runs through capture into lines, which a Capture
// empties on entry and the checks then read. The later tests go through real windows and a timer.
std::vector<std::string> lines;
void capture(const char* text) { lines.emplace_back(text); }

// Redirects tracing for one scope. Scopes must not nest: an inner one would empty lines on entry
// and, on leaving, set the sink to null instead of the outer capture.
struct Capture {
  uint32_t saved_app = Application.debug_flags;
  uint32_t saved_default = DefaultDebugFlags;
  explicit Capture(bool trace) {
    lines.clear();
    SetTraceSink(capture);
    // Without trace the flags stay as they were, so such a scope expects text that does not depend
    // on this test raising them.
    if (trace) Application.debug_flags = 1, DefaultDebugFlags = 1;
  }
  ~Capture() {
    SetTraceSink(nullptr);
    Application.debug_flags = saved_app;
    DefaultDebugFlags = saved_default;
  }
  bool Saw(const char* part) const {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

LRESULT CALLBACK target_proc(TmyControl*, UINT, WPARAM, LPARAM) { return 0; }

TEST(Thunk, SlotBytesAndReverseLookup) {
  auto* object = reinterpret_cast<TmyControl*>(uintptr_t(0x12345678));
  void* slot = AllocWndProcThunk(reinterpret_cast<void*>(&target_proc), object);
  ASSERT_NE(slot, nullptr);
  const auto* b = static_cast<const uint8_t*>(slot);
  const uintptr_t offset = uintptr_t(b - Application.thunk_space);
  EXPECT_EQ(offset % 13, 0u);
  // Bytes 4 to 7 are the object's address, low byte first: 0x12345678 is stored as 78 56 34 12.
  const uint8_t head[] = {0xC7, 0x44, 0x24, 0x04, 0x78, 0x56, 0x34, 0x12, 0xE9};
  EXPECT_EQ(memcmp(b, head, sizeof head), 0);
  int32_t rel;
  memcpy(&rel, b + 9, 4);
  // The displacement counts from the slot's end, 9 + 4 = 13 bytes in; a negative one wraps in
  // unsigned arithmetic and still gives the right address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) + 13 + uintptr_t(rel), reinterpret_cast<uintptr_t>(&target_proc));
  EXPECT_EQ(ControlByThunk(slot), object);
  EXPECT_EQ(ControlByThunk(Application.thunk_space + offset), object);  // block + 13k
  {
    Capture c(true);
    EXPECT_EQ(ControlByThunk(b + 1), nullptr);
    EXPECT_TRUE(c.Saw("ControlByThunk not aligned"));
    // Valid indexes run from 0 to 5040, so this aligned address is just past the last slot.
    EXPECT_EQ(ControlByThunk(Application.thunk_space + 13 * 5041), nullptr);
    EXPECT_EQ(ControlByThunk(&lines), nullptr);
    EXPECT_TRUE(c.Saw("ControlByThunk not found"));
  }
  FreeWndProcThunk(slot);
  EXPECT_EQ(ControlByThunk(slot), nullptr);  // released: no object, no trace needed
  {
    Capture c(true);
    FreeWndProcThunk(slot);  // twice: released once, the second traced
    EXPECT_TRUE(c.Saw("Trying to free nonexisting WNDPROC thunk"));
  }
  {
    // A message still delivered to the released slot is answered harmlessly.
    Capture c(false);
    auto proc = reinterpret_cast<WNDPROC>(slot);
    EXPECT_EQ(proc(reinterpret_cast<HWND>(uintptr_t(0x999)), WM_USER + 1, 0, 0), 0);
    ASSERT_EQ(lines.size(), 1u);
    // The message number is printed in hexadecimal: WM_USER is 0x400, plus 1 gives 401.
    EXPECT_EQ(lines[0], "Message 401 to non-existing control 00000000\r\n");
  }
}

TEST(Thunk, ExhaustionAndLowestFreeReuse) {
  std::vector<void*> taken;
  const uint32_t highest_before = Application.highest_thunk;
  {
    Capture c(false);
    for (;;) {
      void* s = AllocWndProcThunk(reinterpret_cast<void*>(&target_proc), nullptr);
      if (!s) break;
      taken.push_back(s);
      // Ends the loop should allocation never report exhaustion.
      ASSERT_LE(taken.size(), 5041u);
    }
    EXPECT_TRUE(c.Saw("No free WndProc thunk\r\n"));
  }
  EXPECT_EQ(Application.highest_thunk, 5040u);
  // Every slot is in use now: exactly 5,041 minus those the process held before.
  uint32_t used = 0;
  // Counts the usage bits instead of taken, which lacks slots held before this test.
  for (uint32_t i = 0; i < 5041; ++i) used += uint32_t(Application.thunk_slots.Test(i));
  EXPECT_EQ(used, 5041u);
  {
    // With no thunk left, no window is made.
    Capture c(false);
    TmyComponent* none = new TmyComponent("no thunk", WS_OVERLAPPED, 0, 0, 0, 20, 20, nullptr);
    EXPECT_EQ(none->window, nullptr);
    delete none;
  }
  void* middle = taken[taken.size() / 2];
  FreeWndProcThunk(middle);
  void* again = AllocWndProcThunk(reinterpret_cast<void*>(&target_proc), nullptr);
  // It is the only free slot, so no other can be returned. This also keeps taken correct: it still
  // names each held slot once for the release below.
  EXPECT_EQ(again, middle);
  for (void* s : taken) FreeWndProcThunk(s);
  (void)highest_before;
}

TEST(Thunk, ClassProcedureWithoutComponentMakesNoWindow) {
  ComponentUnderConstruction = nullptr;
  HWND w = CreateWindowExA(0, "TmyComponent", "stray", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                           Application.module, nullptr);
  EXPECT_EQ(w, nullptr);
}

class UserProbe : public TmyComponent {
 public:
  UserProbe() : TmyComponent("probe", WS_OVERLAPPED, 0, 0, 0, 40, 40, nullptr) {}
  // The code arrives relative to WM_USER, so WM_USER + 5 is recorded as 5.
  void OnUserMessage(uint32_t code, WPARAM w, LPARAM) override { seen.push_back({code, w}); }
  std::vector<std::pair<uint32_t, WPARAM>> seen;
};

TEST(Thunk, WindowProcedureIsTheObjectsThunk) {
  auto* probe = new UserProbe;
  ASSERT_NE(probe->window, nullptr);
  const auto proc = reinterpret_cast<void*>(GetWindowLongA(probe->window, GWL_WNDPROC));
  EXPECT_EQ(proc, probe->thunk);
  EXPECT_EQ(ControlFromHwnd(probe->window), probe);
  // Sending calls the procedure before returning, so this entry comes first; the posted one waits
  // for the loop below.
  SendMessageA(probe->window, WM_USER + 5, 77, 0);
  // Codes beyond 16,384 are not posted.
  EXPECT_FALSE(probe->PostUserMessage(16385, 1, 0));
  EXPECT_TRUE(probe->PostUserMessage(16384, 2, 0));
  MSG m;
  while (PeekMessageA(&m, probe->window, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  ASSERT_EQ(probe->seen.size(), 2u);
  EXPECT_EQ(probe->seen[0], (std::pair<uint32_t, WPARAM>{5, 77}));
  EXPECT_EQ(probe->seen[1], (std::pair<uint32_t, WPARAM>{16384, 2}));
  // Destroying the window also deletes the probe, so seen must be read before this.
  DestroyWindow(probe->window);
}

class TimerProbe : public TmyControl {
 public:
  TimerProbe() : TmyControl(nullptr, 0, 0, 10, 10) {}
  void OnTimer(uint32_t id) override { fired.push_back(id); }
  std::vector<uint32_t> fired;
};

TEST(Thunk, ThreadTimerReachesTheControl) {
  TimerProbe probe;
  const UINT_PTR id = probe.StartTimer(10);
  ASSERT_NE(id, 0u);
  ASSERT_NE(probe.timer_thunk, nullptr);
  const DWORD until = GetTickCount() + 20000;  // only bounds a fault
  MSG m;
  while (probe.fired.size() < 2 && GetTickCount() < until) {
    // A thread timer's messages carry no window, so the filter must be null; dispatching one calls
    // the timer's callback.
    if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&m);
    else
      Sleep(2);
  }
  // Stopped before the assertion can leave the test, since a later tick would reach a probe that
  // no longer exists.
  KillTimer(nullptr, id);
  ASSERT_GE(probe.fired.size(), 2u);
  EXPECT_EQ(probe.fired[0], uint32_t(id));
}

}  // namespace
