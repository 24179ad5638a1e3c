// The library's only door to the file system, the clock and the GUID source. Product code
// calls the platform through it; tests substitute an instance that checks the alignment
// rules of unbuffered handles and injects full disks, pending reads and fixed clocks.
#pragma once
#include <windows.h>
#include <cstdint>

namespace mlv {

constexpr uint32_t kPage = 4096;

class Platform {
 public:
  virtual HANDLE CreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                            DWORD flags);
  virtual BOOL ReadFile(HANDLE h, void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* ov);
  virtual BOOL WriteFile(HANDLE h, const void* buffer, DWORD bytes, DWORD* done,
                         OVERLAPPED* ov);
  virtual BOOL SetFilePointer(HANDLE h, int64_t offset, int64_t* position, DWORD method);
  virtual BOOL SetEndOfFile(HANDLE h);
  virtual BOOL GetFileSize(HANDLE h, uint64_t* size);
  virtual BOOL GetCreationTime(HANDLE h, FILETIME* creation);
  virtual BOOL CloseHandle(HANDLE h);
  virtual BOOL DeleteFile(const wchar_t* path);
  virtual DWORD GetFileAttributes(const wchar_t* path);
  virtual BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait);
  virtual BOOL CancelIo(HANDLE h);
  virtual BOOL GetDiskFreeSpace(const wchar_t* folder, uint64_t* freeBytes);
  virtual void GetSystemTime(FILETIME* now);
  virtual void GetLocalTime(SYSTEMTIME* now);
  virtual DWORD GetTickCount();
  virtual BOOL CreateGuid(GUID* guid);
};

Platform& platform();
// Installs a substitute (null restores the real platform); returns the previous one.
Platform* set_platform(Platform* p);

inline bool file_exists(const wchar_t* path) {
  return platform().GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}
uint64_t now_filetime();
inline uint64_t ft64(const FILETIME& f) {
  return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}
inline FILETIME to_ft(uint64_t v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }

// Page-aligned memory for unbuffered transfers.
void* page_alloc(size_t bytes);
void page_free(void* p);

// Synchronous positioned I/O over either kind of handle (overlapped handles are waited for).
DWORD read_at(HANDLE h, bool overlapped, uint64_t offset, void* buffer, DWORD bytes,
              DWORD* done);
DWORD write_at(HANDLE h, uint64_t offset, const void* buffer, DWORD bytes);

// Composes a wide path's folder (with its separator) for disk-space checks.
void folder_of(const wchar_t* path, wchar_t* folder, size_t capacity);

}  // namespace mlv
