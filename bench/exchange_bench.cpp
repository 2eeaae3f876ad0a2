// Exchanges per second through the Ethernet link over loopback UDP,
// beside a raw UDP ping-pong with the same responder, and through the CPM
// simulator's UDP server.
//
//   exchange_bench [--count N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_link_services.h"
#include "platform/system_clock.h"
#include "platform/udp_socket.h"
#include "plccom/link_description.h"
#include "sim/cpm_simulator.h"
#include "sim/udp_sim_server.h"

namespace {

constexpr uint16_t kPayloadBytes = 16;

// Answers a request datagram with a long answer frame carrying the request's
// data (or a short frame for the status request); anything else is echoed.
class Responder {
 public:
  Responder() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Responder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    uint8_t in[2048];
    uint8_t out[2048];
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t got =
          ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got <= 0) continue;
      const size_t n = static_cast<size_t>(got);
      size_t answer = n;
      const uint8_t* reply = in;
      if (n >= 12 && in[2] == 0x02 && (in[6] == 0x10 || in[6] == 0x68)) {
        answer = BuildAnswer(in, n, out);
        reply = out;
      }
      ::sendto(fd_, reply, answer, 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }

  static size_t BuildAnswer(const uint8_t* request, size_t n, uint8_t* out) {
    const uint8_t* frame = request + 6;
    const uint8_t own = frame[0] == 0x10 ? frame[2] : frame[5];
    const uint8_t plc = frame[0] == 0x10 ? frame[1] : frame[4];
    std::memcpy(out, request, 4);
    size_t length = 0;
    uint8_t* answer = out + 6;
    if (frame[0] == 0x10) {
      const uint8_t reply[] = {0x10, own, plc, 0x00, static_cast<uint8_t>(own + plc), 0x16};
      std::memcpy(answer, reply, sizeof reply);
      length = sizeof reply;
    } else {
      const size_t data = std::min<size_t>(frame[1] - 4u, n - 6 - 10);
      answer[0] = 0x68;
      answer[1] = answer[2] = static_cast<uint8_t>(data + 3);
      answer[3] = 0x68;
      answer[4] = own;
      answer[5] = plc;
      answer[6] = 0x08;
      std::memcpy(answer + 7, frame + 8, data);
      uint8_t fcs = 0;
      for (size_t i = 4; i < 7 + data; ++i) fcs = static_cast<uint8_t>(fcs + answer[i]);
      answer[7 + data] = fcs;
      answer[8 + data] = 0x16;
      length = data + 9;
    }
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
    return length + 6;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Rate of link exchanges against a CPM at 127.0.0.1:port; 0 on failure.
double LinkRate(uint16_t port, uint8_t service, int count) {
  zentor::OpenedLink opened =
      zentor::OpenLink("E", "127.0.0.1", port, "0", zentor::SystemLinkServices());
  if (opened.code != zentor::OpenCode::kOpen) return 0;
  zentor::Link& link = *opened.link;
  // A memory read of kPayloadBytes at 0x1000, or as many data bytes to echo.
  const std::vector<uint8_t> request =
      service == zentor::kServiceReadMemory
          ? std::vector<uint8_t>{kPayloadBytes, 0x00, 0x00, 0x10, 0x00}
          : std::vector<uint8_t>(kPayloadBytes, 0x5A);
  zentor::Answer answer;
  auto exchange = [&] { return link.Exchange(service, request, answer).ok(); };
  for (int i = 0; i < count / 10; ++i) exchange();  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!exchange()) {
      std::fprintf(stderr, "exchange %d failed\n", i);
      return 0;
    }
  }
  return count / Seconds(std::chrono::steady_clock::now() - start);
}

// Rate of plain send/receive round trips of a datagram of the same size.
double RawRate(uint16_t port, int count) {
  zentor::UdpSocket socket;
  if (socket.Open() != 0 || socket.Connect(zentor::CpmAddress::Loopback(port)) != 0) return 0;
  std::vector<uint8_t> datagram(6 + 10 + kPayloadBytes, 0x33);
  uint8_t buffer[2048];
  auto round_trip = [&] {
    size_t received = 0;
    return socket.Send(datagram.data(), datagram.size()) == 0 &&
           socket.Receive(buffer, sizeof buffer, &received) == 0 && received == datagram.size();
  };
  for (int i = 0; i < count / 10; ++i) round_trip();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!round_trip()) return 0;
  }
  return count / Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
      if (count <= 0) {
        std::fprintf(stderr, "exchange_bench: --count needs a positive number\n");
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "exchange_bench: unknown option '%s'\nusage: exchange_bench [--count N]\n",
                   arg.c_str());
      return 2;
    }
  }

  Responder responder;
  if (responder.port() == 0) {
    std::fprintf(stderr, "exchange_bench: no loopback responder\n");
    return 1;
  }
  const double raw = RawRate(responder.port(), count);
  const double link = LinkRate(responder.port(), zentor::kServiceTunnel, count);
  std::printf("raw UDP ping-pong:        %10.0f round trips/s (%.1f us each)\n", raw,
              raw > 0 ? 1e6 / raw : 0.0);
  std::printf("link exchanges (Communic): %9.0f exchanges/s   (%.1f us each)\n", link,
              link > 0 ? 1e6 / link : 0.0);
  std::printf("link / raw:               %10.2f (target >= 0.50)\n", raw > 0 ? link / raw : 0.0);

  zentor::sim::UdpSimServer server(
      std::make_unique<zentor::sim::CpmSimulator>(zentor::sim::CpmConfig{}, zentor::SystemClock()));
  const zentor::sim::SimStartError started = server.Start("127.0.0.1", 0);
  if (started.ok()) {
    const double sim = LinkRate(server.port(), zentor::kServiceReadMemory, count);
    std::printf("link vs CPM simulator:    %10.0f exchanges/s   (%.1f us each, memory reads)\n",
                sim, sim > 0 ? 1e6 / sim : 0.0);
  } else {
    std::printf("CPM simulator not started: %s\n", started.detail.c_str());
  }
  return link > 0 && raw > 0 ? 0 : 1;
}
