// A snapshot of the machine's IPv4 network adapters, from which a channel may stream.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <stdint.h>

#include <string>
#include <vector>

struct TNetworkAdapter {
  std::string friendlyName;
  std::string adapterName;
  std::string description;
  uint64_t luid = 0;
  uint32_t interfaceType = 0;
  uint32_t flags = 0;
  uint32_t operationalStatus = 0;
  std::vector<uint32_t> multicast;  // IPv4, network order; 224.0.0.1 last when it came first
  std::vector<uint32_t> unicast;
};

// The system call the list is filled from, replaceable by tests.
using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
extern GetAdaptersAddressesFn AdapterAddressesSource;

class TNetworkAdapterList {
 public:
  TNetworkAdapterList() = default;
  ~TNetworkAdapterList();
  TNetworkAdapterList(const TNetworkAdapterList&) = delete;
  TNetworkAdapterList& operator=(const TNetworkAdapterList&) = delete;

  // 0, or the system's error (the list is then empty).
  uint32_t Enumerate();
  TNetworkAdapter* FindByName(const char* name) const;
  void Clear();

  std::vector<TNetworkAdapter*> adapters;
};
