// Every test runs after the start-up steps the panels rely on: the signal library's
// kernels, Winsock and COM on the UI thread, the program's print windows and the streams'
// restart thread.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "dsp/dsp_cpu.h"
#include "panels/channel_rtp_stream.h"
#include "services/printer.h"
#include "shell/print_windows.h"

namespace {
struct StartUpEnvironment : ::testing::Environment {
  void SetUp() override {
    InitDsp();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetPrintJobRunner(RunPrintSetupAndProgress);
    // The streams' restart thread, made at the first restart, serves the program to its end:
    // made here, before any case, it is no case's leftover. A disabled stream's restart only
    // stops it.
    ChannelRtpStream first;
    first.RestartLater(1024, nullptr, nullptr, 0);
  }
  void TearDown() override {
    CoUninitialize();
    WSACleanup();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StartUpEnvironment);
}  // namespace
