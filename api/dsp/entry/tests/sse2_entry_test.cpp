// The SSE2 guard at the entry of the 32-bit DLLs, with the processor's reading and the
// runtime's entry replaced: it refuses the load without SSE2, saying why on standard error,
// and otherwise hands every call over to the runtime unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/entry/sse2_entry.h"

namespace {

struct runtime_call {
  HINSTANCE module;
  DWORD reason;
  LPVOID reserved;
};
std::vector<runtime_call> runtime_calls;
BOOL runtime_answer = TRUE;
uint32_t edx_reading = 0;

uint32_t test_reading() { return edx_reading; }

// Everything the guard writes to standard error while `fn` runs.
template <class F>
std::string standard_error_of(F fn) {
  HANDLE read_end, write_end;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, write_end);
  fn();
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(write_end);
  std::string text;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(read_end);
  return text;
}

}  // namespace

// The runtime's entry, which the guard calls: here a recorder.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved) {
  runtime_calls.push_back({module, reason, reserved});
  return runtime_answer;
}

namespace {

TEST(Sse2Entry, RefusesTheLoadWithoutSse2AndHandsOverOtherwise) {
  read_leaf1_edx = test_reading;
  const HINSTANCE module = GetModuleHandleW(nullptr);
  LPVOID const reserved = reinterpret_cast<LPVOID>(0x1234);
  struct row {
    const char* what;
    uint32_t edx;
    DWORD reason;
    BOOL runtime;
    BOOL expected;
    bool handed_over;
  };
  constexpr uint32_t mmx_sse = (1u << 23) | (1u << 25), sse2 = 1u << 26;
  const row rows[] = {
      {"load with SSE2", mmx_sse | sse2, DLL_PROCESS_ATTACH, TRUE, TRUE, true},
      {"load with SSE2, refused by the library", mmx_sse | sse2, DLL_PROCESS_ATTACH, FALSE, FALSE, true},
      {"load with SSE but not SSE2", mmx_sse, DLL_PROCESS_ATTACH, TRUE, FALSE, false},
      {"load without CPUID", 0, DLL_PROCESS_ATTACH, TRUE, FALSE, false},
      {"thread start", mmx_sse, DLL_THREAD_ATTACH, TRUE, TRUE, true},
      {"unload", mmx_sse, DLL_PROCESS_DETACH, TRUE, TRUE, true},
  };
  for (const row& r : rows) {
    runtime_calls.clear();
    runtime_answer = r.runtime;
    edx_reading = r.edx;
    BOOL result = -1;
    const std::string said = standard_error_of([&] { result = halvex_sse2_entry(module, r.reason, reserved); });
    EXPECT_EQ(result, r.expected) << r.what;
    ASSERT_EQ(runtime_calls.size(), r.handed_over ? 1u : 0u) << r.what;
    if (r.handed_over) {
      EXPECT_EQ(runtime_calls[0].module, module) << r.what;
      EXPECT_EQ(runtime_calls[0].reason, r.reason) << r.what;
      EXPECT_EQ(runtime_calls[0].reserved, reserved) << r.what;
      EXPECT_EQ(said, "") << r.what;
    } else {
      // The module's own path, then why.
      char path[MAX_PATH];
      GetModuleFileNameA(module, path, MAX_PATH);
      EXPECT_EQ(said, std::string(path) + ": " + sse2_required_message) << r.what;
      EXPECT_NE(said.find("needs a processor with SSE2"), std::string::npos) << r.what;
    }
  }
}

TEST(Sse2Entry, ThisProcessorPassesTheGuard) {
  // The reading the DLLs use: every machine that runs these tests has SSE2.
  uint32_t edx = 0;
  asm volatile("cpuid" : "=d"(edx) : "a"(1) : "ebx", "ecx");
  EXPECT_TRUE(edx & (1u << 26));
}

}  // namespace
