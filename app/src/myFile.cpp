/*
 * Opens a file or a raw volume and reads, writes and seeks through the file pointer that Windows
 * keeps in the handle. A failed open leaves the handle null, after which the methods return zero
 * or do nothing. CreatePath builds a folder chain and takes its answer from DirectoryExists.
 */
#include "myFile.h"

#include <winioctl.h>

#include <string.h>

TmyFile::TmyFile(const char* file_path, DWORD access, DWORD disposition, DWORD share,
                 DWORD attributes)
    : path(file_path) {
  RegisterType(this, 48, "File");
  // A file opened for reading only is never created.
  if (disposition == OPEN_ALWAYS && !(access & GENERIC_WRITE)) disposition = OPEN_EXISTING;
  HANDLE h = CreateFileA(file_path, access, share, nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DebugPrint(this, 0, "File not opened, err=%d", int(GetLastError()));
    h = nullptr;
  }
  handle = h;
}

TmyFile::~TmyFile() {
  if (handle) CloseHandle(handle);
}

uint64_t TmyFile::GetFileSize() {
  if (!handle) return 0;
  LARGE_INTEGER size;
  if (GetFileSizeEx(handle, &size)) return uint64_t(size.QuadPart);
  // A volume or a disk opened as a file.
  GET_LENGTH_INFORMATION length = {};
  DWORD returned = 0;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                      &returned, nullptr))
    return uint64_t(length.Length.QuadPart);
  return 0;
}

uint64_t TmyFile::GetPosition() {
  if (!handle) return 0;
  LONG high = 0;
  // Moving by zero from the current place changes nothing and returns the pointer, its upper half
  // through high.
  const DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
  return (uint64_t(uint32_t(high)) << 32) | low;
}

void TmyFile::Seek(uint64_t position) {
  if (!handle) return;
  LONG high = LONG(position >> 32);
  SetFilePointer(handle, LONG(uint32_t(position)), &high, FILE_BEGIN);
}

uint32_t TmyFile::Write(const void* data, uint32_t count) {
  DWORD done = 0;
  if (!handle || !WriteFile(handle, data, count, &done, nullptr)) return 0;
  return done;
}

uint32_t TmyFile::Read(void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!handle || !ReadFile(handle, buffer, count, &done, nullptr)) return 0;
  return done;
}

bool DirectoryExists(const char* path) {
  if (!path || !*path) return true;
  TmyString p(path);
  if (p.Length() && p.c_str()[p.Length() - 1] == '\\') p.DropLast();
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(p.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreatePath(const char* path) {
  if (!path) return false;
  const TmyString p(path);
  const int drive = p.Find(":\\", 2);
  int at = drive >= 0 ? drive + 1 : 0;
  // With C:\a\b the search starts after the root's backslash, so C:\a is made here and the full
  // path after the loop. Failures are ignored because a folder that already exists also makes
  // CreateDirectoryA fail.
  for (;;) {
    const int next = p.FindChar('\\', uint32_t(at + 1));
    if (next < 0) break;
    CreateDirectoryA(p.Left(uint32_t(next)).c_str(), nullptr);
    at = next;
  }
  CreateDirectoryA(path, nullptr);
  return DirectoryExists(path);
}
