#include "plccom/link_description.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "tests/plccom/plc_fixture.h"

namespace zentor {
namespace {

class LinkDescriptionTest : public ::testing::Test, public testing::PlcFixture {};

struct DescriptionCase {
  const char* link;
  const char* data;
  const char* station;
  OpenCode code;
  char kind = 0;  // 'C' serial, 'U' USB: the settings the description gives
  uint8_t plc_addr = 0;
  int port_number = 0;
  int baud_rate = 0;
};

TEST_F(LinkDescriptionTest, SerialAndUsbDescriptionsGiveTheirCodesAndSettings) {
  const DescriptionCase cases[] = {
      {"", "127.0.0.1", "0", OpenCode::kNoLinkOrBadPort},
      {"", "", "", OpenCode::kNoLinkOrBadPort},
      {"E", "127.0.0.1", "", OpenCode::kBadStation},
      {"E", "", "0", OpenCode::kNoAddress},
      {"e", "", "", OpenCode::kBadStation},
      {"COM7", "9600", "1", OpenCode::kNoLinkOrBadPort},
      {"COM0", "9600", "1", OpenCode::kNoLinkOrBadPort},
      {"COM", "9600", "1", OpenCode::kNoLinkOrBadPort},
      {"7", "9600", "1", OpenCode::kNoLinkOrBadPort},
      {"COM2", "", "1", OpenCode::kBadRate},
      {"COM2", "9650", "1", OpenCode::kOpen, 'C', 1, 2, 9600},
      {"3", "19200", "2", OpenCode::kOpen, 'C', 2, 3, 19200},
      {" +4x", "115200", "3", OpenCode::kOpen, 'C', 3, 4, 115200},
      {"COM6", "1200", " 250", OpenCode::kOpen, 'C', 250, 6, 1200},
      {"COM6", "1299", "0", OpenCode::kOpen, 'C', 0, 6, 1200},
      {"COM1", "57600", "120", OpenCode::kOpen, 'C', 120, 1, 57600},
      {"COM1", "9700", "1", OpenCode::kBadRate},
      {"COM1", "230400", "1", OpenCode::kBadRate},
      {"COM1", "abc", "1", OpenCode::kBadRate},
      {"COM1", "-9600", "1", OpenCode::kBadRate},
      {"COM1", "9600", "121", OpenCode::kBadStation},
      {"COM1", "9600", "127", OpenCode::kBadStation},
      {"COM1", "9600", "128", OpenCode::kOpen, 'C', 128, 1, 9600},
      {"COM1", "9600", "251", OpenCode::kBadStation},
      {"COM1", "9600", "-1", OpenCode::kBadStation},
      {"COM1", "9600", "x", OpenCode::kOpen, 'C', 0, 1, 9600},
      {"COM1", "9600", "", OpenCode::kBadStation},
      {"u", "", "5", OpenCode::kOpen, 'U', 5},
      {"USB", "ignored", "300", OpenCode::kOpen, 'U', 300 & 0xFF},
  };
  for (const DescriptionCase& c : cases) {
    const std::string where = std::string("'") + c.link + "' '" + c.data + "' '" + c.station + "'";
    const ParsedLink parsed = ParseLinkDescription(c.link, c.data, 0, c.station);
    EXPECT_EQ(parsed.code, c.code) << where;
    if (c.kind == 'C') {
      const auto* serial = std::get_if<SerialSettings>(&parsed.settings);
      ASSERT_NE(serial, nullptr) << where;
      EXPECT_EQ(serial->own_addr, kOwnAddrSerial) << where;
      EXPECT_EQ(serial->plc_addr, c.plc_addr) << where;
      EXPECT_EQ(serial->port_number, c.port_number) << where;
      EXPECT_EQ(serial->baud_rate, c.baud_rate) << where;
      EXPECT_TRUE(serial->even_parity) << where;
    } else if (c.kind == 'U') {
      const auto* usb = std::get_if<UsbSettings>(&parsed.settings);
      ASSERT_NE(usb, nullptr) << where;
      EXPECT_EQ(usb->own_addr, kOwnAddrUsb) << where;
      EXPECT_EQ(usb->plc_addr, c.plc_addr) << where;
    }
  }
  EXPECT_EQ(script->sockets_made, 0) << "nothing here touches the network";
}

TEST_F(LinkDescriptionTest, EthernetAddressTexts) {
  EXPECT_EQ(ParseLinkDescription("E", std::string(128, '1'), 0, "0").code,
            OpenCode::kAddressesRefused);

  const ParsedLink parsed = ParseLinkDescription("e", "198.51.100.250", 0, "0");
  ASSERT_EQ(parsed.code, OpenCode::kOpen);
  const auto& eth = std::get<EthSettings>(parsed.settings);
  EXPECT_EQ(eth.cpm.Text(), "198.51.100.250");
  EXPECT_EQ(eth.cpm.port(), kDefaultEthPort);
  EXPECT_EQ(eth.own_addr, kOwnAddrEth);
  EXPECT_EQ(eth.plc_addr, 0);

  // Only a dotted address of one host is a CPM; anything else is refused
  // before a socket exists, with the reason.
  struct Refused {
    const char* text;
    Ipv4Problem problem;
  };
  const std::string longest(127, '1');
  for (const Refused r : {Refused{"abc", Ipv4Problem::kNotAnAddress},
                          Refused{longest.c_str(), Ipv4Problem::kNotAnAddress},
                          Refused{"255.255.255.255", Ipv4Problem::kBroadcast},
                          Refused{"239.1.2.3", Ipv4Problem::kMulticast},
                          Refused{"0.0.0.0", Ipv4Problem::kUnspecified}}) {
    const OpenedLink opened = OpenLink("E", r.text, 0, "0", Services());
    EXPECT_EQ(opened.code, OpenCode::kAddressesRefused) << r.text;
    EXPECT_EQ(opened.address_problem, r.problem) << r.text;
    EXPECT_EQ(OpenFailureText(opened), std::string(r.text) + ": " + Ipv4ProblemText(r.problem));
  }
  EXPECT_EQ(script->sockets_made, 0);
}

TEST_F(LinkDescriptionTest, EthernetPortZeroKeepsTheCpmPort) {
  struct Case {
    const char* link;
    uint16_t port;
    uint16_t expected_port;
  };
  for (const Case c : {Case{"e", 0, kDefaultEthPort}, Case{"E", 1234, 1234}}) {
    const OpenedLink opened = OpenLink(c.link, "127.0.0.1", c.port, "0", Services());
    ASSERT_EQ(opened.code, OpenCode::kOpen) << c.port;
    EXPECT_EQ(opened.link->Kind(), LinkKind::kEthernet);
    EXPECT_EQ(script->connected_port, c.expected_port);
    EXPECT_EQ(script->connected_text, "127.0.0.1");
  }
}

// An address read once where it was given opens the link as its text does,
// and one that names no CPM is refused with the same code and text, before
// any socket is made.
TEST_F(LinkDescriptionTest, AddressReadOnceOpensAndRefusesAsItsText) {
  const OpenedLink opened = OpenEthernetLink(CpmAddressEntry::Read("127.0.0.1", 4321), Services());
  ASSERT_EQ(opened.code, OpenCode::kOpen);
  EXPECT_EQ(script->connected_text, "127.0.0.1");
  EXPECT_EQ(script->connected_port, 4321);
  const int sockets = script->sockets_made;
  for (const std::string& text : {std::string("abc"), std::string(), std::string(128, '1'),
                                  std::string("239.1.2.3"), std::string("0.0.0.0")}) {
    const OpenedLink by_entry = OpenEthernetLink(CpmAddressEntry::Read(text, 1), Services());
    const OpenedLink by_text = OpenLink("E", text, 1, "0", Services());
    EXPECT_NE(by_entry.code, OpenCode::kOpen) << text;
    EXPECT_EQ(by_entry.code, by_text.code) << text;
    EXPECT_EQ(by_entry.address_problem, by_text.address_problem) << text;
    EXPECT_EQ(OpenFailureText(by_entry), OpenFailureText(by_text)) << text;
  }
  EXPECT_EQ(script->sockets_made, sockets);
}

TEST_F(LinkDescriptionTest, SilentCpmGivesLinkFailedAndClosesTheLink) {
  cpm.answer_status = false;
  const uint32_t start = clock.TickCount();
  const OpenedLink opened = OpenLink("E", "127.0.0.1", 0, "0", Services());
  EXPECT_EQ(opened.code, OpenCode::kLinkFailed);
  EXPECT_EQ(opened.link, nullptr);
  EXPECT_EQ(opened.status.kind, StatusKind::kNoAnswer);
  EXPECT_EQ(script->sent.size(), 12u) << "three status requests, each sent four times";
  EXPECT_EQ(cpm.CountService(kServiceFdlStatus), 12u);
  EXPECT_EQ(script->closes, 1);
  EXPECT_EQ(clock.TickCount() - start, 3 * (4 * 1000u + 20u));
}

TEST_F(LinkDescriptionTest, StatusAnsweredOnTheSecondRequest) {
  int status_requests = 0;
  script->on_send = [&](const testing::Bytes& datagram, testing::SocketScript& s) {
    if (++status_requests <= 4) return;  // the whole first request stays silent
    if (auto answer = cpm.Answer(datagram)) s.incoming.push_back(*answer);
  };
  const OpenedLink opened = OpenLink("E", "127.0.0.1", 0, "0", Services());
  EXPECT_EQ(opened.code, OpenCode::kOpen);
  EXPECT_EQ(status_requests, 5);
}

// Nothing in the library reaches for the real system: a service left out
// makes the link that needs it fail to open.
TEST_F(LinkDescriptionTest, MissingServicesFailTheLinksThatNeedThem) {
  struct Case {
    const char* name;
    const char* link;
    const char* data;
    void (*strip)(LinkServices&);
    OpenCode code;
    StatusKind kind;
  };
  const Case cases[] = {
      {"clock", "E", "127.0.0.1", [](LinkServices& s) { s.clock = nullptr; }, OpenCode::kLinkFailed,
       StatusKind::kServiceMissing},
      {"socket factory", "E", "127.0.0.1", [](LinkServices& s) { s.make_socket = nullptr; },
       OpenCode::kLinkFailed, StatusKind::kSocketFailed},
      {"driver library", "U", "", [](LinkServices& s) { s.d2xx = nullptr; }, OpenCode::kLinkFailed,
       StatusKind::kDriverUnusable},
      {"serial clock", "COM1", "9600", [](LinkServices& s) { s.clock = nullptr; },
       OpenCode::kLinkFailed, StatusKind::kServiceMissing},
  };
  for (const Case& c : cases) {
    LinkServices services = Services();
    c.strip(services);
    const OpenedLink opened = OpenLink(c.link, c.data, 0, "5", services);
    EXPECT_EQ(opened.code, c.code) << c.name;
    EXPECT_EQ(opened.status.kind, c.kind) << c.name;
  }
  EXPECT_EQ(script->sockets_made, 0);
  // The serial link counts as open even without a port object.
  LinkServices services = Services();
  services.make_serial = nullptr;
  EXPECT_EQ(OpenLink("COM1", "9600", 0, "5", services).code, OpenCode::kOpen);
}

TEST(StatusTextTest, EveryKindHasItsOwnTextAndTheDetailFollows) {
  std::set<std::string> texts;
  for (int kind = 0; kind <= static_cast<int>(StatusKind::kCancelled); ++kind) {
    texts.insert(StatusText(static_cast<StatusKind>(kind)));
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(StatusKind::kCancelled) + 1);
  EXPECT_EQ(texts.count("unknown status"), 0u);
  // The system's words stand for the number; the number only without them.
  // The USB driver's statuses have words here, unless the kind says it all.
  const struct {
    Status status;
    const char* text;
  } details[] = {
      {{StatusKind::kReceiveFailed, 111, "connection refused"},
       "the answer could not be received (connection refused)"},
      {{StatusKind::kConnectFailed, 111}, "the socket could not be connected (error 111)"},
      {{StatusKind::kNoAnswer, 0}, "no valid answer came in time"},
      {{StatusKind::kNoDevice, 2}, "no USB adapter is attached"},
      {{StatusKind::kDriverUnusable, 18}, "the USB driver library is missing or incomplete"},
      {{StatusKind::kNoDeviceAnswered, 4},
       "no USB adapter answered the status request (input/output error, status 4)"},
      {{StatusKind::kDriverFailed, 77}, "the USB driver reported an error (status 77)"},
  };
  for (const auto& d : details) EXPECT_EQ(StatusText(d.status), d.text);
}

}  // namespace
}  // namespace zentor
