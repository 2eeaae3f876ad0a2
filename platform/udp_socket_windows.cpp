#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <thread>

namespace zentor {
namespace {

// Windows Sockets 2.2, the version every supported Windows has.
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
// Larger than any UDP datagram over IPv4 (65507 bytes of payload).
constexpr size_t kPeekBufferSize = 65536;
// Empty datagrams dropped per PendingBytes call at most.
constexpr int kMaxEmptyDatagrams = 16;

int LastError() {
  const int error = WSAGetLastError();
  return error != 0 ? error : WSAEINVAL;
}

// On a UDP socket Windows reports the peer's "port unreachable" as a reset
// connection; it is the refusal the other systems report as such, and the
// reason a user reads must say so ("connection refused"), not that a
// connection was closed.
int ReceiveError(int error) { return error == WSAECONNRESET ? WSAECONNREFUSED : error; }

// A dotted IPv4 address and port, or false for any other text.
bool Ipv4Address(const char* ipv4_text, uint16_t port, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  return ipv4_text != nullptr && inet_pton(AF_INET, ipv4_text, &address->sin_addr) == 1;
}

}  // namespace

struct UdpSocket::State {
  // Size of the next datagram through a peek into a buffer that holds any
  // datagram; 0 for an empty one, -1 with *error set on failure.
  int64_t PeekNextSize(int* error);
  // A datagram or an error is waiting (a poll that does not wait).
  bool ReadableNow() const;

  SOCKET socket = INVALID_SOCKET;
  bool started = false;
  bool non_blocking = false;
  std::unique_ptr<uint8_t[]> peek_buffer;
};

bool UdpSocket::State::ReadableNow() const {
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = POLLRDNORM;
  return WSAPoll(&entry, 1, 0) > 0 && entry.revents != 0;
}

UdpSocket::UdpSocket() : state_(std::make_unique<State>()) {}

UdpSocket::~UdpSocket() { Close(); }

int UdpSocket::Open() {
  Close();
  WSADATA data{};
  const int started = WSAStartup(kWinsockVersion, &data);
  if (started != 0) return started;
  state_->started = true;
  // Not inherited by child processes, like SOCK_CLOEXEC on POSIX.
  const SOCKET handle =
      WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return LastError();
  state_->socket = handle;
  return 0;
}

int UdpSocket::SetNonBlocking() {
  u_long on = 1;
  if (ioctlsocket(state_->socket, FIONBIO, &on) != 0) return LastError();
  state_->non_blocking = true;
  return 0;
}

int UdpSocket::Bind(const char* ipv4_text, uint16_t port) {
  sockaddr_in address{};
  if (!Ipv4Address(ipv4_text, port, &address)) return WSAEADDRNOTAVAIL;
  return bind(state_->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
             ? LastError()
             : 0;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(state_->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

int UdpSocket::Connect(const CpmAddress& cpm) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(cpm.port());
  // The octets are in network order as they stand.
  std::memcpy(&address.sin_addr, cpm.octets().data(), sizeof address.sin_addr);
  return connect(state_->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
             ? LastError()
             : 0;
}

int64_t UdpSocket::State::PeekNextSize(int* error) {
  if (peek_buffer == nullptr) peek_buffer = std::make_unique<uint8_t[]>(kPeekBufferSize);
  const int peeked = recv(socket, reinterpret_cast<char*>(peek_buffer.get()),
                          static_cast<int>(kPeekBufferSize), MSG_PEEK);
  if (peeked >= 0) return peeked;
  const int last = WSAGetLastError();
  if (last == WSAEMSGSIZE) return static_cast<int64_t>(kPeekBufferSize);
  *error = ReceiveError(last);
  return -1;
}

int UdpSocket::PendingBytes(uint32_t* count) {
  *count = 0;
  for (int dropped = 0; dropped <= kMaxEmptyDatagrams; ++dropped) {
    u_long waiting = 0;
    if (ioctlsocket(state_->socket, FIONREAD, &waiting) != 0) return LastError();
    // FIONREAD may count every queued datagram, and gives 0 both for no
    // datagram and for an empty one; a peek gives the next one's size and
    // also surfaces a pending socket error (which a poll does not show
    // everywhere). Windows has no MSG_DONTWAIT: on a blocking socket a
    // zero-time poll first keeps the peek from waiting.
    if (waiting == 0 && !state_->non_blocking && !state_->ReadableNow()) return 0;
    int error = 0;
    const int64_t next = state_->PeekNextSize(&error);
    if (next < 0) {
      if (error == WSAEWOULDBLOCK || error == WSAEINTR) return 0;
      return error != 0 ? error : WSAEINVAL;
    }
    if (next > 0) {
      *count = static_cast<uint32_t>(next);
      return 0;
    }
    char probe = 0;
    (void)recv(state_->socket, &probe, sizeof probe, 0);  // drop the empty datagram
  }
  return 0;
}

int UdpSocket::Send(const uint8_t* data, size_t length) {
  const int sent =
      send(state_->socket, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
  if (sent == SOCKET_ERROR) return LastError();
  return static_cast<size_t>(sent) == length ? 0 : WSAEMSGSIZE;
}

int UdpSocket::Receive(uint8_t* buffer, size_t capacity, size_t* received) {
  *received = 0;
  const int got =
      recv(state_->socket, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
  if (got == SOCKET_ERROR) {
    const int error = ReceiveError(WSAGetLastError());
    // The datagram did not fit: the buffer holds its front, the rest is gone.
    if (error != WSAEMSGSIZE) return error != 0 ? error : WSAEINVAL;
    *received = capacity;
    return 0;
  }
  *received = static_cast<size_t>(got);
  return 0;
}

void UdpSocket::WaitReadable(std::chrono::milliseconds timeout) {
  if (state_->socket == INVALID_SOCKET) return;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  WSAPOLLFD entry{};
  entry.fd = state_->socket;
  entry.events = POLLRDNORM;
  if (WSAPoll(&entry, 1, static_cast<INT>(timeout.count())) > 0 &&
      (entry.revents & POLLRDNORM) != 0) {
    return;
  }
  // An error flag alone can stay set (Wine keeps a port-unreachable there
  // and never hands it to a receive), and would end every later wait at
  // once: the rest of the time is waited out instead.
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left > left.zero()) std::this_thread::sleep_for(left);
}

void UdpSocket::Close() {
  if (state_->socket != INVALID_SOCKET) closesocket(state_->socket);
  state_->socket = INVALID_SOCKET;
  state_->non_blocking = false;
  if (state_->started) WSACleanup();
  state_->started = false;
}

}  // namespace zentor
