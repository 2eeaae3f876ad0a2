#pragma once

// The CPM's address as a user writes it: a dotted IPv4 address "a.b.c.d",
// read as inet_pton reads one (four decimal parts of 0 to 255, no leading
// zeros, no short or hexadecimal forms, nothing around it). Only a single
// host is a CPM: the broadcast address, a multicast address and the
// unspecified address 0.0.0.0 are refused, so that no request ever goes to
// many hosts, or to this host by a roundabout name.

#include <array>
#include <cstdint>
#include <optional>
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

// The CPM's Ethernet address and UDP port, read once where a user gives them
// (a switch, the settings file, the address box, a plan line). Only
// ReadCpmAddress makes one, and only of one host's address, so whoever holds
// one (the job, the link's settings, the link) uses it without a check.
class CpmAddress {
 public:
  const std::array<uint8_t, 4>& octets() const { return octets_; }
  uint16_t port() const { return port_; }
  // "a.b.c.d", the one way of writing the address.
  std::string Text() const { return Ipv4Text(octets_); }
  // This host's loopback address 127.0.0.1, one host like every CPM.
  static CpmAddress Loopback(uint16_t port) { return CpmAddress({127, 0, 0, 1}, port); }

  friend bool operator==(const CpmAddress&, const CpmAddress&) = default;

 private:
  friend struct CpmAddressEntry;
  CpmAddress(const std::array<uint8_t, 4>& octets, uint16_t port)
      : octets_(octets), port_(port) {}

  std::array<uint8_t, 4> octets_;
  uint16_t port_;
};

// What was given for the CPM: the text as written and the port, and the
// address when the text names one host, else why not.
struct CpmAddressEntry {
  std::string text;
  uint16_t port = 0;
  Ipv4Problem problem = Ipv4Problem::kNotAnAddress;
  std::optional<CpmAddress> address;  // there exactly when problem is kNone

  // Reads the text (CheckCpmAddress) with the port.
  static CpmAddressEntry Read(std::string_view text, uint16_t port);
  // The entry of an address already read.
  static CpmAddressEntry Of(const CpmAddress& address) {
    return {address.Text(), address.port(), Ipv4Problem::kNone, address};
  }
  // Why the text is refused, for a user: "abc: not an IPv4 address (a.b.c.d)".
  std::string RefusalText() const;
};

}  // namespace zentor
