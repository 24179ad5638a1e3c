/*
 * Replaces a file in steps: Open, any number of Write calls, then Commit, or Discard to give up.
 * The first error is kept in error_ and makes later writes and the final move fail. A non-empty
 * temp_path_ marks a temporary file that still has to be removed.
 */
#include "services/safe_file.h"

#include <string.h>

TSafeFileWriter::~TSafeFileWriter() { Discard(); }

bool TSafeFileWriter::Fail(DWORD code) {
  // Later failures often follow from the first, so its code is kept. A zero code is replaced,
  // because 0 means success here.
  if (error_ == 0) error_ = code != 0 ? code : ERROR_WRITE_FAULT;
  return false;
}

bool TSafeFileWriter::Open(const char* path) {
  Discard();
  error_ = 0;
  if (path == nullptr || path[0] == 0) return Fail(ERROR_INVALID_PARAMETER);
  // The target's full name fixes the folder, so the final move never crosses volumes.
  char* name_part = nullptr;
  DWORD n = GetFullPathNameA(path, MAX_PATH, target_path_, &name_part);
  if (n == 0 || n >= MAX_PATH) return Fail(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
  char folder[MAX_PATH];
  size_t folder_length = name_part != nullptr ? size_t(name_part - target_path_) : strlen(target_path_);
  memcpy(folder, target_path_, folder_length);
  folder[folder_length] = 0;
  if (GetTempFileNameA(folder, "hvx", 0, temp_path_) == 0) {
    temp_path_[0] = 0;
    return Fail(GetLastError());
  }
  // GetTempFileNameA has already created an empty file to reserve the name, so it is opened again
  // here, without sharing.
  file_ = CreateFileA(temp_path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    DeleteFileA(temp_path_);
    temp_path_[0] = 0;
    return Fail(code);
  }
  return true;
}

bool TSafeFileWriter::Write(const void* data, uint32_t size) {
  if (file_ == INVALID_HANDLE_VALUE || error_ != 0) return Fail(ERROR_INVALID_HANDLE);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file_, p, size, &written, nullptr)) return Fail(GetLastError());
    // A successful write of no bytes would otherwise repeat forever.
    if (written == 0) return Fail(ERROR_DISK_FULL);
    p += written;
    size -= written;
  }
  return true;
}

bool TSafeFileWriter::Commit() {
  if (file_ == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  // The data must reach the disk before the move replaces the old file.
  if (error_ == 0 && !FlushFileBuffers(file_)) Fail(GetLastError());
  if (!CloseHandle(file_)) Fail(GetLastError());
  file_ = INVALID_HANDLE_VALUE;
  if (error_ == 0 &&
      !MoveFileExA(temp_path_, target_path_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Fail(GetLastError());
  if (error_ != 0) {
    DeleteFileA(temp_path_);
    temp_path_[0] = 0;
    SetLastError(error_);
    return false;
  }
  // An empty name tells Discard that there is nothing left to delete.
  temp_path_[0] = 0;
  SetLastError(0);
  return true;
}

void TSafeFileWriter::Discard() {
  if (file_ != INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  if (temp_path_[0] != 0) {
    DeleteFileA(temp_path_);
    temp_path_[0] = 0;
  }
}
