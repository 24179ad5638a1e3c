// Every test runs after the start-up steps the panels rely on: the signal library's
// kernels, Winsock and COM on the UI thread.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "dsp/dsp_cpu.h"

namespace {
struct StartUpEnvironment : ::testing::Environment {
  void SetUp() override {
    InitDsp();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    WSACleanup();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StartUpEnvironment);
}  // namespace
