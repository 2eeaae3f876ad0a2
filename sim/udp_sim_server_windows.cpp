#include <winsock2.h>
#include <ws2tcpip.h>
// SIO_UDP_CONNRESET, after the socket declarations it builds on.
#include <mswsock.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/udp_sim_server.h"

namespace zentor::sim {

namespace {
// Larger than any datagram a client sends, so nothing is cut unseen.
constexpr size_t kReceiveBufferSize = 65536;
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

std::string ErrorText(const char* what, int error) {
  return std::string(what) + ": Windows Sockets error " + std::to_string(error);
}
}  // namespace

struct UdpSimServer::Endpoint {
  bool started = false;
  SOCKET socket = INVALID_SOCKET;
  // Signalled when a datagram can be read, and when the server is to stop.
  WSAEVENT readable = WSA_INVALID_EVENT;
  WSAEVENT stop = WSA_INVALID_EVENT;

  ~Endpoint() {
    if (socket != INVALID_SOCKET) closesocket(socket);
    for (WSAEVENT event : {readable, stop}) {
      if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
    }
    if (started) WSACleanup();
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
  WSADATA data{};
  const int started = WSAStartup(kWinsockVersion, &data);
  if (started != 0) {
    return {SimStartErrorKind::kSocket, ErrorText("WSAStartup", started)};
  }
  endpoint->started = true;
  endpoint->socket =
      WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (endpoint->socket == INVALID_SOCKET) {
    return {SimStartErrorKind::kSocket, ErrorText("socket", WSAGetLastError())};
  }
  // Without exclusive use another program could bind the same port and take
  // the datagrams meant for this one.
  BOOL exclusive = TRUE;
  (void)setsockopt(endpoint->socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (bind(endpoint->socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const std::string what = "bind " + address + ":" + std::to_string(port);
    return {SimStartErrorKind::kBind, ErrorText(what.c_str(), WSAGetLastError())};
  }
  // An answer to a client that has gone makes Windows report the ICMP
  // port-unreachable on the next receive of this unconnected socket; the
  // server has no use for it.
  BOOL report_reset = FALSE;
  DWORD returned = 0;
  (void)WSAIoctl(endpoint->socket, SIO_UDP_CONNRESET, &report_reset, sizeof report_reset, nullptr,
                 0, &returned, nullptr, nullptr);
  endpoint->readable = WSACreateEvent();
  endpoint->stop = WSACreateEvent();
  if (endpoint->readable == WSA_INVALID_EVENT || endpoint->stop == WSA_INVALID_EVENT ||
      WSAEventSelect(endpoint->socket, endpoint->readable, FD_READ) != 0) {
    return {SimStartErrorKind::kWake, ErrorText("events", WSAGetLastError())};
  }
  sockaddr_in bound{};
  int bound_length = sizeof bound;
  getsockname(endpoint->socket, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  endpoint_ = std::move(endpoint);
  port_ = ntohs(bound.sin_port);
  address_ = address;
  return {};
}

void UdpSimServer::Stop() {
  if (thread_.joinable()) {
    WSASetEvent(endpoint_->stop);
    thread_.join();
  }
  endpoint_.reset();
}

void UdpSimServer::Run() {
  std::vector<uint8_t> buffer(kReceiveBufferSize);
  const SOCKET socket = endpoint_->socket;
  const WSAEVENT events[2] = {endpoint_->readable, endpoint_->stop};
  for (;;) {
    const DWORD woken = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    if (woken != WSA_WAIT_EVENT_0) return;  // the stop request, or a failed wait
    WSAResetEvent(events[0]);
    // FD_READ is signalled again after this receive while datagrams remain,
    // so one per wake keeps every one served.
    sockaddr_in peer{};
    int peer_length = sizeof peer;
    const int got =
        recvfrom(socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                 reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (got == SOCKET_ERROR) continue;
    const std::vector<Packet> answers =
        Handle(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
    for (const Packet& answer : answers) {
      sendto(socket, reinterpret_cast<const char*>(answer.data()), static_cast<int>(answer.size()),
             0, reinterpret_cast<const sockaddr*>(&peer), peer_length);
    }
  }
}

}  // namespace zentor::sim
