/*
 * Carries out the driver-store interface with direct SetupAPI, newdev and configuration manager
 * calls, turning most of their results into 0 or the thread's last error. A device list from
 * open_devices is walked with next_device from index 0 upwards, its elements go to the property,
 * flag and removal calls, and close_devices ends it. The object has no fields, so the list handle
 * and the device element passed by the caller are what connects the calls.
 */
#include "driver_store.h"

#include <newdev.h>

#include <vector>

namespace {

class platform_store final : public driver_store {
 public:
  uint32_t copy_oem_inf(const char* inf_path, const char* media_path,
                        std::string* stored_path) override {
    // SetupAPI is told of MAX_PATH bytes only, so the extra byte stays zero and ends the string.
    char stored[MAX_PATH + 1] = {};
    if (!SetupCopyOEMInfA(inf_path, media_path, SPOST_PATH, 0, stored_path ? stored : nullptr,
                          stored_path ? MAX_PATH : 0, nullptr, nullptr))
      return GetLastError();
    if (stored_path) *stored_path = stored;
    return 0;
  }

  uint32_t uninstall_oem_inf(const char* inf_name) override {
    return SetupUninstallOEMInfA(inf_name, SUOI_FORCEDELETE, nullptr) ? 0 : GetLastError();
  }

  uint32_t open_devices(const GUID* setup_class, HDEVINFO* list) override {
    *list = SetupDiGetClassDevsA(setup_class, nullptr, nullptr,
                                 setup_class ? 0 : DIGCF_ALLCLASSES);
    return *list == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }

  bool next_device(HDEVINFO list, DWORD index, SP_DEVINFO_DATA* device) override {
    // SetupAPI refuses an element whose cbSize is not set, so callers may pass a zeroed one.
    device->cbSize = sizeof(*device);
    return SetupDiEnumDeviceInfo(list, index, device);
  }

  void close_devices(HDEVINFO list) override { SetupDiDestroyDeviceInfoList(list); }

  uint32_t first_hardware_id(HDEVINFO list, SP_DEVINFO_DATA* device,
                             std::string* id) override {
    std::vector<char> ids(512);
    for (;;) {
      DWORD needed = 0;
      if (SetupDiGetDeviceRegistryPropertyA(list, device, SPDRP_HARDWAREID, nullptr,
                                            reinterpret_cast<BYTE*>(ids.data()),
                                            DWORD(ids.size() - 2), &needed))
        break;
      DWORD error = GetLastError();
      // Another try makes sense only when the reported size exceeds the buffer: 600 needed bytes
      // against 512 give a buffer of 602, of which 600 are offered. Any other error, or a size
      // that already fitted, returns here instead of looping forever.
      if (error != ERROR_INSUFFICIENT_BUFFER || needed + 2 <= ids.size()) return error;
      ids.assign(needed + 2, 0);
    }
    // Two spare zeros end the list even if the property came without its terminators.
    ids[ids.size() - 2] = ids[ids.size() - 1] = 0;
    *id = ids.data();
    return 0;
  }

  uint32_t read_config_flags(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD* flags) override {
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(list, device, SPDRP_CONFIGFLAGS, &type,
                                           reinterpret_cast<BYTE*>(flags), sizeof(*flags),
                                           nullptr))
      return GetLastError();
    // A value of another type could fill the four bytes with something that is no flag word.
    return type == REG_DWORD ? 0 : ERROR_INVALID_DATA;
  }

  uint32_t write_config_flags(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD flags) override {
    return SetupDiSetDeviceRegistryPropertyA(list, device, SPDRP_CONFIGFLAGS,
                                             reinterpret_cast<const BYTE*>(&flags),
                                             sizeof(flags))
               ? 0
               : GetLastError();
  }

  bool node_exists(DEVINST node) override {
    ULONG status = 0, problem = 0;
    // Only this code means absent; a node whose status fails in another way counts as existing.
    return CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_NO_SUCH_DEVNODE;
  }

  uint32_t remove_device(HDEVINFO list, SP_DEVINFO_DATA* device) override {
    return SetupDiRemoveDevice(list, device) ? 0 : GetLastError();
  }

  uint32_t update_driver(const char* hardware_id, const char* inf_path,
                         bool* restart) override {
    // The caller's flag is written on success only, so it has to be set beforehand.
    BOOL reboot = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, hardware_id, inf_path, INSTALLFLAG_FORCE,
                                            &reboot))
      return GetLastError();
    *restart = reboot != FALSE;
    return 0;
  }

  void wait(DWORD milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

driver_store& platform_driver_store() {
  static platform_store store;
  return store;
}
