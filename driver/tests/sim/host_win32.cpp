// The user-mode calls of host_win32.h over the C++ and POSIX runtime.
#include "host_win32.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace {

// The record behind a thread or event handle; the handle is this object's address. `lock` guards
// `signalled`, and `changed` wakes waiters to look at it again. `host` is set for threads only.
struct host_object {
  enum kind_t { event, thread } kind;
  std::mutex lock;
  std::condition_variable changed;
  bool signalled = false;
  bool manual = true;
  std::thread host;
};

// Unwinds a thread that calls ExitThread back to its start.
struct thread_exit {};

std::atomic<DWORD> next_thread_id{1};

// Handles that are open: a call on a closed one fails, as it does on Windows. Never
// destroyed, so threads still running at exit find it.
std::mutex& objects_lock = *new std::mutex;
std::set<host_object*>& objects = *new std::set<host_object*>;

// Looks the pointer up without dereferencing it, so a null or closed handle gives null. The table
// lock is released on return and keeps nothing alive: a handle must stay open while another call
// uses it.
host_object* object_of(HANDLE h) {
  std::lock_guard<std::mutex> hold(objects_lock);
  auto* o = static_cast<host_object*>(h);
  return objects.count(o) ? o : nullptr;
}

HANDLE add_object(host_object* o) {
  std::lock_guard<std::mutex> hold(objects_lock);
  objects.insert(o);
  return o;
}

std::mutex pages_lock;
std::map<void*, size_t> pages;

std::mutex fault_lock;
PVECTORED_EXCEPTION_HANDLER fault_handler = nullptr;

void on_fault(int signal, siginfo_t* info, void*) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.NumberParameters = 2;
  // Entry 0 stays zero for reads and writes alike; only the address is passed on.
  record.ExceptionInformation[1] = ULONG_PTR(info->si_addr);
  EXCEPTION_POINTERS pointers{&record, nullptr};
  if (fault_handler) fault_handler(&pointers);
  // Not ours: the default action on return re-raises the fault.
  ::signal(signal, SIG_DFL);
}

}  // namespace

// Ids are given out at a thread's first call here, so they follow the order of first use, not of
// creation.
DWORD GetCurrentThreadId() {
  thread_local DWORD id = next_thread_id.fetch_add(1);
  return id;
}

HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD, DWORD*) {
  auto* o = new host_object;
  o->kind = host_object::thread;
  o->host = std::thread([o, start, parameter] {
    try {
      start(parameter);
    } catch (const thread_exit&) {
    }
    // Reached both by a plain return and by ExitThread. Setting the flag under the lock keeps a
    // waiter from missing it between its check and its sleep.
    std::lock_guard<std::mutex> hold(o->lock);
    o->signalled = true;
    o->changed.notify_all();
  });
  return add_object(o);
}

// Works only on threads started by CreateThread, whose wrapper catches this. Destructors on the
// stack run on the way out.
void ExitThread(DWORD) { throw thread_exit{}; }

HANDLE CreateEventW(void*, BOOL manual_reset, BOOL initial_state, const WCHAR*) {
  auto* o = new host_object;
  o->kind = host_object::event;
  o->manual = manual_reset;
  o->signalled = initial_state;
  return add_object(o);
}

BOOL SetEvent(HANDLE event) {
  host_object* o = object_of(event);
  if (!o) return FALSE;
  std::lock_guard<std::mutex> hold(o->lock);
  o->signalled = true;
  o->changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  host_object* o = object_of(event);
  if (!o) return FALSE;
  std::lock_guard<std::mutex> hold(o->lock);
  o->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  host_object* o = object_of(object);
  if (!o) return 0xFFFFFFFFu;  // WAIT_FAILED
  std::unique_lock<std::mutex> hold(o->lock);
  auto ready = [o] { return o->signalled; };
  // INFINITE needs its own branch, or it would be a limit of 4294967295 ms, about 49.7 days. A
  // limit of 0 just polls.
  if (milliseconds == INFINITE)
    o->changed.wait(hold, ready);
  else if (!o->changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready))
    return WAIT_TIMEOUT;
  // Still under the lock, so one SetEvent releases one waiter of an auto-reset event: with two
  // waiting, the first clears the flag and the second sleeps on. Threads stay signalled.
  if (o->kind == host_object::event && !o->manual) o->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE object) {
  host_object* o = object_of(object);
  if (!o) return FALSE;
  {
    std::lock_guard<std::mutex> hold(objects_lock);
    objects.erase(o);
  }
  if (o->kind == host_object::thread) {
    // The thread's last touch of its record is the signal: wait for it to be gone.
    if (o->host.joinable()) o->host.join();
  }
  delete o;
  return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

PVOID VirtualAlloc(PVOID, SIZE_T size, DWORD, DWORD protect) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192. A size
  // of 0 stays 0, which mmap refuses, giving null.
  const size_t length = (size + page - 1) / page * page;
  void* p = mmap(nullptr, length, protect == PAGE_NOACCESS ? PROT_NONE : PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> hold(pages_lock);
  pages[p] = length;
  return p;
}

BOOL VirtualFree(PVOID address, SIZE_T, DWORD) {
  size_t length;
  {
    // Only the exact base address matches. The entry goes before the unmapping, since a concurrent
    // VirtualAlloc could get the same address back and record it anew.
    std::lock_guard<std::mutex> hold(pages_lock);
    auto it = pages.find(address);
    if (it == pages.end()) return FALSE;
    length = it->second;
    pages.erase(it);
  }
  munmap(address, length);
  return TRUE;
}

PVOID AddVectoredExceptionHandler(ULONG, PVECTORED_EXCEPTION_HANDLER handler) {
  std::lock_guard<std::mutex> hold(fault_lock);
  // There is one slot: a later handler replaces the earlier one.
  fault_handler = handler;
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  return reinterpret_cast<PVOID>(handler);
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(intptr_t(-1)); }

// Ends the calling process whatever the handle, without running static destructors. The host keeps
// the low 8 bits of the code: 0x103 is seen as 3.
BOOL TerminateProcess(HANDLE, DWORD code) { _exit(int(code)); }
