// The installer's one seam: the driver-store and device functions of SetupAPI and newdev.
// The program runs on the platform's; tests run the commands over a fake store. Files,
// folders, INF reading and the service control manager are always the real ones.
#pragma once
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <stdint.h>

#include <string>

// Results are 0 or a Windows error code.
class driver_store {
 public:
  // Puts an INF into the driver store with a source media path (path type, no copy-style
  // flags); with `stored_path`, receives the full path of the stored copy.
  virtual uint32_t copy_oem_inf(const char* inf_path, const char* media_path,
                                std::string* stored_path) = 0;
  // Uninstalls a stored INF by its file name, even while a device still uses it.
  virtual uint32_t uninstall_oem_inf(const char* inf_name) = 0;

  // Every device of a setup class, or of all classes when `setup_class` is null, present
  // or not.
  virtual uint32_t open_devices(const GUID* setup_class, HDEVINFO* list) = 0;
  // False past the last device.
  virtual bool next_device(HDEVINFO list, DWORD index, SP_DEVINFO_DATA* device) = 0;
  virtual void close_devices(HDEVINFO list) = 0;
  // The first string of the device's hardware-ID property.
  virtual uint32_t first_hardware_id(HDEVINFO list, SP_DEVINFO_DATA* device,
                                     std::string* id) = 0;
  virtual uint32_t read_config_flags(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD* flags) = 0;
  virtual uint32_t write_config_flags(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD flags) = 0;
  // False when the device's node does not exist: the device is absent.
  virtual bool node_exists(DEVINST node) = 0;
  virtual uint32_t remove_device(HDEVINFO list, SP_DEVINFO_DATA* device) = 0;

  // Installs the INF's driver on every device of the hardware ID, forced even when the
  // device has a better-ranked driver; `restart` tells whether the system must restart.
  virtual uint32_t update_driver(const char* hardware_id, const char* inf_path,
                                 bool* restart) = 0;
  // The pause that lets freshly updated devices settle.
  virtual void wait(DWORD milliseconds) = 0;

 protected:
  ~driver_store() = default;
};

driver_store& platform_driver_store();
