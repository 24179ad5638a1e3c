// Thread timers that call a member function. A Win32 timer without a window passes no user
// pointer to its TIMERPROC, so every CtbTimer owns 13 bytes of x86 code, a thunk, that puts
// the timer object in place of the first argument and jumps to CtbTimer::TimerProc. The
// thunks come from executable pages of their own, separate from the window-procedure thunks.
#pragma once
#include <windows.h>
#include <stdint.h>

static_assert(sizeof(void*) == 4, "the thunks are 32-bit x86 code");

inline constexpr uint32_t kTimerThunkSize = 13;
inline constexpr uint32_t kTimerThunksPerPage = 291;
inline constexpr uint32_t kTimerThunkFirstSlot = 303;
inline constexpr uint32_t kTimerThunkPageSize = 4096;

// A free slot, or null when no executable page can be had.
uint8_t* AllocTimerThunk();
// Returns a slot to its page; a page whose slots are all free is released.
void FreeTimerThunk(uint8_t* slot);
// Releases every page, used or not; runs at process exit.
void ReleaseTimerThunkPool();

class CtbTimer {
 public:
  CtbTimer();
  virtual ~CtbTimer();
  CtbTimer(const CtbTimer&) = delete;
  CtbTimer& operator=(const CtbTimer&) = delete;

  // Restarts a running timer with the new interval: one system timer per object at most.
  void Start(UINT milliseconds);
  void Stop();
  bool IsRunning() const { return timer_id != 0; }

  // timer.Bind<&Owner::OnTick>(this): the owner's member taking the timer.
  template <auto Method, class T>
  void Bind(T* object) {
    owner = object;
    adjustment = 0;
    callback = [](void* o, CtbTimer* t) { (static_cast<T*>(o)->*Method)(t); };
  }

  static void CALLBACK TimerProc(CtbTimer* timer, UINT message, UINT_PTR event_id, DWORD time);

  void* owner = nullptr;
  void (*callback)(void* owner, CtbTimer* timer) = nullptr;
  intptr_t adjustment = 0;
  uint8_t* thunk = nullptr;
  UINT_PTR timer_id = 0;
};
