// Numbers and blocks of the settings, read and written with an open key's handle. A value
// that is missing or has another type or size reads as not there.
#pragma once
#include <windows.h>
#include <stdint.h>

inline bool ReadRegDword(HKEY key, const wchar_t* name, uint32_t* out) {
  if (!key) return false;
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    return false;
  *out = value;
  return true;
}

inline uint32_t RegDwordOr(HKEY key, const wchar_t* name, uint32_t fallback) {
  uint32_t v = fallback;
  return ReadRegDword(key, name, &v) ? v : fallback;
}

inline void WriteRegDword(HKEY key, const wchar_t* name, uint32_t value) {
  if (key) RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

// A double as an 8-byte REG_BINARY value.
inline bool ReadRegDouble(HKEY key, const wchar_t* name, double* out) {
  if (!key) return false;
  DWORD type = 0, size = sizeof(double);
  double value = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_BINARY || size != sizeof(double))
    return false;
  *out = value;
  return true;
}

inline void WriteRegDouble(HKEY key, const wchar_t* name, double value) {
  if (key)
    RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}
