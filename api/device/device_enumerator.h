// The device enumerator: lists the cards that are present and free by their driver
// interface, opening each once to check its driver's version and read its description.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "device/IHalvexDeviceEnumerator.h"
#include "device/device_info.h"

// At most this many cards are listed.
inline constexpr uint32_t max_listed_devices = 32;

class halvex_device_enumerator final : public IHalvexDeviceEnumerator {
 public:
  ~halvex_device_enumerator();
  void Release() override;
  BOOL Enumerate() override;
  uint32_t GetCount() override;
  BOOL GetDeviceInfo(uint32_t index, device_info* info) override;

  const device_info* records() const { return list_; }

 private:
  uint32_t enumerate();
  void free_list();

  uint32_t count_ = 0;
  device_info* list_ = nullptr;
};

// The named mutex "__DravikAPI_MUTEX__" that orders enumeration and opening across
// processes; held for the object's life. Without the mutex the caller goes on unguarded.
class dravik_api_mutex {
 public:
  dravik_api_mutex();
  ~dravik_api_mutex();  // keeps the thread's last-error code
  dravik_api_mutex(const dravik_api_mutex&) = delete;
  dravik_api_mutex& operator=(const dravik_api_mutex&) = delete;

 private:
  HANDLE mutex_;
};

// A card's record: the type fields, the path (at most 260 characters, byte 260 then 0) and
// the fields of the card's 8,192-byte EEPROM image.
void fill_card_info(device_info& info, const char* path, const uint8_t* eeprom);
// The fields a card's EEPROM image gives its record: demo mark 0, serial, model, revision
// words and flags (bit 2 cleared below hardware revision 0x305).
void fill_card_fields(device_info& info, const uint8_t* eeprom);

// The path of a record as text: up to its first NUL, or all 260 characters.
size_t device_path_length(const device_info& info);
