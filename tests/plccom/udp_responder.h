#pragma once

// A UDP responder on 127.0.0.1 and an ephemeral port, on a thread of its own:
// every datagram is handed to a handler whose answer (if any) goes back to
// the sender (none, one or several datagrams).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tests/support/udp_peer.h"

namespace zentor::testing {

class UdpResponder {
 public:
  using Handler = std::function<std::vector<std::vector<uint8_t>>(std::span<const uint8_t>)>;

  explicit UdpResponder(Handler handler) : handler_(std::move(handler)) {
    if (peer_.port() != 0) thread_ = std::thread([this] { Run(); });
  }
  ~UdpResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  uint16_t port() const { return peer_.port(); }
  // Runs f while the responder thread is held off.
  template <typename F>
  auto With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 private:
  // How often the thread looks at the stop flag while nothing arrives.
  static constexpr int kStopCheckMs = 20;

  void Run() {
    std::vector<uint8_t> datagram;
    while (!stop_) {
      sockaddr_in from{};
      if (!peer_.ReceiveFrom(datagram, from, kStopCheckMs)) continue;
      std::vector<std::vector<uint8_t>> answers;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        answers = handler_(datagram);
      }
      for (const auto& answer : answers) peer_.SendTo(from, answer);
    }
  }

  Handler handler_;
  UdpPeer peer_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace zentor::testing
