#include "sim/udp_sim_server.h"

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

namespace zentor::sim {

namespace {
// Larger than any datagram a client sends, so nothing is cut unseen.
constexpr size_t kReceiveBufferSize = 65536;
}  // namespace

UdpSimServer::UdpSimServer(std::unique_ptr<CpmSimulator> simulator)
    : simulator_(std::move(simulator)) {}

UdpSimServer::~UdpSimServer() { Stop(); }

bool UdpSimServer::Start(const std::string& address, uint16_t port, std::string* error) {
  if (!Bind(address, port, error)) return false;
  Serve();
  return true;
}

void UdpSimServer::Serve() {
  if (socket_ >= 0 && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

bool UdpSimServer::Bind(const std::string& address, uint16_t port, std::string* error) {
  if (socket_ >= 0) {
    *error = "already started";
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  socket_ = fd;
  port_ = ntohs(bound.sin_port);
  address_ = address;
  return true;
}

void UdpSimServer::Stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    // The thread wakes on the pipe; a failed write leaves it to the close below.
    if (write(stop_pipe_[1], &byte, 1) < 0) {
    }
    thread_.join();
  }
  for (int& fd : stop_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

uint64_t UdpSimServer::datagrams_received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void UdpSimServer::Run() {
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    const ssize_t got = recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (got < 0) continue;
    std::vector<Packet> answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++received_;
      const std::span<const uint8_t> datagram(buffer.data(), static_cast<size_t>(got));
      answers = simulator_->HandleDatagram(datagram);
      if (on_exchange) on_exchange(datagram, answers);
    }
    for (const Packet& answer : answers) {
      sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
             peer_length);
    }
  }
}

}  // namespace zentor::sim
