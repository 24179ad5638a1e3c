// Runs a program of the Linux host (python3, ImageMagick, ghostscript, Wine's reg tool)
// from a test running under Wine, so that expected values come from a second tool. Wine
// starts host programs from CreateProcess but cannot wait on them, so the command runs in
// a host shell that leaves its output and exit code in files the test polls for.
#pragma once
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/unix_start.h"

namespace halvex_test {

struct NativeResult {
  bool ran = false;     // the host shell started and finished in time
  int exit_code = -1;
  std::string output;   // standard output and error together
};

// The host path of a Windows path; empty when Wine cannot map it.
inline std::string UnixPath(const std::string& windows_path) {
  using Fn = char*(CDECL*)(LPCWSTR);
  static Fn to_unix = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return std::string();
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, windows_path.c_str(), -1, wide, MAX_PATH) <= 0) return {};
  char* unix_path = to_unix(wide);
  if (unix_path == nullptr) return std::string();
  std::string result(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

// The Windows (Z:) path of a host path.
inline std::string WindowsPath(const std::string& unix_path) {
  using Fn = WCHAR*(CDECL*)(LPCSTR);
  static Fn to_dos = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
  if (to_dos == nullptr) return std::string();
  WCHAR* wide = to_dos(unix_path.c_str());
  if (wide == nullptr) return std::string();
  char narrow[MAX_PATH * 2] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof(narrow), nullptr, nullptr);
  HeapFree(GetProcessHeap(), 0, wide);
  return narrow;
}

inline bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs a /bin/sh command line on the host and waits for it (at most timeout_ms).
inline NativeResult RunNative(const std::string& command, DWORD timeout_ms = 60000) {
  NativeResult result;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  static LONG counter = 0;
  std::string stem = std::string(temp) + "halvex_native_" + std::to_string(GetCurrentProcessId()) +
                     "_" + std::to_string(InterlockedIncrement(&counter));
  std::string script = stem + ".sh", out = stem + ".out", rc = stem + ".rc";
  std::string u_out = UnixPath(out), u_rc = UnixPath(rc), u_script = UnixPath(script);
  if (u_out.empty() || u_script.empty()) return result;
  DeleteFileA(rc.c_str());
  WriteWholeFile(script, "{\n" + command + "\n} >'" + u_out + "' 2>&1 </dev/null\necho $? >'" +
                             u_rc + ".tmp'\nmv '" + u_rc + ".tmp' '" + u_rc + "'\n");
  // Wine splits the line by the Windows rules: double quotes, not single ones.
  std::string line = "/bin/sh \"" + u_script + "\"";
  if (!StartUnix(line, CREATE_NO_WINDOW)) return result;
  DWORD start = GetTickCount();
  while (GetFileAttributesA(rc.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > timeout_ms) return result;
    Sleep(20);
  }
  result.ran = true;
  result.exit_code = atoi(ReadWholeFile(rc).c_str());
  result.output = ReadWholeFile(out);
  DeleteFileA(rc.c_str());
  DeleteFileA(out.c_str());
  DeleteFileA(script.c_str());
  return result;
}

// Runs a Python program with Debian's interpreter; its arguments follow on the line.
inline NativeResult RunPython(const std::string& program, const std::string& arguments = "") {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  static LONG counter = 0;
  std::string path = std::string(temp) + "halvex_py_" + std::to_string(GetCurrentProcessId()) +
                     "_" + std::to_string(InterlockedIncrement(&counter)) + ".py";
  WriteWholeFile(path, program);
  NativeResult r = RunNative("/usr/bin/python3 '" + UnixPath(path) + "' " + arguments);
  DeleteFileA(path.c_str());
  return r;
}

// Single-quoted for the host shell.
inline std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace halvex_test
