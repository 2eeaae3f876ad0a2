#pragma once

// Holds every send of a socket while its gate is closed, so a run waits
// inside an exchange for as long as a window test wants: at most
// kGateHoldMs, so that a run on the window's own thread shows up as a
// failure, not as a hang.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "plccom/forwarding_socket.h"

namespace zentor::testing {

inline constexpr int kGateHoldMs = 10000;

class Gate {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void PassOrWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_) ++waiting_;
    changed_.wait_for(lock, std::chrono::milliseconds(kGateHoldMs), [this] { return open_; });
  }
  // How many sends found the gate closed.
  int Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

class GatedSocket final : public ForwardingSocket {
 public:
  GatedSocket(std::unique_ptr<DatagramSocket> inner, Gate& gate)
      : ForwardingSocket(std::move(inner)), gate_(gate) {}
  int Send(const uint8_t* data, size_t length) override {
    gate_.PassOrWait();
    return ForwardingSocket::Send(data, length);
  }

 private:
  Gate& gate_;
};

}  // namespace zentor::testing
