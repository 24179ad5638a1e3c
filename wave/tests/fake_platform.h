// Test substitute of the library's platform seam: checks that every transfer on an
// unbuffered handle is sector aligned (offset, length and buffer address), and injects a
// full disk, pending or failing overlapped reads, a fixed clock and predictable GUIDs.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace wave_test {

class FakePlatform : public mlv::Platform {
 public:
  FakePlatform();
  ~FakePlatform();

  HANDLE CreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) override;
  BOOL ReadFile(HANDLE h, void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* ov) override;
  BOOL WriteFile(HANDLE h, const void* buffer, DWORD bytes, DWORD* done,
                 OVERLAPPED* ov) override;
  BOOL CloseHandle(HANDLE h) override;
  BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) override;
  BOOL CancelIo(HANDLE h) override;
  BOOL GetDiskFreeSpace(const wchar_t* folder, uint64_t* freeBytes) override;
  void GetSystemTime(FILETIME* now) override;
  void GetLocalTime(SYSTEMTIME* now) override;
  BOOL CreateGuid(GUID* guid) override;

  // Alignment faults seen so far, one text each.
  std::vector<std::string> violations();
  size_t unbuffered_transfers();

  // Bytes the disk may still take; writes that need more fail with 112. -1: unlimited.
  void set_free_bytes(int64_t bytes);
  // Overlapped reads stay pending until waited for (or cancelled).
  void set_defer_reads(bool on) { defer_reads_ = on; }
  // The n-th overlapped read from now on fails with code (0: none).
  void fail_read(int n, DWORD code) { fail_countdown_ = n, fail_code_ = code; }
  // Every overlapped read from now on fails with code, as on a failing disk (0: none).
  void fail_reads(DWORD code) { fail_all_code_ = code; }
  // A fixed clock (UTC FILETIME); local time is shown as the same wall-clock time.
  void set_time(uint64_t filetime) { time_ = filetime; }
  void advance_time(uint64_t units) { time_ += units; }
  size_t pending_reads();
  size_t cancelled_reads() const { return cancelled_total_; }
  // Called with the path before every file the library creates or opens, on the caller's
  // thread: a test can hold that thread until another one has done its part.
  void on_create(std::function<void(const std::wstring&)> hook) { create_hook_ = std::move(hook); }
  // Asked before every write with the file's path, offset and length: a non-zero answer
  // fails the write with that code. Null removes the hook.
  using WriteFault = std::function<DWORD(const std::wstring& path, uint64_t offset, DWORD bytes)>;
  void fail_writes(WriteFault fault);
  // Copies the file at path into *copy just before the library first writes at offset in it:
  // what a crash at that moment leaves on the disk.
  void copy_before_write(const std::wstring& path, uint64_t offset, std::vector<uint8_t>* copy);
  // Waits until no handle the library opened on path is open; false after ms.
  bool wait_closed(const std::wstring& path, DWORD ms);

 private:
  struct Pending {
    HANDLE h;
    void* buffer;
    DWORD bytes;
    uint64_t offset;
  };
  void check(HANDLE h, const void* buffer, DWORD bytes, uint64_t offset, const char* what);

  std::recursive_mutex mu_;
  std::set<HANDLE> unbuffered_, overlapped_;
  std::map<HANDLE, std::wstring> names_;
  std::map<OVERLAPPED*, Pending> pending_;
  std::set<OVERLAPPED*> cancelled_;
  std::vector<std::string> violations_;
  size_t transfers_ = 0, cancelled_total_ = 0;
  int64_t free_bytes_ = -1;
  bool defer_reads_ = false;
  int fail_countdown_ = 0;
  DWORD fail_code_ = 0;
  std::atomic<DWORD> fail_all_code_{0};
  uint64_t time_ = 0;
  uint32_t guid_counter_ = 0;
  std::function<void(const std::wstring&)> create_hook_;
  WriteFault write_fault_;
  mlv::Platform* previous_ = nullptr;
};

// A folder of its own under the temporary folder, removed with its files at the end.
class TempDir {
 public:
  explicit TempDir(const wchar_t* name);
  ~TempDir();
  std::wstring path(const std::wstring& file) const { return dir_ + L"\\" + file; }
  const std::wstring& dir() const { return dir_; }

 private:
  std::wstring dir_;
};

std::vector<uint8_t> read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::vector<uint8_t>& bytes);
bool exists(const std::wstring& path);

}  // namespace wave_test
