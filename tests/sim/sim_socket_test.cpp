#include <gtest/gtest.h>

#include <cerrno>

#include "platform/system_clock.h"
#include "sim/inprocess_socket.h"
#include "sim/udp_sim_server.h"
#include "tests/sim/sim_test_util.h"
#include "tests/sim/udp_client.h"
#include "tests/support/fake_clock.h"

namespace zentor::sim {
namespace {

using std::chrono::milliseconds;
using testing::Bytes;
using testing::Datagram;
using testing::UdpClient;

const Bytes kStatusRequest{0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16};
const Bytes kStatusAnswer{0x10, 0x7D, 0x00, 0x00, 0x7D, 0x16};

class InProcessSocketTest : public ::testing::Test {
 protected:
  void OpenConnected(InProcessSocket& socket) {
    ASSERT_EQ(socket.Open(), 0);
    ASSERT_EQ(socket.SetNonBlocking(), 0);
    ASSERT_EQ(socket.Connect(CpmAddress::Loopback(61682)), 0);
  }
  zentor::testing::FakeClock clock{100};
  CpmSimulator sim{CpmConfig{}, clock};
};

TEST_F(InProcessSocketTest, SendQueuesTheAnswers) {
  InProcessSocket socket(sim, clock);
  OpenConnected(socket);
  EXPECT_EQ(socket.connected_address(), "127.0.0.1");
  EXPECT_EQ(socket.connected_port(), 61682);
  uint32_t pending = 99;
  ASSERT_EQ(socket.PendingBytes(&pending), 0);
  EXPECT_EQ(pending, 0u);
  const Bytes request = Datagram(1, kStatusRequest);
  ASSERT_EQ(socket.Send(request.data(), request.size()), 0);
  ASSERT_EQ(socket.PendingBytes(&pending), 0);
  EXPECT_EQ(pending, 12u);
  socket.WaitReadable(milliseconds(1000));
  EXPECT_TRUE(clock.sleeps.empty());
  // A small buffer takes the front of the datagram; the rest is dropped.
  uint8_t buffer[8] = {};
  size_t received = 0;
  ASSERT_EQ(socket.Receive(buffer, sizeof buffer, &received), 0);
  EXPECT_EQ(received, 8u);
  EXPECT_EQ((Bytes(buffer, buffer + 8)), (Bytes{0x01, 0x00, 0x02, 0x00, 0x00, 0x06, 0x10, 0x7D}));
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer, &received), EWOULDBLOCK);
}

TEST_F(InProcessSocketTest, WaitingMovesTheInjectedClock) {
  InProcessSocket socket(sim, clock, milliseconds(30));
  OpenConnected(socket);
  socket.WaitReadable(milliseconds(10));
  EXPECT_EQ(clock.TickCount(), 110u);
  const Bytes request = Datagram(1, kStatusRequest);
  socket.Send(request.data(), request.size());
  uint32_t pending = 0;
  socket.PendingBytes(&pending);
  EXPECT_EQ(pending, 0u);  // not due for 30 ms
  socket.WaitReadable(milliseconds(1000));
  EXPECT_EQ(clock.TickCount(), 140u);
  socket.PendingBytes(&pending);
  EXPECT_EQ(pending, 12u);
  EXPECT_EQ(clock.sleeps, (std::vector<milliseconds>{milliseconds(10), milliseconds(30)}));
}

TEST_F(InProcessSocketTest, ReportsErrorsOnDemandAndWhenClosed) {
  InProcessSocket socket(sim, clock);
  uint32_t pending = 0;
  EXPECT_EQ(socket.PendingBytes(&pending), EBADF);
  socket.faults.open_error = EMFILE;
  EXPECT_EQ(socket.Open(), EMFILE);
  socket.faults = {};
  ASSERT_EQ(socket.Open(), 0);
  const Bytes request = Datagram(1, kStatusRequest);
  EXPECT_EQ(socket.Send(request.data(), request.size()), ENOTCONN);
  socket.faults.connect_error = ENETUNREACH;
  EXPECT_EQ(socket.Connect(CpmAddress::Loopback(1)), ENETUNREACH);
  socket.faults = {};
  socket.Connect(CpmAddress::Loopback(1));
  socket.faults.send_error = ECONNREFUSED;
  EXPECT_EQ(socket.Send(request.data(), request.size()), ECONNREFUSED);
  EXPECT_TRUE(sim.requests().empty());
  socket.faults = {};
  socket.Send(request.data(), request.size());
  socket.Close();
  EXPECT_EQ(socket.queued(), 0u);
}

TEST_F(InProcessSocketTest, FactoryMakesSocketsOnOneSimulator) {
  auto make = InProcessSocketFactory(sim, clock);
  for (uint16_t n = 1; n <= 2; ++n) {
    auto socket = make();
    ASSERT_EQ(socket->Open(), 0);
    ASSERT_EQ(socket->Connect(CpmAddress::Loopback(61682)), 0);
    const Bytes request = Datagram(n, kStatusRequest);
    ASSERT_EQ(socket->Send(request.data(), request.size()), 0);
  }
  EXPECT_EQ(sim.requests().size(), 2u);
}

TEST(UdpSimServer, AnswersOnAnEphemeralLoopbackPort) {
  auto simulator = std::make_unique<CpmSimulator>(CpmConfig{}, SystemClock());
  simulator->AddModule(SimModuleConfig{});
  UdpSimServer server(std::move(simulator));
  const SimStartError started = server.Start("127.0.0.1", 0);
  ASSERT_TRUE(started.ok()) << started.detail;
  ASSERT_NE(server.port(), 0);
  UdpClient client(server.port());
  client.Send(Datagram(0x1234, kStatusRequest));
  Bytes expected{0x34, 0x12, 0x02, 0x00, 0x00, 0x06};
  expected.insert(expected.end(), kStatusAnswer.begin(), kStatusAnswer.end());
  EXPECT_EQ(client.Receive(), expected);
  // A write block through the tunnel lands in the module's memory.
  client.Send(Datagram(2, testing::LongRequest(0x30, testing::WriteBlock(0x00, 0x80000004, {5}))));
  EXPECT_EQ(testing::AnswerData(client.Receive()), Bytes{0xE5});
  server.WithSimulator([](CpmSimulator& sim) {
    EXPECT_EQ(sim.requests().size(), 2u);
    EXPECT_EQ(sim.Module(0, 0)->memory()[4], 5);
  });
  EXPECT_EQ(server.datagrams_received(), 2u);
  server.Stop();
  server.Stop();
}

TEST(UdpSimServer, RefusesWhatItCannotBind) {
  UdpSimServer server(std::make_unique<CpmSimulator>(CpmConfig{}, SystemClock()));
  const SimStartError no_address = server.Start("not-an-address", 0);
  EXPECT_EQ(no_address.kind, SimStartErrorKind::kBadAddress);
  EXPECT_NE(no_address.detail.find("not an IPv4 address"), std::string::npos);
  UdpSimServer first(std::make_unique<CpmSimulator>(CpmConfig{}, SystemClock()));
  const SimStartError started = first.Start("127.0.0.1", 0);
  ASSERT_TRUE(started.ok()) << started.detail;
  const SimStartError taken = server.Start("127.0.0.1", first.port());
  EXPECT_EQ(taken.kind, SimStartErrorKind::kBind);
  EXPECT_NE(taken.detail.find("bind"), std::string::npos);
}

}  // namespace
}  // namespace zentor::sim
