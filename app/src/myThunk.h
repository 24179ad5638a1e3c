// Window-procedure and timer thunks: 13 bytes of x86 code per object, in one executable
// block owned by the application object, that Windows calls as the window or timer
// procedure and that put the object in place of the first argument.
#pragma once
#include <windows.h>
#include <stdint.h>

class TmyComponent;
class TmyControl;

inline constexpr uint32_t kThunkSize = 13;
inline constexpr uint32_t kThunkSpaceSize = 0x10000;

#pragma pack(push, 1)
struct TmyThunk {
  uint8_t store[4];  // C7 44 24 04: mov dword [esp + 4], imm32
  TmyControl* object;
  uint8_t jump;  // E9: jmp rel32
  int32_t displacement;
};
#pragma pack(pop)
static_assert(sizeof(TmyThunk) == kThunkSize);
static_assert(offsetof(TmyThunk, object) == 4 && offsetof(TmyThunk, displacement) == 9);

// The slot address, or null when every slot is in use.
void* AllocWndProcThunk(void* target, TmyControl* object);
void FreeWndProcThunk(void* slot);
// The object of the slot at address, or null (traced) outside the slots or off a boundary.
TmyControl* ControlByThunk(const void* address);

LRESULT CALLBACK DefaultThunkProc(TmyControl* object, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK WndProcTrampoline(TmyComponent* object, UINT message, WPARAM wparam,
                                   LPARAM lparam);
void CALLBACK TimerTrampoline(TmyControl* object, UINT message, UINT_PTR timer_id, DWORD time);
// Class window procedure of "TmyComponent": binds a new window to its object.
LRESULT CALLBACK InitialWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
