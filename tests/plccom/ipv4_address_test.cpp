#include "plccom/ipv4_address.h"

#include <gtest/gtest.h>

namespace zentor {
namespace {

TEST(CpmAddress, OnlyADottedAddressOfOneHost) {
  struct Case {
    const char* text;
    Ipv4Problem problem;
  };
  const Case cases[] = {
      {"127.0.0.1", Ipv4Problem::kNone},
      {"198.51.100.7", Ipv4Problem::kNone},
      {"203.0.112.255", Ipv4Problem::kNone},  // a host may end in 255 on a wider subnet
      {"223.255.255.255", Ipv4Problem::kNone},
      {"1.2.3.0", Ipv4Problem::kNone},
      // Texts inet_addr reads in ways no user means, or as the broadcast address.
      {"abc", Ipv4Problem::kNotAnAddress},
      {"", Ipv4Problem::kNotAnAddress},
      {"127.1", Ipv4Problem::kNotAnAddress},
      {"0x7f.0.0.1", Ipv4Problem::kNotAnAddress},
      {"010.0.0.1", Ipv4Problem::kNotAnAddress},
      {"1.2.3.4.5", Ipv4Problem::kNotAnAddress},
      {"256.1.1.1", Ipv4Problem::kNotAnAddress},
      {"1.2.3.1000", Ipv4Problem::kNotAnAddress},
      {" 127.0.0.1", Ipv4Problem::kNotAnAddress},
      {"127.0.0.1 ", Ipv4Problem::kNotAnAddress},
      {"127.0.0.", Ipv4Problem::kNotAnAddress},
      {"127..0.1", Ipv4Problem::kNotAnAddress},
      {"+1.2.3.4", Ipv4Problem::kNotAnAddress},
      {"host.example", Ipv4Problem::kNotAnAddress},
      {"0.0.0.0", Ipv4Problem::kUnspecified},
      {"255.255.255.255", Ipv4Problem::kBroadcast},
      {"224.0.0.1", Ipv4Problem::kMulticast},
      {"239.255.255.250", Ipv4Problem::kMulticast},
      {"240.0.0.1", Ipv4Problem::kReserved},
  };
  for (const Case& c : cases) {
    const Ipv4Check check = CheckCpmAddress(c.text);
    EXPECT_EQ(check.problem, c.problem) << '"' << c.text << '"';
    if (c.problem != Ipv4Problem::kNotAnAddress) {
      EXPECT_EQ(Ipv4Text(check.octets), c.text);
    }
    // The value a run carries exists for one host's address only.
    const CpmAddressEntry entry = CpmAddressEntry::Read(c.text, 1234);
    EXPECT_EQ(entry.problem, c.problem) << c.text;
    EXPECT_EQ(entry.address.has_value(), c.problem == Ipv4Problem::kNone) << c.text;
    EXPECT_EQ(entry.text, c.text);
    EXPECT_EQ(entry.port, 1234);
    if (entry.address) {
      EXPECT_EQ(entry.address->Text(), c.text);
      EXPECT_EQ(entry.address->port(), 1234);
    } else {
      EXPECT_EQ(entry.RefusalText(), std::string(c.text) + ": " + Ipv4ProblemText(c.problem));
    }
  }
  // A zero byte inside the text is no end of it.
  EXPECT_FALSE(CheckCpmAddress(std::string_view("127.0.0.1\0x", 11)).ok());
}

}  // namespace
}  // namespace zentor
