// Opening a card through its driver interface. The card's device classes come with the
// driver link; this is the one entry the device interface calls for a card path.
#pragma once
#include <stdint.h>

class halvex_device;
class halvex_device_interface;

// Opens the interface path for overlapped I/O, checks the driver's interface version
// (warning box and 2 on a mismatch) and device kind (1200 for another kind), and makes the
// card object. Null with *error set on failure; the handle is then closed.
halvex_device* open_pci_device(halvex_device_interface* owner, const char* path, uint32_t* error);
