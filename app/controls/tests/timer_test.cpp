#include "controls/ctb_timer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

namespace {

// Runs the thread's messages until `done` or the time is up.
template <class F>
void PumpUntil(DWORD ms, F done) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (!done() && GetTickCount() - start < ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

uintptr_t PageOf(const void* p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095); }
uint32_t IndexOf(const void* p) {
  return (uint32_t(reinterpret_cast<uintptr_t>(p) & 4095) - 303) / 13;
}
bool PageCommitted(uintptr_t page) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(reinterpret_cast<void*>(page), &info, sizeof(info));
  return info.State == MEM_COMMIT && info.Protect == PAGE_EXECUTE_READWRITE;
}

TEST(TimerThunk, SlotHoldsStoreAndJumpToTheTimerProcedure) {
  CtbTimer timer;
  ASSERT_NE(timer.thunk, nullptr);
  // mov dword [esp+4], imm32 = C7 44 24 04 imm32; jmp rel32 = E9 rel32 from the next byte.
  uint8_t expected[13] = {0xC7, 0x44, 0x24, 0x04};
  const uint32_t object = uint32_t(reinterpret_cast<uintptr_t>(&timer));
  memcpy(expected + 4, &object, 4);
  expected[8] = 0xE9;
  const uint32_t target = uint32_t(reinterpret_cast<uintptr_t>(&CtbTimer::TimerProc));
  const uint32_t next = uint32_t(reinterpret_cast<uintptr_t>(timer.thunk)) + 13;
  const uint32_t rel = target - next;
  memcpy(expected + 9, &rel, 4);
  EXPECT_EQ(0, memcmp(timer.thunk, expected, 13));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(timer.thunk) % 4096, 303u);
}

TEST(TimerThunk, PagesComeAndGoWithTheirSlots) {
  std::vector<std::unique_ptr<CtbTimer>> timers;
  for (int i = 0; i < 291; ++i) timers.push_back(std::make_unique<CtbTimer>());
  const uintptr_t first = PageOf(timers[0]->thunk);
  for (int i = 0; i < 291; ++i) {
    ASSERT_EQ(PageOf(timers[i]->thunk), first) << i;
    ASSERT_EQ(IndexOf(timers[i]->thunk), uint32_t(i));
  }
  // The 292nd live timer opens a second page.
  timers.push_back(std::make_unique<CtbTimer>());
  const uintptr_t second = PageOf(timers[291]->thunk);
  EXPECT_NE(second, first);
  EXPECT_EQ(IndexOf(timers[291]->thunk), 0u);
  EXPECT_TRUE(PageCommitted(second));

  // A freed slot of the full first page is the next one given out.
  timers[5].reset();
  auto again = std::make_unique<CtbTimer>();
  EXPECT_EQ(PageOf(again->thunk), first);
  EXPECT_EQ(IndexOf(again->thunk), 5u);
  timers[5] = std::move(again);

  // Freeing every slot of a page releases it; the other page stays.
  timers.pop_back();
  EXPECT_FALSE(PageCommitted(second));
  EXPECT_TRUE(PageCommitted(first));
  timers.clear();
  EXPECT_FALSE(PageCommitted(first));
}

struct Ticker {
  int pad[3] = {};
  struct Target {
    int ticks = 0;
    CtbTimer* last = nullptr;
  } target;
  static void OnTick(void* self, CtbTimer* timer) {
    Target* t = static_cast<Target*>(self);
    ++t->ticks;
    t->last = timer;
  }
};

TEST(TimerThunk, TicksReachTheOwnerPlusItsAdjustment) {
  Ticker owner;
  CtbTimer timer;
  timer.owner = &owner;
  timer.callback = &Ticker::OnTick;
  timer.adjustment = intptr_t(offsetof(Ticker, target));
  timer.Start(10);
  ASSERT_TRUE(timer.IsRunning());
  PumpUntil(2000, [&] { return owner.target.ticks >= 3; });
  EXPECT_GE(owner.target.ticks, 3);
  EXPECT_EQ(owner.target.last, &timer);
  // The timer keeps running until stopped.
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  const int ticks = owner.target.ticks;
  PumpUntil(60, [] { return false; });
  EXPECT_EQ(owner.target.ticks, ticks);
}

struct BoundOwner {
  int ticks = 0;
  void OnTick(CtbTimer*) { ++ticks; }
};

TEST(TimerThunk, RestartReplacesTheSystemTimer) {
  BoundOwner owner;
  CtbTimer timer;
  timer.Bind<&BoundOwner::OnTick>(&owner);
  timer.Start(1000);
  const UINT_PTR old_id = timer.timer_id;
  ASSERT_NE(old_id, 0u);
  timer.Start(10);
  EXPECT_NE(timer.timer_id, old_id);
  // The first system timer is gone: killing it again fails.
  EXPECT_FALSE(KillTimer(nullptr, old_id));
  PumpUntil(2000, [&] { return owner.ticks >= 2; });
  EXPECT_GE(owner.ticks, 2);
}

TEST(TimerThunk, DestroyedRunningTimerNeverTicks) {
  BoundOwner gone, witness;
  auto doomed = std::make_unique<CtbTimer>();
  doomed->Bind<&BoundOwner::OnTick>(&gone);
  doomed->Start(5);
  CtbTimer alive;
  alive.Bind<&BoundOwner::OnTick>(&witness);
  alive.Start(5);
  // Let both become due, then destroy one before its message is taken.
  Sleep(30);
  doomed.reset();
  PumpUntil(2000, [&] { return witness.ticks >= 3; });
  EXPECT_GE(witness.ticks, 3);
  EXPECT_EQ(gone.ticks, 0);
  // A timer without owner or callback runs and ignores its ticks.
  CtbTimer idle;
  idle.Start(5);
  PumpUntil(40, [] { return false; });
  EXPECT_TRUE(idle.IsRunning());
}

}  // namespace
