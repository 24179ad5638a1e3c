/*
 * Walks the device interfaces that the driver transport reports and keeps one packed record for
 * each card that opens, reports the expected driver version and returns its description. Enumerate
 * drops the old list, then works under a named mutex shared with other processes. The new list is
 * built in a local array and stored only at the end, so a failure leaves an empty list. GetCount
 * and GetDeviceInfo read that list, which lasts until the next Enumerate or Release.
 */
#include "device/device_enumerator.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "ddc/ddc_type.h"
#include "device/platform.h"
#include "driver/dravik_ioctl.h"

dravik_api_mutex::dravik_api_mutex()
    : mutex_(CreateMutexW(nullptr, FALSE, L"__DravikAPI_MUTEX__")) {
  // The wait's result is not needed: a mutex abandoned by a process that died is still handed to
  // this thread. The owning thread may take it again, so create_device can hold one while
  // Enumerate takes another.
  if (mutex_) WaitForSingleObject(mutex_, INFINITE);
}

dravik_api_mutex::~dravik_api_mutex() {
  if (!mutex_) return;
  // The calls below may change the last-error code, and Enumerate sets its code just before this
  // runs.
  const DWORD error = GetLastError();
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
  SetLastError(error);
}

void fill_card_info(device_info& info, const char* path, const uint8_t* eeprom) {
  memset(&info, 0, sizeof(info));
  for (uint32_t type = 0; type < ddc1_type_count; ++type) info.type[type] = make_ddc_type_info(type);
  memcpy(info.path, path, strnlen(path, sizeof(info.path)));  // 260 characters: byte 260 ends it
  fill_card_fields(info, eeprom);
}

void fill_card_fields(device_info& info, const uint8_t* eeprom) {
  info.demo_mark = 0;
  memcpy(info.serial, eeprom + 8, dravik::serial_length);
  info.serial[8] = 0;
  info.model = eeprom[0];
  info.flags = eeprom[20];
  // Low byte first: bytes 4 and 5 holding 0x04 and 0x03 give 0x0304, which is below 0x305, so
  // flags of 0x07 become 0x03.
  info.hardware_revision = uint16_t(eeprom[4] | eeprom[5] << 8);
  info.revision = uint16_t(eeprom[2] | eeprom[3] << 8);
  if (info.hardware_revision < 0x305) info.flags &= ~4u;
}

size_t device_path_length(const device_info& info) { return strnlen(info.path, sizeof(info.path)); }

halvex_device_enumerator::~halvex_device_enumerator() { free_list(); }

void halvex_device_enumerator::free_list() {
  free(list_);
  list_ = nullptr;
  count_ = 0;
}

void halvex_device_enumerator::Release() { delete this; }

uint32_t halvex_device_enumerator::GetCount() { return count_; }

BOOL halvex_device_enumerator::GetDeviceInfo(uint32_t index, device_info* info) {
  if (index >= count_ || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memcpy(info, &list_[index], sizeof(device_info));
  SetLastError(0);
  return TRUE;
}

BOOL halvex_device_enumerator::Enumerate() {
  free_list();
  uint32_t error;
  {
    dravik_api_mutex mutex;
    error = enumerate();
    SetLastError(error);
  }
  return error == 0;
}

uint32_t halvex_device_enumerator::enumerate() {
  driver_transport& driver = transport();
  std::vector<std::string> paths;
  if (uint32_t error = driver.list_interfaces(paths)) return error;
  auto* records = static_cast<device_info*>(malloc(max_listed_devices * sizeof(device_info)));
  if (!records) return ERROR_OUTOFMEMORY;
  auto* block = static_cast<dravik::device_info_block*>(malloc(sizeof(dravik::device_info_block)));
  if (!block) {
    free(records);
    return ERROR_OUTOFMEMORY;
  }
  bool mismatch_armed = true;  // the warning is shown at most once per enumeration
  uint32_t count = 0;
  for (const std::string& path : paths) {
    if (count == max_listed_devices) break;
    HANDLE device;
    // A card that another client holds open fails here and is not listed.
    if (driver.open(path.c_str(), false, &device)) continue;
    uint32_t version = 0;
    bool listed = false;
    if (driver.control(device, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, &version,
                       sizeof(version), nullptr) == 0) {
      if (version != dravik::interface_version) {
        if (mismatch_armed) show_driver_mismatch();
        mismatch_armed = false;
      } else if (driver.control(device, IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, block,
                                sizeof(*block), nullptr) == 0) {
        fill_card_info(records[count], path.c_str(), block->eeprom);
        listed = true;
      }
    }
    driver.close(device);
    // A card that failed leaves count as it was, so the next one takes the same slot and the list
    // has no gaps.
    if (listed) ++count;
  }
  free(block);
  // Zero cards are handled apart because realloc to zero bytes has no dependable result. If
  // shrinking fails, the full-size block is still valid and is kept.
  if (count == 0) {
    free(records);
    records = nullptr;
  } else if (auto* shrunk = static_cast<device_info*>(realloc(records, count * sizeof(device_info)))) {
    records = shrunk;
  }
  list_ = records;
  count_ = count;
  return 0;
}
