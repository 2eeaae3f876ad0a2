#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/local_ip.h"

namespace zentor {
namespace {

constexpr size_t kHostNameSize = 256;

bool HostNameAddress(std::string& text) {
  char name[kHostNameSize] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = false;
  for (const addrinfo* entry = found; entry != nullptr && !ok; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ai_addr, sizeof address);
    text = FormatIpv4(address.sin_addr.s_addr);
    ok = true;
  }
  ::freeaddrinfo(found);
  return ok;
}

bool InterfaceAddress(std::string& text) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool ok = false;
  for (const ifaddrs* entry = list; entry != nullptr && !ok; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    text = FormatIpv4(address.sin_addr.s_addr);
    ok = true;
  }
  ::freeifaddrs(list);
  return ok;
}

}  // namespace

bool LookupLocalIpv4(std::string& text) {
  if (HostNameAddress(text) || InterfaceAddress(text)) return true;
  text = kLoopbackIpv4Text;
  return true;
}

}  // namespace zentor
