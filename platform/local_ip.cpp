#include "platform/local_ip.h"

#include <cstdio>
#include <cstring>

namespace zentor {

std::string FormatIpv4(uint32_t network_order_address) {
  // In network order the first byte in memory is the first number of the text.
  uint8_t bytes[4];
  std::memcpy(bytes, &network_order_address, sizeof bytes);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return buffer;
}

}  // namespace zentor
