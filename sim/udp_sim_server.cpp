#include "sim/udp_sim_server.h"

namespace zentor::sim {

SimStartError UdpSimServer::Start(const std::string& address, uint16_t port) {
  SimStartError bound = Bind(address, port);
  if (bound.ok()) Serve();
  return bound;
}

void UdpSimServer::Serve() {
  if (endpoint_ != nullptr && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

uint64_t UdpSimServer::datagrams_received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<Packet> UdpSimServer::Handle(std::span<const uint8_t> datagram) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++received_;
  std::vector<Packet> answers = simulator_->HandleDatagram(datagram);
  if (on_exchange) on_exchange(datagram, answers);
  return answers;
}

}  // namespace zentor::sim
