// Writes a file so that the old one survives any failure: everything goes into a new
// temporary file beside the target, which takes the target's place only after the last
// write and the close succeeded. Every saver of the shell (INI documents, frequency
// memory, CSV export, keyboard shortcuts) writes through it.
#pragma once
#include <windows.h>
#include <stdint.h>

class TSafeFileWriter {
 public:
  TSafeFileWriter() = default;
  ~TSafeFileWriter();  // an uncommitted file is closed and deleted
  TSafeFileWriter(const TSafeFileWriter&) = delete;
  TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

  // Creates the temporary file in the target's folder. False with the system's code.
  bool Open(const char* path);
  // False once any write failed; later writes are skipped.
  bool Write(const void* data, uint32_t size);
  // Closes the temporary file and moves it over the target. False (and the target
  // untouched) when a write, the close or the move failed.
  bool Commit();
  void Discard();

  // The first failure's system code; 0 while everything succeeded.
  DWORD Error() const { return error_; }

 private:
  bool Fail(DWORD code);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  char temp_path_[MAX_PATH] = {};
  char target_path_[MAX_PATH] = {};
  DWORD error_ = 0;
};
