#pragma once

// A socket that passes every call to another one, except that Send throws
// while armed, as a failing platform layer might: shows that a run ends with
// its reason and an exit code when the layer below it raises.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "plccom/forwarding_socket.h"

namespace zentor::testing {

class ThrowingSocket final : public ForwardingSocket {
 public:
  ThrowingSocket(std::unique_ptr<DatagramSocket> inner, const bool& armed)
      : ForwardingSocket(std::move(inner)), armed_(armed) {}
  int Send(const uint8_t* data, size_t length) override {
    if (armed_) throw std::runtime_error("send failed");
    return ForwardingSocket::Send(data, length);
  }

 private:
  const bool& armed_;
};

}  // namespace zentor::testing
