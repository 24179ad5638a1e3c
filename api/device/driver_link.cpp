#include "device/driver_link.h"

#include <windows.h>

#include "device/platform.h"
#include "driver/dravik_ioctl.h"

namespace {

// Makes the card object on an opened and checked handle. This build has no card classes
// yet, so a card is refused as not supported.
halvex_device* make_card_device(halvex_device_interface*, const char*, HANDLE, uint32_t* error) {
  *error = ERROR_NOT_SUPPORTED;
  return nullptr;
}

}  // namespace

halvex_device* open_pci_device(halvex_device_interface* owner, const char* path, uint32_t* error) {
  driver_transport& driver = transport();
  HANDLE device;
  if ((*error = driver.open(path, true, &device))) return nullptr;
  uint32_t version = 0;
  if (control_and_wait(device, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, &version,
                       sizeof(version)) ||
      version != dravik::interface_version) {
    show_driver_mismatch();
    driver.close(device);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  uint8_t kind = 0xFF;
  if ((*error = control_and_wait(device, IOCTL_DRAVIK_GET_DEVICE_KIND, nullptr, 0, &kind,
                                 sizeof(kind)))) {
    driver.close(device);
    return nullptr;
  }
  if (kind != dravik::device_kind_card) {
    driver.close(device);
    *error = ERROR_BAD_DEVICE;
    return nullptr;
  }
  halvex_device* card = make_card_device(owner, path, device, error);
  if (!card) driver.close(device);
  return card;
}
