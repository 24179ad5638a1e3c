// A driver store of the test's own: devices present or absent with their hardware IDs and
// configuration flags, stored INFs, update results, and a log of every call that changes
// something, in call order.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "driver_store.h"

// One device as the test arranges it. Tests fill it by position (class, ID, present,
// flags_readable), so a change in the order of the fields changes what those initializers mean.
struct fake_device {
  GUID setup_class{};
  std::string hardware_id;  // the first string of the property; empty: no property
  bool present = true;
  bool flags_readable = true;
  DWORD config_flags = 0;
  uint32_t remove_error = 0;
  bool removed = false;
};

struct fake_update {
  uint32_t error = 0;
  bool restart = false;
};

class fake_driver_store final : public driver_store {
 public:
  std::vector<fake_device> devices;
  uint32_t copy_error = 0;
  std::string stored_inf = "C:\\windows\\inf\\oem90.inf";
  uint32_t open_error = 0;
  std::map<std::string, uint32_t> uninstall_errors;  // by INF file name
  std::map<std::string, fake_update> updates;        // by hardware ID; others succeed
  std::vector<std::string> log;

  // The call is logged before the error is looked at, so refused copies show up too. "unnamed"
  // marks a caller that passed no stored_path and so never learns the stored name.
  uint32_t copy_oem_inf(const char* inf_path, const char* media_path,
                        std::string* stored_path) override {
    log.push_back(std::string("copy ") + inf_path + " from " + media_path +
                  (stored_path ? "" : " unnamed"));
    if (copy_error) return copy_error;
    if (stored_path) *stored_path = stored_inf;
    return 0;
  }

  uint32_t uninstall_oem_inf(const char* inf_name) override {
    log.push_back(std::string("uninstall ") + inf_name);
    // File names not in the map succeed. The lookup is by exact case, so a test must enter the
    // name as the installer will pass it.
    auto it = uninstall_errors.find(inf_name);
    return it == uninstall_errors.end() ? 0 : it->second;
  }

  // The list handle is really a heap vector of indexes into devices, picked once at opening; a
  // null class takes them all. A failed open allocates nothing and leaves open_lists alone, so the
  // caller must not close then.
  uint32_t open_devices(const GUID* setup_class, HDEVINFO* list) override {
    if (open_error) return open_error;
    auto* members = new std::vector<size_t>;
    for (size_t i = 0; i < devices.size(); ++i)
      if (!setup_class || IsEqualGUID(*setup_class, devices[i].setup_class))
        members->push_back(i);
    *list = members;
    ++open_lists;
    return 0;
  }

  bool next_device(HDEVINFO list, DWORD index, SP_DEVINFO_DATA* device) override {
    auto& members = *static_cast<std::vector<size_t>*>(list);
    if (index >= members.size()) return false;
    *device = {};
    device->cbSize = sizeof(*device);
    // Nodes are the index plus one, so the first device is node 1 and 0 stays no device. of and
    // node_exists subtract the one again, and their at() throws on a node that was never handed
    // out.
    device->DevInst = DEVINST(members[index] + 1);
    return true;
  }

  void close_devices(HDEVINFO list) override {
    delete static_cast<std::vector<size_t>*>(list);
    --open_lists;
  }

  uint32_t first_hardware_id(HDEVINFO, SP_DEVINFO_DATA* device, std::string* id) override {
    const fake_device& d = of(device);
    if (d.hardware_id.empty()) return ERROR_INVALID_DATA;
    *id = d.hardware_id;
    return 0;
  }

  uint32_t read_config_flags(HDEVINFO, SP_DEVINFO_DATA* device, DWORD* flags) override {
    const fake_device& d = of(device);
    if (!d.flags_readable) return ERROR_INVALID_DATA;
    *flags = d.config_flags;
    return 0;
  }

  uint32_t write_config_flags(HDEVINFO, SP_DEVINFO_DATA* device, DWORD flags) override {
    fake_device& d = of(device);
    log.push_back("flags " + d.hardware_id + " " + hex(flags));
    d.config_flags = flags;
    return 0;
  }

  bool node_exists(DEVINST node) override { return devices.at(node - 1).present; }

  uint32_t remove_device(HDEVINFO, SP_DEVINFO_DATA* device) override {
    fake_device& d = of(device);
    log.push_back("remove " + d.hardware_id);
    if (d.remove_error) return d.remove_error;
    d.removed = true;
    return 0;
  }

  // restart is written only when the ID has an entry without an error. In the other cases the
  // caller's value stays as it was, so the caller has to initialize it.
  uint32_t update_driver(const char* hardware_id, const char* inf_path,
                         bool* restart) override {
    log.push_back(std::string("update ") + hardware_id + " from " + inf_path);
    auto it = updates.find(hardware_id);
    if (it == updates.end()) return 0;
    if (it->second.error) return it->second.error;
    *restart = it->second.restart;
    return 0;
  }

  void wait(DWORD milliseconds) override { log.push_back("wait " + std::to_string(milliseconds)); }

  int open_lists = 0;  // device lists not closed yet

  // Upper-case digits without padding, so 33 is logged as 0x21; expected log lines have to be
  // written in this form.
  static std::string hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%lX", static_cast<unsigned long>(value));
    return text;
  }

 private:
  fake_device& of(SP_DEVINFO_DATA* device) { return devices.at(device->DevInst - 1); }
};
