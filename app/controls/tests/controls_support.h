// Helpers of the themed-controls tests: fresh folders, windows found by title, and Wine's
// reg tool as the second reader of the registry.
#pragma once
#include <windows.h>

#include <string.h>

#include <string>

namespace ctl_test {

inline void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA e;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &e);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = e.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + name;
      if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + "\\");
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(h, &e));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

// An empty folder of the test's own under the temporary folder, ending with a separator.
inline std::string TempFolder(const char* name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string folder = std::string(temp) + "halvex_ctl_" + name + "\\";
  RemoveTree(folder);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

inline std::string ReadWholeFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
  CloseHandle(h);
  return text;
}

inline bool WriteWholeFile(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = ::WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr) &&
                  put == text.size();
  CloseHandle(h);
  return ok;
}

// A visible top-level window of this process with that title (and class when given).
inline HWND FindProcessWindow(const char* title, const char* window_class = nullptr) {
  struct Search {
    const char* title;
    const char* cls;
    HWND found;
  } s = {title, window_class, nullptr};
  struct Walk {
    static BOOL CALLBACK Visit(HWND w, LPARAM p) {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
        char text[256] = "", cls[256] = "";
        GetWindowTextA(w, text, sizeof text);
        GetClassNameA(w, cls, sizeof cls);
        if (strcmp(text, s->title) != 0) return TRUE;
        if (s->cls && strcmp(cls, s->cls) != 0) return TRUE;
        s->found = w;
        return FALSE;
    }
  };
  EnumWindows(&Walk::Visit, LPARAM(&s));
  return s.found;
}

}  // namespace ctl_test
