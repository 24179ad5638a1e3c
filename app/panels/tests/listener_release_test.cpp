// A panel that goes while a model thread has just loaded it as its listener: the thread is
// held between the load and its entry into the panel, and the panel's end waits for it, so
// the entry reaches a panel that still exists.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "panels/channel_panel.h"
#include "panels/range_panel.h"
#include "panels/receiver_panel.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "services/app_context.h"
#include "window_support.h"

namespace {

constexpr wchar_t kDemoKey[] = L"Software\\Corvalen\\Halvex\\Receivers\\DEMO  ";

// Joins a thread once it says it is done, within a limit; false when it is still running.
bool JoinWithin(std::thread& t, const std::atomic<bool>& done, DWORD ms) {
  const DWORD start = GetTickCount();
  while (!done.load())
    if (GetTickCount() - start > ms) return false;
    else Sleep(5);
  t.join();
  return true;
}

// Loads the listener as a model thread does, is held there until told, and enters it only
// while the panels still exist (a freed one is never touched: the case fails instead).
template <class Listener>
struct HeldThread {
  template <class Enter>
  HeldThread(CtbListenerSlot<Listener>& slot, const std::atomic<bool>& gone, Enter enter)
      : thread([this, &slot, &gone, enter] {
          typename CtbListenerSlot<Listener>::Call call(slot);
          loaded = call.get() != nullptr;
          held = true;
          while (!go.load()) Sleep(1);
          // Long enough for a panel's end that does not wait to be over.
          Sleep(400);
          gone_before_entry = gone.load();
          if (loaded && !gone_before_entry) {
            enter(call.get());
            entered = true;
          }
          done = true;
        }) {}
  // A case that ends early lets the thread go on (the panels then still exist).
  ~HeldThread() {
    go = true;
    if (thread.joinable() && !JoinWithin(thread, done, 5000)) {
      ADD_FAILURE() << "a held thread did not end within 5 s";
      thread.detach();
    }
  }
  std::atomic<bool> loaded{false}, held{false}, go{false}, entered{false}, gone_before_entry{false}, done{false};
  std::thread thread;
};

TEST(ListenerRelease, APanelThatGoesWaitsForAThreadBetweenTheLoadAndTheEntry) {
  ASSERT_EQ(LoadReceiverApi(), 0) << "HalvexAPI.dll beside the test";
  if (!AppContext.post_ring.Running()) {
    ASSERT_TRUE(AppContext.post_ring.Start());
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
  auto* host = new ui::Host(0, 0, 1265, 800, "listener release host");
  CtbReceiver receiver;
  ASSERT_TRUE(receiver.Open(nullptr));
  receiver.SetPower(false);
  auto* panel = new CtbReceiverPanel(host, &receiver);
  panel->SetBounds(0, 0, 1265, 800);
  ui::Pump(100);
  CtbReceiverRange* range = receiver.ranges[0];
  ASSERT_NE(range, nullptr);
  ASSERT_FALSE(panel->AmPanel->ChannelPanels.empty());
  CtbReceiverChannel* channel = panel->AmPanel->ChannelPanels.front()->Channel;
  std::atomic<bool> gone{false};
  std::vector<float> spectrum(1024, -120.0f);
  // The DDC1 thread's call and a channel's processing thread's call.
  HeldThread<IReceiverRangeCallback> ddc1(range->listener, gone, [&](IReceiverRangeCallback* l) {
    l->OnRangeSpectrum(range, spectrum.data(), uint32_t(spectrum.size()));
  });
  HeldThread<IReceiverChannelCallback> ddc2(channel->listener, gone, [&](IReceiverChannelCallback* l) {
    l->OnChannelSpectrum(channel, spectrum.data(), uint32_t(spectrum.size()));
    l->OnSignalLevel(channel, -60.0f, -70.0f);
  });
  const DWORD start = GetTickCount();
  while (!(ddc1.held && ddc2.held) && GetTickCount() - start < 5000) Sleep(5);
  ASSERT_TRUE(ddc1.held && ddc2.held) << "both threads loaded their listener";
  EXPECT_TRUE(ddc1.loaded) << "the range panel";
  EXPECT_TRUE(ddc2.loaded) << "the channel panel";
  ddc1.go = true;
  ddc2.go = true;
  // The panels go while both threads hold them, between the load and the entry.
  delete panel;
  gone = true;
  const bool joined = JoinWithin(ddc1.thread, ddc1.done, 5000) && JoinWithin(ddc2.thread, ddc2.done, 5000);
  ASSERT_TRUE(joined) << "the held threads (they may not run on into freed panels)";
  EXPECT_FALSE(ddc1.gone_before_entry) << "the range panel went while the DDC1 thread held it";
  EXPECT_FALSE(ddc2.gone_before_entry) << "the channel panel went while its thread held it";
  EXPECT_TRUE(ddc1.entered && ddc2.entered);
  EXPECT_EQ(range->listener.load(), nullptr);
  EXPECT_EQ(channel->listener.load(), nullptr);
  receiver.Close();
  DestroyWindow(host->window);
  ui::Settle();
  RegDeleteTreeW(HKEY_CURRENT_USER, kDemoKey);
}

}  // namespace
