// A machine's adapters as the system would list them, for the panels' network tests: the
// adapter list reads them from a stand-in of the system call while a fixture lives.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string.h>

#include "receiver/network_adapters.h"

namespace panels_test {

// Two adapters as the system would list them: "{UP}" at 127.0.0.1 and up, "{DOWN}" at
// 127.0.0.2 and down.
inline ULONG WINAPI LoopbackAdapters(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES buffer, PULONG size) {
  struct Block {
    IP_ADAPTER_ADDRESSES a[2];
    IP_ADAPTER_UNICAST_ADDRESS u[2];
    sockaddr_in addr[2];
    wchar_t names[2][16];
    char ids[2][16];
  };
  if (!buffer || *size < sizeof(Block)) {
    *size = sizeof(Block);
    return ERROR_BUFFER_OVERFLOW;
  }
  Block* b = reinterpret_cast<Block*>(buffer);
  memset(b, 0, sizeof(Block));
  for (int i = 0; i < 2; ++i) {
    b->a[i].Next = i == 0 ? &b->a[1] : nullptr;
    strcpy(b->ids[i], i == 0 ? "{UP}" : "{DOWN}");
    b->a[i].AdapterName = b->ids[i];
    wcscpy(b->names[i], i == 0 ? L"Up" : L"Down");
    b->a[i].FriendlyName = b->names[i];
    b->a[i].Description = b->names[i];
    b->a[i].Flags = 0x80;  // IPv4 enabled
    b->a[i].IfType = 6;
    b->a[i].OperStatus = i == 0 ? IfOperStatusUp : IfOperStatusDown;
    b->addr[i].sin_family = AF_INET;
    b->addr[i].sin_addr.s_addr = htonl(0x7F000001 + i);
    b->u[i].Address = SOCKET_ADDRESS{reinterpret_cast<sockaddr*>(&b->addr[i]), sizeof(sockaddr_in)};
    b->a[i].FirstUnicastAddress = &b->u[i];
  }
  return ERROR_SUCCESS;
}

// The adapter list comes from the stand-in while one of these lives.
struct Sockets {
  Sockets() { AdapterAddressesSource = LoopbackAdapters; }
  ~Sockets() { AdapterAddressesSource = GetAdaptersAddresses; }
};

// While one of these lives the adapter list comes from LoopbackAdapters.
struct LoopbackAdapterList {
  LoopbackAdapterList() { AdapterAddressesSource = LoopbackAdapters; }
  ~LoopbackAdapterList() { AdapterAddressesSource = GetAdaptersAddresses; }
};

}  // namespace panels_test
