#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the socket types declared first.
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/local_ip.h"

namespace zentor {
namespace {

// The size the adapter list asks for first; grown when it is too small.
constexpr ULONG kFirstListBytes = 16 * 1024;
// The list can grow between the size query and the read; a few tries cover it.
constexpr int kListAttempts = 4;
constexpr ULONG kListFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                             GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;

bool AdapterAddress(std::string& text) {
  ULONG size = kFirstListBytes;
  std::vector<uint8_t> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < kListAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, kListFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return false;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      continue;
    }
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      sockaddr_in ipv4{};
      std::memcpy(&ipv4, address, sizeof ipv4);
      text = FormatIpv4(ipv4.sin_addr.s_addr);
      return true;
    }
  }
  return false;
}

}  // namespace

bool LookupLocalIpv4(std::string& text) {
  if (AdapterAddress(text)) return true;
  text = kLoopbackIpv4Text;
  return true;
}

}  // namespace zentor
