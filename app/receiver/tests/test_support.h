// Shared helpers of the receiver model's tests: scratch folders of the process, files, waiting with a
// message pump, running Windows tools (reg.exe) with their output, and native tools (sox,
// ffmpeg) from inside Wine.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/unix_start.h"

namespace rcv_test {

inline constexpr double kPi = 3.14159265358979323846;

// A fresh folder of this process's own ("...\<name>\", ending with a separator), under the
// temporary folder: two programs, or one program twice, never share one.
inline std::string ScratchFolder(const char* name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string root = std::string(temp) + "rcv_scratch_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(root.c_str(), nullptr);
  std::string dir = root + "\\" + name;
  // Start empty.
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((dir + "\\" + fd.cFileName).c_str());
    } while (FindNextFileA(f, &fd));
    FindClose(f);
  }
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "\\";
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER n;
  GetFileSizeEx(h, &n);
  out.resize(size_t(n.QuadPart));
  DWORD got = 0;
  if (!out.empty()) ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr);
  out.resize(got);
  CloseHandle(h);
  return out;
}

inline bool WriteFileBytes(const std::string& path, const void* data, size_t n) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const BOOL ok = n == 0 || WriteFile(h, data, DWORD(n), &done, nullptr);
  CloseHandle(h);
  return ok && done == n;
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the UI thread's messages while waiting for pred().
template <class P>
bool PumpUntil(P pred, int milliseconds = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

inline void Pump(int milliseconds) {
  PumpUntil([] { return false; }, milliseconds);
}

// Runs a Windows program and returns what it wrote.
inline std::string RunCapture(const std::string& command, DWORD* exit_code = nullptr) {
  return halvex_test::RunProgram(command, exit_code);
}

// The Unix path of a Windows path, for native tools: Wine's own mapping (any drive), or the
// Z: drive's when that is missing.
inline std::string UnixPath(const std::string& windows_path) {
  char full[MAX_PATH];
  GetFullPathNameA(windows_path.c_str(), MAX_PATH, full, nullptr);
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static const ToUnix to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  wchar_t wide[MAX_PATH];
  if (to_unix && MultiByteToWideChar(CP_ACP, 0, full, -1, wide, MAX_PATH) > 0) {
    if (char* u = to_unix(wide)) {
      std::string result(u);
      HeapFree(GetProcessHeap(), 0, u);
      return result;
    }
  }
  std::string p = full;
  if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Starts a native shell command; its exit status lands in `marker` when it ends. Wine
// cannot wait on a Unix process, so callers poll the marker.
inline bool StartNative(const std::string& shell_command, const std::string& marker) {
  DeleteFileA(marker.c_str());
  const std::string script = shell_command + "; echo $? > '" + UnixPath(marker) + "'";
  return halvex_test::StartUnix("/bin/sh -c \"" + script + "\"");
}

// The exit status written by StartNative's command, or -1 when it did not end in time.
inline int WaitNative(const std::string& marker, int milliseconds = 60000) {
  if (!PumpUntil([&] { return ReadFileBytes(marker).size() > 0; }, milliseconds)) return -1;
  const std::vector<uint8_t> b = ReadFileBytes(marker);
  return atoi(std::string(b.begin(), b.end()).c_str());
}

inline int RunNative(const std::string& shell_command, const std::string& marker,
                     int milliseconds = 60000) {
  if (!StartNative(shell_command, marker)) return -1;
  return WaitNative(marker, milliseconds);
}

inline bool HaveNative(const char* unix_path) {
  return GetFileAttributesA((std::string("Z:") + unix_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Amplitude of frequency f in x (rate r), by a DFT bin in double.
inline double ToneAmplitude(const float* x, size_t n, size_t stride, double f, double r) {
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double a = 2.0 * kPi * f * double(i) / r;
    re += x[i * stride] * std::cos(a);
    im -= x[i * stride] * std::sin(a);
  }
  return 2.0 * std::sqrt(re * re + im * im) / double(n);
}

// The strongest frequency of x between lo and hi Hz, in steps of `step` Hz.
inline double PeakFrequency(const float* x, size_t n, size_t stride, double r, double lo,
                            double hi, double step) {
  double best = lo, best_a = -1;
  for (double f = lo; f <= hi; f += step) {
    const double a = ToneAmplitude(x, n, stride, f, r);
    if (a > best_a) best_a = a, best = f;
  }
  return best;
}

// The file that records what Wine plays, when this test run has one (its home folder's
// ALSA configuration routes the default device into it); empty otherwise.
// HALVEX_AUDIO_CAPTURE names that home folder (Unix path); Wine does not pass HOME on.
inline std::string CapturePath() {
  char home[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("HALVEX_AUDIO_CAPTURE", home, sizeof(home))) return std::string();
  return std::string("Z:") + home + "\\capture.raw";
}

// Writes the home folder's ALSA configuration; must run before the first sound call.
inline void PrepareCapture() {
  const std::string capture = CapturePath();
  if (capture.empty()) return;
  const std::string folder = capture.substr(0, capture.size() - strlen("\\capture.raw"));
  CreateDirectoryA(folder.substr(0, folder.find_last_of("/\\")).c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  DeleteFileA(capture.c_str());
  const std::string conf = "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                           UnixPath(capture) + "\"\n  format \"raw\"\n}\n";
  WriteFileBytes(folder + "\\.asoundrc", conf.data(), conf.size());
}

// The capture's samples from a byte offset on. ALSA gets the format the waveOut device was
// opened with: 32-bit float stereo, or 16-bit stereo when the device took only that.
inline std::vector<float> CaptureFrames(size_t from_byte, bool pcm16 = false) {
  const std::vector<uint8_t> b = ReadFileBytes(CapturePath());
  std::vector<float> out;
  const size_t unit = pcm16 ? 2 : 4;
  for (size_t i = from_byte - from_byte % unit; i + unit <= b.size(); i += unit) {
    if (pcm16) {
      out.push_back(float(int16_t(b[i] | b[i + 1] << 8)) / 32768.0f);
    } else {
      float v;
      memcpy(&v, &b[i], 4);
      out.push_back(v);
    }
  }
  return out;
}

inline size_t CaptureSize() { return ReadFileBytes(CapturePath()).size(); }

}  // namespace rcv_test
