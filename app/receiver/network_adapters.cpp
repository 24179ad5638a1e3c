/*
 * Builds a list of the IPv4 adapters that are neither loopback nor receive-only, with their names
 * and addresses. Enumerate asks the system twice, first for the size and then for the data, and
 * copies what it needs into objects the list owns. Pointers from FindByName or the adapters vector
 * therefore die at the next Enumerate or Clear.
 */
#include "network_adapters.h"

#include <stdlib.h>
#include <string.h>

GetAdaptersAddressesFn AdapterAddressesSource = GetAdaptersAddresses;

namespace {

constexpr ULONG kReceiveOnly = 0x10;     // IP_ADAPTER_RECEIVE_ONLY
constexpr ULONG kIPv4Enabled = 0x80;     // IP_ADAPTER_IPV4_ENABLED
constexpr ULONG kSoftwareLoopback = 24;  // IF_TYPE_SOFTWARE_LOOPBACK
constexpr uint32_t kAllHosts = 0x010000E0;  // 224.0.0.1 in network order

std::string Narrow(const wchar_t* text) {
  if (!text) return std::string();
  char buffer[1024];
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer), nullptr, nullptr);
  if (n <= 0) {
    // Too long for the buffer: keep what fits.
    buffer[sizeof(buffer) - 1] = 0;
    return std::string(buffer);
  }
  return std::string(buffer);
}

// 0 stands for "no IPv4 address here", and both address loops in Enumerate leave such entries out.
uint32_t IPv4Of(const SOCKET_ADDRESS& a) {
  if (!a.lpSockaddr || a.lpSockaddr->sa_family != AF_INET) return 0;
  return reinterpret_cast<const sockaddr_in*>(a.lpSockaddr)->sin_addr.s_addr;
}

}  // namespace

TNetworkAdapterList::~TNetworkAdapterList() { Clear(); }

void TNetworkAdapterList::Clear() {
  for (TNetworkAdapter* a : adapters) delete a;
  adapters.clear();
}

// Compares adapterName, not the friendly name, and ignores case.
TNetworkAdapter* TNetworkAdapterList::FindByName(const char* name) const {
  if (!name) return nullptr;
  for (TNetworkAdapter* a : adapters)
    if (_stricmp(a->adapterName.c_str(), name) == 0) return a;
  return nullptr;
}

uint32_t TNetworkAdapterList::Enumerate() {
  Clear();
  ULONG size = 0;
  ULONG rc = AdapterAddressesSource(AF_INET, 0, nullptr, nullptr, &size);
  // A call without a buffer is expected to fail with this code and report the size needed. Any
  // other result ends the work with the list empty.
  if (rc != ERROR_BUFFER_OVERFLOW) return rc;
  IP_ADAPTER_ADDRESSES* buffer = static_cast<IP_ADAPTER_ADDRESSES*>(malloc(size));
  if (!buffer) return ERROR_OUTOFMEMORY;
  rc = AdapterAddressesSource(AF_INET, 0, nullptr, buffer, &size);
  if (rc == ERROR_SUCCESS) {
    for (IP_ADAPTER_ADDRESSES* a = buffer; a; a = a->Next) {
      if ((a->Flags & kReceiveOnly) || a->IfType == kSoftwareLoopback || !a->FirstUnicastAddress ||
          !(a->Flags & kIPv4Enabled))
        continue;
      // Strings and addresses are copied, because the system's records go away with the buffer at
      // the end.
      TNetworkAdapter* r = new TNetworkAdapter;
      r->friendlyName = Narrow(a->FriendlyName);
      r->adapterName = a->AdapterName ? a->AdapterName : "";
      r->description = Narrow(a->Description);
      r->luid = a->Luid.Value;
      r->interfaceType = a->IfType;
      r->flags = a->Flags;
      r->operationalStatus = a->OperStatus;
      for (IP_ADAPTER_MULTICAST_ADDRESS* m = a->FirstMulticastAddress; m; m = m->Next)
        if (const uint32_t ip = IPv4Of(m->Address)) r->multicast.push_back(ip);
      // The all-hosts group first is moved behind the others.
      if (r->multicast.size() > 1 && r->multicast.front() == kAllHosts) {
        r->multicast.erase(r->multicast.begin());
        r->multicast.push_back(kAllHosts);
      }
      for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next)
        if (const uint32_t ip = IPv4Of(u->Address)) r->unicast.push_back(ip);
      adapters.push_back(r);
    }
  }
  free(buffer);
  return rc;
}
