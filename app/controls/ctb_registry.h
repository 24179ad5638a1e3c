// Holder of one open registry key with the string helpers of the settings code. Value names
// are UTF-16; the application's texts are 8-bit in the ANSI code page. Numbers and blocks
// are read and written by the callers with the held handle.
#pragma once
#include <windows.h>
#include <stdint.h>

class CtbRegKey {
 public:
  CtbRegKey() = default;
  ~CtbRegKey();
  CtbRegKey(const CtbRegKey&) = delete;
  CtbRegKey& operator=(const CtbRegKey&) = delete;

  // Opens (or with `create`, creates) `name` under `parent`. On failure the key held
  // before stays held.
  bool Open(HKEY parent, const wchar_t* name, bool create, REGSAM access = KEY_ALL_ACCESS);
  void Close();
  // The value as ANSI text into buf (always terminated); `fallback` when there is no such
  // REG_SZ value. An empty value gives the empty text.
  char* ReadString(const wchar_t* name, char* buf, uint32_t size, const char* fallback) const;
  bool WriteString(const wchar_t* name, const char* text) const;

  HKEY Handle() const { return key_; }
  bool IsOpen() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};
