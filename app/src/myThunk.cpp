/*
 * Manages small pieces of x86 code that let Windows call a procedure with an object pointer where
 * the window handle would be. The pieces are slots in one block of memory, and a bit set records
 * which are taken. A new window's first message arrives in InitialWndProc, which installs the
 * component's slot for the messages that follow. The trampolines then call the object's methods
 * and stop exceptions. Addresses are handled as 32-bit values throughout.
 */
#include "myThunk.h"

#include <stdio.h>

#include "myApplication.h"
#include "myComponents.h"

namespace {
TmyThunk* slot_at(uint32_t index) {
  return reinterpret_cast<TmyThunk*>(Application.thunk_space + kThunkSize * index);
}

// The code overwrites the first stack argument with object and jumps to target, which therefore
// returns straight to the caller.
void write_slot(TmyThunk* t, void* target, TmyControl* object) {
  t->store[0] = 0xC7, t->store[1] = 0x44, t->store[2] = 0x24, t->store[3] = 0x04;
  t->object = object;
  t->jump = 0xE9;
  // A relative jump counts from the end of its instruction, which is also the end of the slot.
  t->displacement = int32_t(reinterpret_cast<uintptr_t>(target) -
                            (reinterpret_cast<uintptr_t>(t) + kThunkSize));
  // A reused slot held other code, which the processor could otherwise still run.
  FlushInstructionCache(GetCurrentProcess(), t, kThunkSize);
}

unsigned long hex(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

// Returns null when the block is absent or full, so the caller must check.
void* AllocWndProcThunk(void* target, TmyControl* object) {
  const int32_t index = Application.thunk_space ? Application.thunk_slots.FirstFree() : -1;
  if (index < 0) {
    DebugOutput("No free WndProc thunk\r\n");
    return nullptr;
  }
  if (uint32_t(index) > Application.highest_thunk) Application.highest_thunk = uint32_t(index);
  Application.thunk_slots.Set(uint32_t(index));
  TmyThunk* t = slot_at(uint32_t(index));
  write_slot(t, target, object);
  DebugPrint(&Application, 0, "Thunk: %08lX [%d]", hex(object), int(index));
  return t;
}

// Accepts only the exact start of a slot in use, so a second free of the same slot is refused.
void FreeWndProcThunk(void* slot) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(Application.thunk_space);
  const uintptr_t at = reinterpret_cast<uintptr_t>(slot);
  const uintptr_t offset = at - base;
  const uint32_t index = uint32_t(offset / kThunkSize);
  if (!base || at < base || offset % kThunkSize != 0 || index >= kThunkSlotCount ||
      !Application.thunk_slots.Test(index)) {
    if (DefaultDebugFlags) DebugPrint(&Application, 0, "Trying to free nonexisting WNDPROC thunk");
    return;
  }
  // The memory stays executable: a message Windows still delivers to it is harmless.
  write_slot(slot_at(index), reinterpret_cast<void*>(&DefaultThunkProc), nullptr);
  // Marked free only after the rewrite, so the slot is not offered while it still leads to the old
  // object.
  Application.thunk_slots.Clear(index);
}

// Reads the object back out of the slot's code; a freed slot gives null.
TmyControl* ControlByThunk(const void* address) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(Application.thunk_space);
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (!base || at < base || at >= base + kThunkSize * kThunkSlotCount) {
    DebugPrint(&Application, 0, "ControlByThunk not found, thunk=%08lX, Space=%08lX, Size=%x",
               hex(address), hex(Application.thunk_space), kThunkSpaceSize);
    return nullptr;
  }
  if ((at - base) % kThunkSize != 0) {
    DebugPrint(&Application, 0, "ControlByThunk not aligned, thunk=%08lX, Space=%08lX, Size=%x",
               hex(address), hex(Application.thunk_space), kThunkSpaceSize);
    return nullptr;
  }
  return reinterpret_cast<const TmyThunk*>(address)->object;
}

LRESULT CALLBACK DefaultThunkProc(TmyControl* object, UINT message, WPARAM, LPARAM) {
  char line[64];
  snprintf(line, sizeof line, "Message %x to non-existing control %08lX\r\n", message, hex(object));
  DebugOutput(line);
  return 0;
}

// No exception may unwind into the system's frames that called us.
LRESULT CALLBACK WndProcTrampoline(TmyComponent* object, UINT message, WPARAM wparam,
                                   LPARAM lparam) {
  try {
    return object->WndProc(message, wparam, lparam);
  } catch (...) {
    DebugOutput("Exception in a window procedure\r\n");
    return 0;
  }
}

void CALLBACK TimerTrampoline(TmyControl* object, UINT, UINT_PTR timer_id, DWORD) {
  try {
    object->OnTimer(uint32_t(timer_id));
  } catch (...) {
    DebugOutput("Exception in a timer procedure\r\n");
  }
}

LRESULT CALLBACK InitialWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  TmyComponent* component = ComponentUnderConstruction;
  if (!component) return 0;  // a window nobody builds: WM_NCCREATE fails and it is not made
  // Cleared before the message is handled, so another window created meanwhile does not attach to
  // this component.
  ComponentUnderConstruction = nullptr;
  component->window = window;
  SetWindowLongA(window, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(component->thunk)));
  // The slot serves later messages only; this first one has to be passed on by hand.
  return WndProcTrampoline(component, message, wparam, lparam);
}
