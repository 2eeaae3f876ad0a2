#include <gtest/gtest.h>

#include <string>

#include "plccom/synplccom.h"
#include "tests/plccom/plc_fixture.h"

namespace zentor {
namespace {

struct OpenCase {
  const char* link;
  const char* data;
  const char* station;
  uint8_t code;
  uint8_t own_addr = 0;
  uint8_t plc_addr = 0;
  int port_number = 0;
  int baud_rate = 0;
};

class OpenComTest : public ::testing::Test, public testing::PlcFixture {};

// Serial and USB descriptions are parsed completely. A serial description
// that passes every check opens the serial link (code 0, even with no port);
// a USB one ends with code 1 here, where no adapter answers.
TEST_F(OpenComTest, DescriptionsGiveTheirCodes) {
  const OpenCase cases[] = {
      {"", "127.0.0.1", "0", 2},
      {"", "", "", 2},
      {"E", "127.0.0.1", "", 5},
      {"E", "", "0", 4},
      {"e", "", "", 5},
      {"COM7", "9600", "1", 2},
      {"COM0", "9600", "1", 2},
      {"COM", "9600", "1", 2},
      {"7", "9600", "1", 2},
      {"COM2", "", "1", 3},
      {"COM2", "9650", "1", 0, kOwnAddrSerial, 1, 2, 9600},
      {"3", "19200", "2", 0, kOwnAddrSerial, 2, 3, 19200},
      {" +4x", "115200", "3", 0, kOwnAddrSerial, 3, 4, 115200},
      {"COM6", "1200", " 250", 0, kOwnAddrSerial, 250, 6, 1200},
      {"COM1", "57600", "120", 0, kOwnAddrSerial, 120, 1, 57600},
      {"COM1", "9700", "1", 3},
      {"COM1", "abc", "1", 3},
      {"COM1", "-9600", "1", 3},
      {"COM1", "9600", "121", 5},
      {"COM1", "9600", "127", 5},
      {"COM1", "9600", "128", 0, kOwnAddrSerial, 128, 1, 9600},
      {"COM1", "9600", "251", 5},
      {"COM1", "9600", "-1", 5},
      {"COM1", "9600", "x", 0, kOwnAddrSerial, 0, 1, 9600},
      {"COM1", "9600", "", 5},
      {"u", "", "5", 1, kOwnAddrUsb, 5},
      {"USB", "ignored", "300", 1, kOwnAddrUsb, 300 & 0xFF},
  };
  for (const OpenCase& c : cases) {
    TSynPlcCom plc{Env()};
    const std::string where = std::string("'") + c.link + "' '" + c.data + "' '" + c.station + "'";
    EXPECT_EQ(plc.OpenCom(c.link, c.data, 0, c.station), c.code) << where;
    EXPECT_EQ(plc.LinkKind, c.code == 0 ? 'C' : 'O') << where;
    if (c.own_addr != 0) {
      EXPECT_EQ(plc.OwnAddr, c.own_addr) << where;
      EXPECT_EQ(plc.PlcAddr, c.plc_addr) << where;
      EXPECT_EQ(plc.PortNumber, c.port_number) << where;
      EXPECT_EQ(plc.BaudRate, c.baud_rate) << where;
    }
  }
  EXPECT_EQ(script->sockets_made, 0) << "nothing here touches the network";
}

TEST_F(OpenComTest, EthernetParameterFailures) {
  {
    local_ip_found = false;
    TSynPlcCom plc{Env()};
    EXPECT_EQ(plc.OpenCom("E", "127.0.0.1", 0, "0"), 6);
    EXPECT_EQ(plc.LinkKind, 'O');
    local_ip_found = true;
  }
  {
    local_ip = "0123456789.0123456789";  // does not fit the 16-byte text
    TSynPlcCom plc{Env()};
    EXPECT_EQ(plc.OpenCom("E", "127.0.0.1", 0, "0"), 6);
    local_ip = "127.0.0.1";
  }
  {
    TSynPlcCom plc{Env()};
    EXPECT_EQ(plc.OpenCom("E", std::string(128, '1'), 0, "0"), 7);
    EXPECT_EQ(plc.LinkKind, 'O');
    EXPECT_STREQ(plc.CpmAddressText(), "???");
    EXPECT_STREQ(plc.LocalAddressText(), "???");
  }
  EXPECT_EQ(script->sockets_made, 0);

  TSynPlcCom plc{Env()};
  EXPECT_EQ(plc.SetEthParams("127.0.0.1", std::string(127, '1')), 1) << "127 characters fit";
  EXPECT_EQ(plc.LinkKind, 'E');
  EXPECT_EQ(std::string(plc.CpmAddressText()), std::string(127, '1'));
  EXPECT_EQ(plc.SetEthParams("", "127.0.0.1"), 0);
  EXPECT_EQ(plc.LinkKind, 'O');
}

TEST_F(OpenComTest, EthernetPortAndAddresses) {
  struct Case {
    const char* link;
    uint16_t port;
    uint16_t expected_port;
  };
  for (const Case c : {Case{"e", 0, kDefaultEthPort}, Case{"E", 1234, 1234}}) {
    TSynPlcCom plc{Env()};
    ASSERT_EQ(plc.OpenCom(c.link, "127.0.0.1", c.port, "0"), 0) << c.port;
    EXPECT_EQ(plc.LinkKind, 'E');
    EXPECT_EQ(plc.OwnAddr, kOwnAddrEth);
    EXPECT_EQ(plc.PlcAddr, 0);
    EXPECT_EQ(plc.EthPort(), c.expected_port);
    EXPECT_EQ(script->connected_port, c.expected_port);
    EXPECT_STREQ(plc.LocalAddressText(), "127.0.0.1");
    EXPECT_STREQ(plc.CpmAddressText(), "127.0.0.1");
  }
}

TEST_F(OpenComTest, SilentCpmGivesOneAndClosesTheLink) {
  cpm.answer_status = false;
  TSynPlcCom plc{Env()};
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(plc.OpenCom("E", "127.0.0.1", 0, "0"), 1);
  EXPECT_EQ(plc.LinkKind, 'O');
  EXPECT_EQ(script->sent.size(), 12u) << "three status requests, each sent four times";
  EXPECT_EQ(cpm.CountService(kServiceFdlStatus), 12u);
  EXPECT_EQ(script->closes, 1);
  EXPECT_EQ(clock.TickCount() - start, 3 * (4 * 1000u + 20u));
  EXPECT_FALSE(plc.Communic(kServiceIdent));
  EXPECT_EQ(plc.AnsLen, 0);
}

TEST_F(OpenComTest, StatusAnsweredOnTheSecondRequest) {
  int status_requests = 0;
  script->on_send = [&](const testing::Bytes& datagram, testing::SocketScript& s) {
    if (++status_requests <= 4) return;  // the whole first request stays silent
    if (auto answer = cpm.Answer(datagram)) s.incoming.push_back(*answer);
  };
  TSynPlcCom plc{Env()};
  EXPECT_EQ(plc.OpenCom("E", "127.0.0.1", 0, "0"), 0);
  EXPECT_EQ(status_requests, 5);
  EXPECT_EQ(plc.LinkKind, 'E');
}

TEST_F(OpenComTest, CommunicWithoutLinkFails) {
  TSynPlcCom plc{Env()};
  plc.AnsLen = 17;
  EXPECT_FALSE(plc.Communic(kServiceIdent));
  EXPECT_EQ(plc.AnsLen, 0);
  plc.CloseCom();
  EXPECT_EQ(plc.LinkKind, 'O');
}

TEST_F(OpenComTest, CycleNotifyHearsEachExchange) {
  TSynPlcCom plc{Env()};
  ASSERT_EQ(plc.OpenCom("E", "127.0.0.1", 0, "0"), 0);
  std::vector<uint32_t> told;
  plc.CycleNotify = [&](uint32_t bytes) { told.push_back(bytes); };
  plc.ReqLen = 3;
  ASSERT_TRUE(plc.Communic(kServiceTunnel));  // answered with the 3 bytes reversed
  cpm_answers = false;
  EXPECT_FALSE(plc.Communic(kServiceTunnel));
  EXPECT_EQ(told, (std::vector<uint32_t>{6, 3}));
}

}  // namespace
}  // namespace zentor
