// The Ethernet link and its socket adapter over real UDP on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/local_ip.h"
#include "platform/posix_link_services.h"
#include "platform/system_clock.h"
#include "platform/udp_socket.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "tests/plccom/fake_cpm.h"
#include "tests/plccom/udp_responder.h"

namespace zentor {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

TEST(LoopbackLinkTest, ConnectAndTunnelThroughARealSocket) {
  testing::FakeCpm cpm;
  cpm.memory[0x1000] = Bytes(42, 0);  // fails its check: ConfigValid false, no failure
  testing::UdpResponder responder([&cpm](std::span<const uint8_t> datagram) {
    std::vector<Bytes> answers;
    if (auto answer = cpm.Answer(datagram)) answers.push_back(*answer);
    return answers;
  });
  ASSERT_NE(responder.port(), 0);

  // The real services: system clock, POSIX socket.
  OpenedLink opened = OpenLink("E", "127.0.0.1", responder.port(), "0", PosixLinkServices());
  ASSERT_EQ(opened.code, OpenCode::kOpen);
  EXPECT_EQ(opened.link->Kind(), LinkKind::kEthernet);
  CpmClient plc(std::move(opened.link), SystemClock());
  ASSERT_TRUE(plc.ConnectPlc().ok());
  EXPECT_EQ(plc.CpuType(), 'X');
  EXPECT_FALSE(plc.Blocks().ConfigValid);

  Bytes message(300);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> answer;
  ASSERT_TRUE(plc.ExchangeMessage(kServiceTunnel, message, answer).ok());
  ASSERT_EQ(answer.size(), 300u);
  EXPECT_EQ(answer[0], message[241]) << "each piece comes back reversed";
  EXPECT_EQ(answer[242], message[299]);
  plc.Close();
  EXPECT_EQ(responder.With([&] { return cpm.CountService(kServiceTunnel); }), 2u);
}

TEST(LoopbackLinkTest, LateAnswerToAnEarlierRequestIsNotTaken) {
  // The responder answers every request and then repeats its previous
  // answer; the repeat waits in the socket until the next request is made
  // and must never be taken for that request's answer.
  testing::FakeCpm cpm;
  uint16_t last_number = 0;
  Bytes previous;
  testing::UdpResponder responder([&](std::span<const uint8_t> datagram) {
    std::vector<Bytes> answers;
    if (auto answer = cpm.Answer(datagram)) {
      answers.push_back(*answer);
      if (!previous.empty()) answers.push_back(previous);
      previous = *answer;
    }
    last_number = static_cast<uint16_t>(datagram[0] | (datagram[1] << 8));
    return answers;
  });
  OpenedLink opened = OpenLink("E", "127.0.0.1", responder.port(), "0", PosixLinkServices());
  ASSERT_EQ(opened.code, OpenCode::kOpen);
  CpmClient plc(std::move(opened.link), SystemClock());
  for (int i = 1; i <= 20; ++i) {
    std::vector<uint8_t> answer;
    ASSERT_TRUE(plc.ExchangeMessage(kServiceTunnel, Bytes{static_cast<uint8_t>(i)}, answer).ok());
    ASSERT_EQ(answer, Bytes{static_cast<uint8_t>(i)});
  }
  // Every request sent took the next number; the last one reached the CPM.
  EXPECT_EQ(responder.With([&] { return last_number; }), plc.link().Counters().requests_sent);
}

class PosixSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.Open(), 0);
    ASSERT_EQ(server.Bind("127.0.0.1", 0), 0);
    ASSERT_EQ(client.Open(), 0);
    ASSERT_EQ(client.SetNonBlocking(), 0);
    ASSERT_EQ(client.Bind("127.0.0.1", 0), 0);
    ASSERT_EQ(client.Connect("127.0.0.1", server.LocalPort()), 0);
    ASSERT_EQ(server.Connect("127.0.0.1", client.LocalPort()), 0);
    ASSERT_EQ(server.SetNonBlocking(), 0);
  }
  PosixDatagramSocket server;
  PosixDatagramSocket client;
};

TEST_F(PosixSocketTest, PendingBytesReceiveAndTruncation) {
  uint32_t count = 99;
  ASSERT_EQ(client.PendingBytes(&count), 0);
  EXPECT_EQ(count, 0u);

  const Bytes empty;
  const Bytes big(2000, 0x42);
  ASSERT_EQ(server.Send(empty.data(), 0), 0);
  ASSERT_EQ(server.Send(big.data(), big.size()), 0);
  client.WaitReadable(5000ms);
  ASSERT_EQ(client.PendingBytes(&count), 0);
  EXPECT_EQ(count, 2000u) << "the empty datagram is dropped, the next one counted";

  Bytes buffer(1417, 0);
  size_t received = 0;
  ASSERT_EQ(client.Receive(buffer.data(), buffer.size(), &received), 0);
  EXPECT_EQ(received, 1417u) << "at most the capacity, the rest is dropped";
  ASSERT_EQ(client.PendingBytes(&count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(client.Receive(buffer.data(), buffer.size(), &received), EAGAIN);
}

TEST_F(PosixSocketTest, WaitReadableReturnsOnceADatagramIsThere) {
  const Bytes ping = {1, 2, 3};
  ASSERT_EQ(server.Send(ping.data(), ping.size()), 0);
  const auto start = std::chrono::steady_clock::now();
  client.WaitReadable(10000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
  uint32_t count = 0;
  ASSERT_EQ(client.PendingBytes(&count), 0);
  EXPECT_EQ(count, 3u);
}

TEST_F(PosixSocketTest, RefusedPortIsReportedAsAnError) {
  const uint16_t gone = server.LocalPort();
  server.Close();  // nothing listens there any more
  const Bytes ping = {1};
  ASSERT_EQ(client.Send(ping.data(), ping.size()), 0);
  client.WaitReadable(5000ms);
  uint32_t count = 0;
  EXPECT_EQ(client.PendingBytes(&count), ECONNREFUSED) << "port " << gone;
  EXPECT_EQ(client.PendingBytes(&count), 0) << "the error is reported once";
}

TEST(PosixSocketAddressTest, TextThatIsNoAddressConnectsToBroadcastAndFails) {
  PosixDatagramSocket socket;
  ASSERT_EQ(socket.Open(), 0);
  EXPECT_EQ(socket.Connect("not an address", 61682), EACCES);
}

TEST(LocalIpTest, GivesADottedIpv4Text) {
  std::string text;
  ASSERT_TRUE(LookupLocalIpv4(text));
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &address), 1) << text;
  EXPECT_LT(text.size(), 16u);
  EXPECT_EQ(FormatIpv4(htonl(0xC6336401)), "198.51.100.1");
}

}  // namespace
}  // namespace zentor
