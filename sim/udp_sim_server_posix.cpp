#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sim/udp_sim_server.h"

namespace zentor::sim {

namespace {
// Larger than any datagram a client sends, so nothing is cut unseen.
constexpr size_t kReceiveBufferSize = 65536;
}  // namespace

struct UdpSimServer::Endpoint {
  int socket = -1;
  // The serving thread wakes when a byte arrives here.
  int stop_pipe[2] = {-1, -1};

  ~Endpoint() {
    for (int fd : {socket, stop_pipe[0], stop_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
  }
};

UdpSimServer::UdpSimServer(std::unique_ptr<CpmSimulator> simulator)
    : simulator_(std::move(simulator)) {}

UdpSimServer::~UdpSimServer() { Stop(); }

SimStartError UdpSimServer::Bind(const std::string& address, uint16_t port) {
  if (endpoint_ != nullptr) {
    return {SimStartErrorKind::kAlreadyStarted, "already started"};
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    return {SimStartErrorKind::kBadAddress, "not an IPv4 address: " + address};
  }
  auto endpoint = std::make_unique<Endpoint>();
  endpoint->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (endpoint->socket < 0) {
    return {SimStartErrorKind::kSocket, std::string("socket: ") + std::strerror(errno)};
  }
  if (bind(endpoint->socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return {SimStartErrorKind::kBind,
            "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno)};
  }
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(endpoint->socket, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  if (pipe2(endpoint->stop_pipe, O_CLOEXEC) != 0) {
    return {SimStartErrorKind::kWake, std::string("pipe: ") + std::strerror(errno)};
  }
  endpoint_ = std::move(endpoint);
  port_ = ntohs(bound.sin_port);
  address_ = address;
  return {};
}

void UdpSimServer::Stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    // The thread wakes on the pipe; a failed write leaves it to the close below.
    if (write(endpoint_->stop_pipe[1], &byte, 1) < 0) {
    }
    thread_.join();
  }
  endpoint_.reset();
}

void UdpSimServer::Run() {
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  const int socket_fd = endpoint_->socket;
  pollfd fds[2] = {{socket_fd, POLLIN, 0}, {endpoint_->stop_pipe[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    const ssize_t got = recvfrom(socket_fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (got < 0) continue;
    const std::vector<Packet> answers =
        Handle(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
    for (const Packet& answer : answers) {
      sendto(socket_fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
             peer_length);
    }
  }
}

}  // namespace zentor::sim
