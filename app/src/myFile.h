// A thin owner of a Win32 file handle, and the two folder functions.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "myObject.h"
#include "myString.h"

class TmyFile : public TmyObject {
 public:
  TmyFile(const char* path, DWORD access, DWORD disposition, DWORD share, DWORD attributes);
  ~TmyFile() override;
  // A copy would hold the same handle, and both destructors would close it.
  TmyFile(const TmyFile&) = delete;
  TmyFile& operator=(const TmyFile&) = delete;

  virtual uint64_t GetFileSize();
  virtual uint64_t GetPosition();
  virtual void Seek(uint64_t position);
  virtual uint32_t Write(const void* data, uint32_t count);
  virtual uint32_t Read(void* buffer, uint32_t count);

  bool IsOpen() const { return handle != nullptr; }

  // Null means not open: the constructor turns INVALID_HANDLE_VALUE into null, so IsOpen and the
  // methods need a single test.
  HANDLE handle = nullptr;
  TmyString path;
};

bool CreatePath(const char* path);
bool DirectoryExists(const char* path);
