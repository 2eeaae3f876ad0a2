#include "plccom/ipv4_address.h"

namespace zentor {
namespace {

constexpr size_t kOctets = 4;
constexpr unsigned kMaxOctet = 255;
constexpr size_t kMaxOctetDigits = 3;
constexpr uint8_t kMulticastFirst = 224;
constexpr uint8_t kReservedFirst = 240;

}  // namespace

Ipv4Check CheckCpmAddress(std::string_view text) {
  Ipv4Check check;
  size_t at = 0;
  for (size_t part = 0; part < kOctets; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return check;
      ++at;
    }
    const size_t begin = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < kMaxOctetDigits) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const size_t digits = at - begin;
    // "01" is refused as inet_pton refuses it: it would read as octal elsewhere.
    if (digits == 0 || value > kMaxOctet || (digits > 1 && text[begin] == '0')) return check;
    check.octets[part] = static_cast<uint8_t>(value);
  }
  if (at != text.size()) return check;

  const auto& o = check.octets;
  if (o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0) {
    check.problem = Ipv4Problem::kUnspecified;
  } else if (o[0] == 255 && o[1] == 255 && o[2] == 255 && o[3] == 255) {
    check.problem = Ipv4Problem::kBroadcast;
  } else if (o[0] >= kMulticastFirst && o[0] < kReservedFirst) {
    check.problem = Ipv4Problem::kMulticast;
  } else if (o[0] >= kReservedFirst) {
    check.problem = Ipv4Problem::kReserved;
  } else {
    check.problem = Ipv4Problem::kNone;
  }
  return check;
}

const char* Ipv4ProblemText(Ipv4Problem problem) {
  switch (problem) {
    case Ipv4Problem::kNone:
      return "an IPv4 address";
    case Ipv4Problem::kNotAnAddress:
      return "not an IPv4 address (a.b.c.d)";
    case Ipv4Problem::kUnspecified:
      return "the unspecified address, not a CPM";
    case Ipv4Problem::kBroadcast:
      return "the broadcast address, not a CPM";
    case Ipv4Problem::kMulticast:
      return "a multicast address, not a CPM";
    case Ipv4Problem::kReserved:
      return "a reserved address, not a CPM";
  }
  return "not an IPv4 address";
}

CpmAddressEntry CpmAddressEntry::Read(std::string_view text, uint16_t port) {
  const Ipv4Check check = CheckCpmAddress(text);
  CpmAddressEntry entry;
  entry.text = std::string(text);
  entry.port = port;
  entry.problem = check.problem;
  if (check.ok()) entry.address = CpmAddress(check.octets, port);
  return entry;
}

std::string CpmAddressEntry::RefusalText() const {
  return text + ": " + Ipv4ProblemText(problem);
}

std::string Ipv4Text(const std::array<uint8_t, 4>& octets) {
  std::string text;
  for (size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(octets[i]);
  }
  return text;
}

}  // namespace zentor
