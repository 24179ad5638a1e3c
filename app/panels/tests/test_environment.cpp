// Every test runs after the start-up steps the panels rely on: the signal library's
// kernels, Winsock and COM on the UI thread, and the program's print windows.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "dsp/dsp_cpu.h"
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
  }
  void TearDown() override {
    CoUninitialize();
    WSACleanup();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StartUpEnvironment);
}  // namespace
