/*
 * Owns one registry key handle and converts its string values between UTF-16 and the ANSI code
 * page. Each conversion is done twice, first to learn the length and then into a buffer of that
 * size. Open swaps the held handle only on success, and the destructor closes it.
 */
#include "ctb_registry.h"

#include <string.h>

#include <vector>

CtbRegKey::~CtbRegKey() { Close(); }

bool CtbRegKey::Open(HKEY parent, const wchar_t* name, bool create, REGSAM access) {
  if (!parent) return false;
  HKEY opened = nullptr;
  LONG rc;
  if (create)
    rc = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                         &opened, nullptr);
  else
    rc = RegOpenKeyExW(parent, name, 0, access, &opened);
  if (rc != ERROR_SUCCESS) return false;
  // The old key is closed only now, so `parent` may be the key held until here.
  Close();
  key_ = opened;
  return true;
}

void CtbRegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

char* CtbRegKey::ReadString(const wchar_t* name, char* buf, uint32_t size,
                            const char* fallback) const {
  if (!buf || size == 0) return buf;
  DWORD type = 0, bytes = 0;
  if (key_ && RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // Too short for even one UTF-16 unit: the value exists but is empty, so the fallback is not
    // used.
    if (bytes < 2) {
      buf[0] = 0;
      return buf;
    }
    // Room for a terminator the stored value may lack.
    std::vector<wchar_t> wide(bytes / 2 + 1, L'\0');
    // If the value grew since its size was asked, the second query fails and the fallback is
    // returned.
    DWORD got = bytes;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(wide.data()),
                         &got) == ERROR_SUCCESS &&
        type == REG_SZ) {
      wide[got / 2] = 0;
      // Converted whole first, then cut to the caller's buffer: a text too long for it
      // comes back shortened rather than as nothing.
      const int need = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr,
                                           nullptr);
      if (need > 0) {
        std::vector<char> narrow(need);
        WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow.data(), need, nullptr, nullptr);
        strncpy(buf, narrow.data(), size);
        buf[size - 1] = 0;
        return buf;
      }
    }
  }
  strncpy(buf, fallback ? fallback : "", size);
  buf[size - 1] = 0;
  return buf;
}

bool CtbRegKey::WriteString(const wchar_t* name, const char* text) const {
  if (!key_) return false;
  if (!text) text = "";
  // The length -1 makes the count include the terminator, so it is stored too: "ab" gives n = 3
  // and 6 bytes.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return false;
  std::vector<wchar_t> wide(n);
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.data()),
                        DWORD(n) * 2) == ERROR_SUCCESS;
}
