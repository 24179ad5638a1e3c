/*
 * Stands between the code under test and the real file calls: each override records or alters the
 * call under one recursive mutex, then mostly hands it on to the base Platform. CreateFile files
 * each handle's flags and path, and the read, write, cancel and wait paths look them up until
 * CloseHandle drops them. A deferred read lives in the pending table from ReadFile until
 * GetOverlappedResult performs it or CancelIo moves it to the cancelled set. The free helpers at
 * the end call Windows directly, so they meet no injected faults and leave no trace in these
 * tables.
 */
#include "fake_platform.h"

#include <cstdio>
#include <cstring>

namespace wave_test {

// The previous platform is put back on destruction, so nested instances must end in reverse order
// of creation.
FakePlatform::FakePlatform() { previous_ = mlv::set_platform(this); }
FakePlatform::~FakePlatform() { mlv::set_platform(previous_); }

HANDLE FakePlatform::CreateFile(const wchar_t* path, DWORD access, DWORD share,
                                DWORD disposition, DWORD flags) {
  // Runs before the lock is taken: a hook may block here while other threads still read, write and
  // close through this object.
  if (create_hook_) create_hook_(path);
  HANDLE h = Platform::CreateFile(path, access, share, disposition, flags);
  if (h != INVALID_HANDLE_VALUE) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (flags & FILE_FLAG_NO_BUFFERING) unbuffered_.insert(h);
    if (flags & FILE_FLAG_OVERLAPPED) overlapped_.insert(h);
    names_[h] = path;
  }
  return h;
}

// The entries go before the real close, because Windows may reuse the handle value at once and a
// concurrent CreateFile could register it again.
BOOL FakePlatform::CloseHandle(HANDLE h) {
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    unbuffered_.erase(h);
    overlapped_.erase(h);
    names_.erase(h);
    for (auto it = pending_.begin(); it != pending_.end();)
      it = it->second.h == h ? pending_.erase(it) : std::next(it);
  }
  return Platform::CloseHandle(h);
}

// Expects mu_ to be held. Handles opened without FILE_FLAG_NO_BUFFERING are neither counted nor
// tested. A 512-byte transfer at offset 4096 is recorded, since 512 % 4096 is not 0; the transfer
// itself still goes ahead.
void FakePlatform::check(HANDLE h, const void* buffer, DWORD bytes, uint64_t offset,
                         const char* what) {
  if (!unbuffered_.count(h)) return;
  ++transfers_;
  if (offset % 4096 || bytes % 4096 || uintptr_t(buffer) % 4096) {
    char text[200];
    snprintf(text, sizeof text, "%s unaligned: offset %llu, length %lu, buffer %p", what,
             (unsigned long long)offset, (unsigned long)bytes, buffer);
    violations_.push_back(text);
  }
}

static uint64_t current_offset(HANDLE h) {
  // Moving by zero from the current position reports the offset without changing it.
  LARGE_INTEGER z{}, pos{};
  SetFilePointerEx(h, z, &pos, FILE_CURRENT);
  return uint64_t(pos.QuadPart);
}
static uint64_t ov_offset(const OVERLAPPED* ov) {
  return (uint64_t(ov->OffsetHigh) << 32) | ov->Offset;
}

BOOL FakePlatform::ReadFile(HANDLE h, void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* ov) {
  std::unique_lock<std::recursive_mutex> g(mu_);
  uint64_t offset = ov ? ov_offset(ov) : current_offset(h);
  check(h, buffer, bytes, offset, "read");
  if (ov && overlapped_.count(h)) {
    // A countdown of 2 lets one read pass (2 to 1) and fails the next (1 to 0); at 0 it is off. It
    // comes before the deferral, so a failed read never becomes pending.
    if (fail_countdown_ > 0 && --fail_countdown_ == 0) {
      SetLastError(fail_code_);
      return FALSE;
    }
    if (DWORD code = fail_all_code_.load()) {
      SetLastError(code);
      return FALSE;
    }
    if (defer_reads_) {
      // Nothing is read yet. The OVERLAPPED address is the key, so it and the buffer must stay
      // valid until the read is waited for or cancelled.
      pending_[ov] = Pending{h, buffer, bytes, offset};
      ResetEvent(ov->hEvent);
      if (done) *done = 0;
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
  }
  // Released first, so a slow transfer does not block other threads.
  g.unlock();
  return Platform::ReadFile(h, buffer, bytes, done, ov);
}

BOOL FakePlatform::GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) {
  std::unique_lock<std::recursive_mutex> g(mu_);
  // Erasing the entry reports the abort once and lets the same OVERLAPPED serve a new read.
  if (cancelled_.erase(ov)) {
    *done = 0;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  auto it = pending_.find(ov);
  if (it == pending_.end()) {
    g.unlock();
    return Platform::GetOverlappedResult(h, ov, done, wait);
  }
  // Taken out of the table under the lock, so a CancelIo on another thread can no longer cancel a
  // read that is about to run. The read is completed here whatever wait says.
  Pending p = it->second;
  pending_.erase(it);
  g.unlock();
  // A private OVERLAPPED and event carry the real read. Offset 0x100001000 splits into Offset
  // 0x1000 and OffsetHigh 1.
  OVERLAPPED mine{};
  mine.Offset = DWORD(p.offset);
  mine.OffsetHigh = DWORD(p.offset >> 32);
  mine.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  BOOL ok = Platform::ReadFile(p.h, p.buffer, p.bytes, &n, &mine);
  // Kept now because the calls below may change the last error; it is set again just before
  // returning.
  DWORD err = ok ? 0 : GetLastError();
  if (!ok && err == ERROR_IO_PENDING) {
    ok = Platform::GetOverlappedResult(p.h, &mine, &n, TRUE);
    err = ok ? 0 : GetLastError();
  }
  ::CloseHandle(mine.hEvent);
  ov->InternalHigh = n;
  SetEvent(ov->hEvent);
  *done = n;
  SetLastError(err);
  return ok;
}

BOOL FakePlatform::CancelIo(HANDLE h) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.h == h) {
      // Signals the event as a finished read would, and leaves the abort for GetOverlappedResult
      // to report.
      cancelled_.insert(it->first);
      SetEvent(it->first->hEvent);
      ++cancelled_total_;
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return Platform::CancelIo(h);
}

BOOL FakePlatform::WriteFile(HANDLE h, const void* buffer, DWORD bytes, DWORD* done,
                             OVERLAPPED* ov) {
  std::unique_lock<std::recursive_mutex> g(mu_);
  uint64_t offset = ov ? ov_offset(ov) : current_offset(h);
  check(h, buffer, bytes, offset, "write");
  if (write_fault_) {
    auto name = names_.find(h);
    // The fault is asked with mu_ held; the mutex is recursive, so it may call back into this
    // object on the same thread. A handle without a recorded path gives an empty name.
    if (DWORD code = write_fault_(name == names_.end() ? std::wstring() : name->second, offset, bytes)) {
      if (done) *done = 0;
      SetLastError(code);
      return FALSE;
    }
  }
  if (free_bytes_ >= 0) {
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    // Only growth uses up space: with a file of 8192 bytes, 4096 bytes at offset 8192 cost 4096,
    // while the same write at 0 gives -4096 and costs nothing.
    int64_t growth = int64_t(offset + bytes) - size.QuadPart;
    if (growth > 0) {
      if (growth > free_bytes_) {
        if (done) *done = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
      }
      free_bytes_ -= growth;
    }
  }
  g.unlock();
  return Platform::WriteFile(h, buffer, bytes, done, ov);
}

BOOL FakePlatform::GetDiskFreeSpace(const wchar_t* folder, uint64_t* freeBytes) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (free_bytes_ >= 0) {
    *freeBytes = uint64_t(free_bytes_);
    return TRUE;
  }
  return Platform::GetDiskFreeSpace(folder, freeBytes);
}

void FakePlatform::GetSystemTime(FILETIME* now) {
  // Zero means no fixed time is set, so the real clock answers.
  if (time_ == 0) return Platform::GetSystemTime(now);
  *now = mlv::to_ft(time_);
}

void FakePlatform::GetLocalTime(SYSTEMTIME* now) {
  if (time_ == 0) return Platform::GetLocalTime(now);
  FILETIME f = mlv::to_ft(time_);
  FileTimeToSystemTime(&f, now);
}

BOOL FakePlatform::CreateGuid(GUID* guid) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  memset(guid, 0, sizeof *guid);
  // The counter is raised first: the first GUID has Data1 0x6A11E001, and each new instance
  // repeats the sequence.
  guid->Data1 = 0x6A11E000u + ++guid_counter_;
  guid->Data4[7] = 0x42;
  return TRUE;
}

std::vector<std::string> FakePlatform::violations() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return violations_;
}
size_t FakePlatform::unbuffered_transfers() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return transfers_;
}
void FakePlatform::set_free_bytes(int64_t bytes) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  free_bytes_ = bytes;
}
void FakePlatform::fail_writes(WriteFault fault) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  write_fault_ = std::move(fault);
}
void FakePlatform::copy_before_write(const std::wstring& path, uint64_t offset,
                                     std::vector<uint8_t>* copy) {
  fail_writes([=](const std::wstring& p, uint64_t at, DWORD) -> DWORD {
    // Returning 0 lets the write proceed after the copy. The empty test keeps the first non-empty
    // copy when the same offset is written again. The hook holds the pointer, so *copy must
    // outlive it, and it replaces any earlier write fault.
    if (p == path && at == offset && copy->empty()) *copy = read_file(path);
    return 0;
  });
}

bool FakePlatform::wait_closed(const std::wstring& path, DWORD ms) {
  for (DWORD start = GetTickCount();; Sleep(1)) {
    {
      // Locked only for the scan, not the sleep, so the closing thread can get in. The scan comes
      // before the time check, so ms of 0 still looks once.
      std::lock_guard<std::recursive_mutex> g(mu_);
      bool open = false;
      for (const auto& n : names_) open = open || n.second == path;
      if (!open) return true;
    }
    if (GetTickCount() - start >= ms) return false;
  }
}

size_t FakePlatform::pending_reads() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return pending_.size();
}

// Wine reuses process ids: a folder left by a killed run of an earlier process with this
// id may still hold its files, which a recording would continue. Start from an empty one.
static void remove_files(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    // Skips subdirectories, which include the "." and ".." entries.
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      DeleteFileW((dir + L"\\" + fd.cFileName).c_str());
  } while (FindNextFileW(f, &fd));
  FindClose(f);
}

TempDir::TempDir(const wchar_t* name) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  dir_ = std::wstring(tmp) + L"mlvwave_" + name + L"_" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(dir_.c_str(), nullptr)) remove_files(dir_);
}

TempDir::~TempDir() {
  remove_files(dir_);
  RemoveDirectoryW(dir_.c_str());
}

std::vector<uint8_t> read_file(const std::wstring& path) {
  std::vector<uint8_t> out;
  // Shares writing so that a file still open for writing can be read, as copy_before_write does.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  out.resize(size_t(size.QuadPart));
  DWORD got = 0;
  size_t at = 0;
  while (at < out.size()) {
    // At most 64 MiB per call, which keeps the length within a DWORD: 100 MiB takes 64, then 36.
    DWORD chunk = DWORD(std::min<size_t>(out.size() - at, 1 << 26));
    if (!::ReadFile(h, out.data() + at, chunk, &got, nullptr) || got == 0) break;
    at += got;
  }
  // Cuts the result to the bytes really read if the loop stopped early.
  out.resize(at);
  ::CloseHandle(h);
  return out;
}

void write_file(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  // One call writes everything, so the size must fit a DWORD; an empty vector leaves an empty
  // file.
  if (!bytes.empty()) ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  ::CloseHandle(h);
}

bool exists(const std::wstring& path) {
  // Also true for a folder.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace wave_test
