// The Ethernet link and the system's socket adapter over real UDP on
// 127.0.0.1: POSIX sockets, or Windows Sockets in the Windows build.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#else
#include <arpa/inet.h>

#include <cerrno>
#endif

#include "platform/system_link_services.h"
#include "platform/udp_socket.h"

#include "platform/system_clock.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "tests/plccom/fake_cpm.h"
#include "tests/plccom/udp_responder.h"

namespace zentor {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

#ifdef _WIN32
constexpr int kWouldBlock = WSAEWOULDBLOCK;
constexpr int kAddressNotAvailable = WSAEADDRNOTAVAIL;
// Windows reports an ICMP port-unreachable as a reset; Wine passes on the
// refusal that Linux reports.
// The socket reports the port-unreachable that Windows gives as a reset as
// the refusal it is.
bool IsRefusal(int error) { return error == WSAECONNREFUSED; }
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
constexpr int kWouldBlock = EAGAIN;
constexpr int kAddressNotAvailable = EADDRNOTAVAIL;
bool IsRefusal(int error) { return error == ECONNREFUSED; }
#endif

TEST(LoopbackLinkTest, ConnectAndTunnelThroughARealSocket) {
  testing::FakeCpm cpm;
  cpm.memory[0x1000] = Bytes(42, 0);  // fails its check: config_valid false, no failure
  testing::UdpResponder responder([&cpm](std::span<const uint8_t> datagram) {
    std::vector<Bytes> answers;
    if (auto answer = cpm.Answer(datagram)) answers.push_back(*answer);
    return answers;
  });
  ASSERT_NE(responder.port(), 0);

  // The real services: system clock, POSIX socket.
  OpenedLink opened = OpenLink("E", "127.0.0.1", responder.port(), "0", SystemLinkServices());
  ASSERT_EQ(opened.code, OpenCode::kOpen);
  EXPECT_EQ(opened.link->Kind(), LinkKind::kEthernet);
  CpmClient plc(std::move(opened.link), SystemClock());
  ASSERT_TRUE(plc.ConnectPlc().ok());
  EXPECT_EQ(plc.CpuType(), 'X');
  EXPECT_FALSE(plc.Blocks().config_valid);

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
  OpenedLink opened = OpenLink("E", "127.0.0.1", responder.port(), "0", SystemLinkServices());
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

class SystemSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.Open(), 0);
    ASSERT_EQ(server.Bind("127.0.0.1", 0), 0);
    ASSERT_EQ(client.Open(), 0);
    ASSERT_EQ(client.SetNonBlocking(), 0);
    ASSERT_EQ(client.Bind("127.0.0.1", 0), 0);
    ASSERT_EQ(client.Connect(CpmAddress::Loopback(server.LocalPort())), 0);
    ASSERT_EQ(server.Connect(CpmAddress::Loopback(client.LocalPort())), 0);
    ASSERT_EQ(server.SetNonBlocking(), 0);
  }
  UdpSocket server;
  UdpSocket client;
};

TEST_F(SystemSocketTest, PendingBytesReceiveAndTruncation) {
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
  EXPECT_EQ(client.Receive(buffer.data(), buffer.size(), &received), kWouldBlock);
}

TEST_F(SystemSocketTest, PendingBytesCountsTheNextDatagramOnly) {
  // Windows' FIONREAD may count every queued datagram; the link needs the
  // size of the one it takes next.
  const Bytes first(5, 0x11);
  const Bytes second(7, 0x22);
  ASSERT_EQ(server.Send(first.data(), first.size()), 0);
  ASSERT_EQ(server.Send(second.data(), second.size()), 0);
  Bytes buffer(64, 0);
  for (const Bytes& expected : {first, second}) {
    uint32_t count = 0;
    for (int wait = 0; wait < 50 && count == 0; ++wait) {
      client.WaitReadable(100ms);
      ASSERT_EQ(client.PendingBytes(&count), 0);
    }
    EXPECT_EQ(count, expected.size());
    size_t received = 0;
    ASSERT_EQ(client.Receive(buffer.data(), buffer.size(), &received), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)),
              expected);
  }
}

TEST_F(SystemSocketTest, WaitReadableReturnsOnceADatagramIsThere) {
  const Bytes ping = {1, 2, 3};
  ASSERT_EQ(server.Send(ping.data(), ping.size()), 0);
  const auto start = std::chrono::steady_clock::now();
  client.WaitReadable(10000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
  uint32_t count = 0;
  ASSERT_EQ(client.PendingBytes(&count), 0);
  EXPECT_EQ(count, 3u);
}

TEST_F(SystemSocketTest, RefusedPortIsReportedOnceAndNeverAsADatagram) {
  const uint16_t gone = server.LocalPort();
  server.Close();  // nothing listens there any more
  // The port-unreachable comes back as the socket's error on a later query.
  // Wine passes on only some of them, so a few sends are allowed for one.
  const Bytes ping = {1};
  int error = 0;
  for (int attempt = 0; attempt < 3 && error == 0; ++attempt) {
    ASSERT_EQ(client.Send(ping.data(), ping.size()), 0);
    client.WaitReadable(300ms);
    uint32_t count = 0;
    error = client.PendingBytes(&count);
    EXPECT_EQ(count, 0u);
  }
  // A wait afterwards lasts its time: an error flag left set must not end
  // every later wait at once.
  const auto start = std::chrono::steady_clock::now();
  client.WaitReadable(100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
#ifdef _WIN32
  if (error == 0 && RunsUnderWine()) {
    GTEST_SKIP() << "Wine keeps a UDP port-unreachable from the receive calls (real Windows "
                    "reports it as a reset connection); no datagram was taken for it";
  }
#endif
  EXPECT_TRUE(IsRefusal(error)) << "error " << error << ", port " << gone;
  uint32_t count = 0;
  EXPECT_EQ(client.PendingBytes(&count), 0) << "the error is reported once";
  EXPECT_EQ(count, 0u);
}

// Bind, which servers and tests use, takes "a.b.c.d" only: inet_addr would
// read the short and hexadecimal forms, and give the broadcast address for
// anything else. (Connect takes an address read once, see CpmAddress.)
TEST(SocketAddressTest, BindTakesOnlyADottedAddress) {
  for (const char* text :
       {"not an address", "", "127.1", "0x7f.0.0.1", "1.2.3.4.5", "256.1.1.1", "127.0.0.1 "}) {
    UdpSocket socket;
    ASSERT_EQ(socket.Open(), 0);
    EXPECT_EQ(socket.Bind(text, 0), kAddressNotAvailable) << '"' << text << '"';
  }
  UdpSocket socket;
  ASSERT_EQ(socket.Open(), 0);
  EXPECT_EQ(socket.Bind(nullptr, 0), kAddressNotAvailable);
  EXPECT_EQ(socket.Bind("127.0.0.1", 0), 0);
  EXPECT_NE(socket.LocalPort(), 0);
}

#ifdef _WIN32
TEST(WindowsSocketAddressTest, EveryOpenIsBalancedByItsClose) {
  {
    UdpSocket reopened;
    ASSERT_EQ(reopened.Open(), 0);
    ASSERT_EQ(reopened.Open(), 0);  // closes the first socket, and ends its use
    UdpSocket closed_twice;
    ASSERT_EQ(closed_twice.Open(), 0);
    closed_twice.Close();
    closed_twice.Close();
  }  // the destructor closes the one left open
  // Nothing else in this test started Windows Sockets, so no use is left.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}
#endif

}  // namespace
}  // namespace zentor
