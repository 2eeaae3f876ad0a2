#pragma once

// The CPM's address as a user writes it: a dotted IPv4 address "a.b.c.d",
// read as inet_pton reads one (four decimal parts of 0 to 255, no leading
// zeros, no short or hexadecimal forms, nothing around it). Only a single
// host is a CPM: the broadcast address, a multicast address and the
// unspecified address 0.0.0.0 are refused, so that no request ever goes to
// many hosts, or to this host by a roundabout name.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentor {

enum class Ipv4Problem : uint8_t {
  kNone,
  kNotAnAddress,  // not a dotted IPv4 address
  kUnspecified,   // 0.0.0.0
  kBroadcast,     // 255.255.255.255
  kMulticast,     // 224.0.0.0 to 239.255.255.255
  kReserved,      // 240.0.0.0 to 255.255.255.254: no host has one
};

struct Ipv4Check {
  Ipv4Problem problem = Ipv4Problem::kNotAnAddress;
  std::array<uint8_t, 4> octets = {};  // meaningful unless kNotAnAddress

  bool ok() const { return problem == Ipv4Problem::kNone; }
};

// Reads the text as a dotted IPv4 address and says whether it names one host.
Ipv4Check CheckCpmAddress(std::string_view text);

// Why an address is refused, for a user: "not an IPv4 address (a.b.c.d)".
const char* Ipv4ProblemText(Ipv4Problem problem);

// "a.b.c.d" of the octets.
std::string Ipv4Text(const std::array<uint8_t, 4>& octets);

}  // namespace zentor
