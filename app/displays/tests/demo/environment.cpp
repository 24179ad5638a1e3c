// The start-up steps the receiver model and the displays rely on: the signal library's
// kernels, Winsock, COM on the UI thread, both libraries bound by name, and the
// deferred-post ring.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "dsp/dsp_cpu.h"
#include "receiver/channel_recorder.h"
#include "receiver/receiver.h"
#include "services/app_context.h"

namespace {

struct DemoEnvironment : ::testing::Environment {
  void SetUp() override {
    InitDsp();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(AppContext.post_ring.Start());
    ASSERT_EQ(LoadReceiverApi(), 0);
    ASSERT_EQ(LoadWaveApi(), 0);
  }
  void TearDown() override {
    AppContext.post_ring.Stop();
    CoUninitialize();
    WSACleanup();
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DemoEnvironment);

}  // namespace
