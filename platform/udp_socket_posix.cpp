#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zentor {
namespace {

// Empty datagrams dropped per PendingBytes call at most.
constexpr int kMaxEmptyDatagrams = 16;

int LastError() { return errno != 0 ? errno : EIO; }

// A dotted IPv4 address as inet_pton reads it; false for any other text
// (inet_addr would read short and hexadecimal forms, and give the broadcast
// address 255.255.255.255 for a text that is no address at all).
bool Ipv4Address(const char* ipv4_text, uint16_t port, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  return ipv4_text != nullptr && inet_pton(AF_INET, ipv4_text, &address->sin_addr) == 1;
}

}  // namespace

struct UdpSocket::State {
  int fd = -1;
};

UdpSocket::UdpSocket() : state_(std::make_unique<State>()) {}

UdpSocket::~UdpSocket() { Close(); }

int UdpSocket::Open() {
  Close();
  state_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return state_->fd < 0 ? LastError() : 0;
}

int UdpSocket::SetNonBlocking() {
  int on = 1;
  return ::ioctl(state_->fd, FIONBIO, &on) != 0 ? LastError() : 0;
}

int UdpSocket::Bind(const char* ipv4_text, uint16_t port) {
  sockaddr_in address{};
  if (!Ipv4Address(ipv4_text, port, &address)) return EADDRNOTAVAIL;
  return ::bind(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ? LastError()
                                                                                       : 0;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

int UdpSocket::Connect(const CpmAddress& cpm) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(cpm.port());
  // The octets are in network order as they stand.
  std::memcpy(&address.sin_addr, cpm.octets().data(), sizeof address.sin_addr);
  return ::connect(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
             ? LastError()
             : 0;
}

int UdpSocket::PendingBytes(uint32_t* count) {
  *count = 0;
  for (int dropped = 0; dropped <= kMaxEmptyDatagrams; ++dropped) {
    int waiting = 0;
    if (::ioctl(state_->fd, FIONREAD, &waiting) != 0) return LastError();
    if (waiting > 0) {
      *count = static_cast<uint32_t>(waiting);
      return 0;
    }
    // FIONREAD gives 0 both for no datagram and for an empty one; a peek
    // tells them apart and also surfaces a pending socket error.
    uint8_t probe = 0;
    const ssize_t peeked = ::recv(state_->fd, &probe, sizeof probe, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (peeked < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
      return LastError();
    }
    if (peeked > 0) {
      *count = static_cast<uint32_t>(peeked);
      return 0;
    }
    (void)::recv(state_->fd, &probe, sizeof probe, MSG_DONTWAIT);  // drop the empty datagram
  }
  return 0;
}

int UdpSocket::Send(const uint8_t* data, size_t length) {
  const ssize_t sent = ::send(state_->fd, data, length, 0);
  if (sent < 0) return LastError();
  return static_cast<size_t>(sent) == length ? 0 : EMSGSIZE;
}

int UdpSocket::Receive(uint8_t* buffer, size_t capacity, size_t* received) {
  *received = 0;
  const ssize_t got = ::recv(state_->fd, buffer, capacity, 0);
  if (got < 0) return LastError();
  *received = static_cast<size_t>(got);
  return 0;
}

void UdpSocket::WaitReadable(std::chrono::milliseconds timeout) {
  if (state_->fd < 0) return;
  pollfd entry{};
  entry.fd = state_->fd;
  entry.events = POLLIN;
  (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
}

void UdpSocket::Close() {
  if (state_->fd >= 0) ::close(state_->fd);
  state_->fd = -1;
}

}  // namespace zentor
