/*
 * Forwards file, clock and GUID calls to Windows through a replaceable Platform object, and builds
 * the positioned I/O helpers on top of it. The helpers fetch the current instance through
 * platform(), so a substitute installed with set_platform sees their reads, writes and clock
 * queries. Page memory, the wait event inside read_at and path resolution go straight to Windows.
 * The I/O helpers return a Windows error code, 0 for success, rather than leaving the caller to
 * ask for the last error.
 */
#include "platform.h"

#include <objbase.h>

#include <cwchar>

namespace mlv {

HANDLE Platform::CreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                            DWORD flags) {
  return ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}
BOOL Platform::ReadFile(HANDLE h, void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* ov) {
  return ::ReadFile(h, buffer, bytes, done, ov);
}
BOOL Platform::WriteFile(HANDLE h, const void* buffer, DWORD bytes, DWORD* done,
                         OVERLAPPED* ov) {
  return ::WriteFile(h, buffer, bytes, done, ov);
}
// The new position is optional: pass null when only the move matters. It is written only on
// success.
BOOL Platform::SetFilePointer(HANDLE h, int64_t offset, int64_t* position, DWORD method) {
  LARGE_INTEGER d, n;
  d.QuadPart = offset;
  BOOL ok = ::SetFilePointerEx(h, d, &n, method);
  if (ok && position) *position = n.QuadPart;
  return ok;
}
BOOL Platform::SetEndOfFile(HANDLE h) { return ::SetEndOfFile(h); }
BOOL Platform::GetFileSize(HANDLE h, uint64_t* size) {
  LARGE_INTEGER s;
  BOOL ok = ::GetFileSizeEx(h, &s);
  if (ok) *size = uint64_t(s.QuadPart);
  return ok;
}
BOOL Platform::GetCreationTime(HANDLE h, FILETIME* creation) {
  return ::GetFileTime(h, creation, nullptr, nullptr);
}
BOOL Platform::CloseHandle(HANDLE h) { return ::CloseHandle(h); }
BOOL Platform::DeleteFile(const wchar_t* path) { return ::DeleteFileW(path); }
DWORD Platform::GetFileAttributes(const wchar_t* path) { return ::GetFileAttributesW(path); }
BOOL Platform::GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) {
  return ::GetOverlappedResult(h, ov, done, wait);
}
BOOL Platform::CancelIo(HANDLE h) { return ::CancelIo(h); }
BOOL Platform::GetDiskFreeSpace(const wchar_t* folder, uint64_t* freeBytes) {
  ULARGE_INTEGER avail;
  // The first figure is what the calling user may still use, which a quota can make smaller than
  // the free space of the volume.
  BOOL ok = ::GetDiskFreeSpaceExW(folder, &avail, nullptr, nullptr);
  if (ok) *freeBytes = avail.QuadPart;
  return ok;
}
void Platform::GetSystemTime(FILETIME* now) { ::GetSystemTimeAsFileTime(now); }
void Platform::GetLocalTime(SYSTEMTIME* now) { ::GetLocalTime(now); }
DWORD Platform::GetTickCount() { return ::GetTickCount(); }
BOOL Platform::CreateGuid(GUID* guid) { return SUCCEEDED(::CoCreateGuid(guid)); }

namespace {
Platform g_real;
Platform* g_current = &g_real;
}  // namespace

Platform& platform() { return *g_current; }
// The pointer is kept, not owned, so a substitute has to outlive its installation. Null is
// replaced by g_real here, which is why platform() can dereference g_current unchecked.
Platform* set_platform(Platform* p) {
  Platform* old = g_current;
  g_current = p ? p : &g_real;
  return old;
}

uint64_t now_filetime() {
  FILETIME f;
  platform().GetSystemTime(&f);
  return ft64(f);
}

void* page_alloc(size_t bytes) {
  // VirtualAlloc refuses a size of 0, so an empty request still gets one page. The memory starts
  // zeroed and must go back through page_free.
  return ::VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
void page_free(void* p) {
  if (p) ::VirtualFree(p, 0, MEM_RELEASE);
}

DWORD read_at(HANDLE h, bool overlapped, uint64_t offset, void* buffer, DWORD bytes,
              DWORD* done) {
  Platform& pf = platform();
  *done = 0;
  if (overlapped) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(offset);
    ov.OffsetHigh = DWORD(offset >> 32);
    // Each overlapped read waits on its own manual-reset event, so other transfers on the same
    // handle cannot end this wait.
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return ::GetLastError();
    DWORD err = 0;
    if (!pf.ReadFile(h, buffer, bytes, done, &ov)) {
      err = ::GetLastError();
      // A pending read is not a failure; GetOverlappedResult below waits for it. End of file
      // becomes success with 0 bytes, as a read on a synchronous handle reports it.
      if (err == ERROR_IO_PENDING) err = 0;
      else if (err == ERROR_HANDLE_EOF) { err = 0; ::CloseHandle(ov.hEvent); *done = 0; return 0; }
    }
    if (err == 0 && !pf.GetOverlappedResult(h, &ov, done, TRUE)) {
      err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) err = 0;
    }
    ::CloseHandle(ov.hEvent);
    return err;
  }
  if (!pf.SetFilePointer(h, int64_t(offset), nullptr, FILE_BEGIN)) return ::GetLastError();
  if (!pf.ReadFile(h, buffer, bytes, done, nullptr)) return ::GetLastError();
  return 0;
}

// Needs a handle opened without overlapped mode, since no OVERLAPPED is passed, and it moves the
// handle's file pointer.
DWORD write_at(HANDLE h, uint64_t offset, const void* buffer, DWORD bytes) {
  Platform& pf = platform();
  if (!pf.SetFilePointer(h, int64_t(offset), nullptr, FILE_BEGIN)) return ::GetLastError();
  DWORD done = 0;
  if (!pf.WriteFile(h, buffer, bytes, &done, nullptr)) return ::GetLastError();
  // A write that succeeds but comes up short is reported as a full disk.
  if (done != bytes) return ERROR_DISK_FULL;
  return 0;
}

void folder_of(const wchar_t* path, wchar_t* folder, size_t capacity) {
  wchar_t full[MAX_PATH];
  DWORD n = ::GetFullPathNameW(path, MAX_PATH, full, nullptr);
  // A path that cannot be resolved or does not fit is used as given, cut to the buffer.
  if (n == 0 || n >= MAX_PATH) wcsncpy(full, path, MAX_PATH - 1), full[MAX_PATH - 1] = 0;
  wchar_t* slash = wcsrchr(full, L'\\');
  wchar_t* fwd = wcsrchr(full, L'/');
  if (fwd > slash) slash = fwd;
  // The separator stays: C:\rec\a.wav gives C:\rec\. Without a separator the folder is empty.
  if (slash) slash[1] = 0;
  else full[0] = 0;
  wcsncpy(folder, full, capacity - 1);
  folder[capacity - 1] = 0;
}

}  // namespace mlv
