#pragma once

#include <cstdint>
#include <string>

namespace zentor {

// Dotted IPv4 text of this host: the address the host name resolves to, else
// the address of an interface that is up and not loopback, else "127.0.0.1".
// Always succeeds; the bool matches LinkServices::local_host_ip.
bool LookupLocalIpv4(std::string& text);

// Dotted text of an IPv4 address in network byte order, "%u.%u.%u.%u".
std::string FormatIpv4(uint32_t network_order_address);

}  // namespace zentor
