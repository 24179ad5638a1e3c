// Lists the receiver cards that are present and free. CreateInstance(0xFF001) returns one
// that has already enumerated once. Slot order is a binary contract; no virtual destructor.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "device_info.h"

class IHalvexDeviceEnumerator {
 public:
  virtual void Release() = 0;                                       // 0: frees list and object
  virtual BOOL Enumerate() = 0;                                     // 1: replaces the list
  virtual uint32_t GetCount() = 0;                                  // 2: error untouched
  virtual BOOL GetDeviceInfo(uint32_t index, device_info* info) = 0;  // 3

 protected:
  ~IHalvexDeviceEnumerator() = default;
};

inline constexpr unsigned IHalvexDeviceEnumerator_slot_count = 4;
