#pragma once

#include <cstdint>
#include <string>

namespace zentor {

// What the lookup gives when this host has no other IPv4 address.
inline constexpr const char* kLoopbackIpv4Text = "127.0.0.1";

// Dotted IPv4 text of this host, else "127.0.0.1". On POSIX the address the
// host name resolves to, else that of an interface that is up and not
// loopback; on Windows the first IPv4 address of an adapter that is up and
// not loopback (GetAdaptersAddresses). Always succeeds; the bool matches
// LinkServices::local_host_ip.
bool LookupLocalIpv4(std::string& text);

// Dotted text of an IPv4 address in network byte order, "%u.%u.%u.%u".
std::string FormatIpv4(uint32_t network_order_address);

}  // namespace zentor
