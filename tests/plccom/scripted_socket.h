#pragma once

// A datagram socket double with no I/O: sent datagrams are recorded, answers
// come from a script, and every wait slice moves the fake clock.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plccom/datagram_socket.h"
#include "tests/support/fake_clock.h"

namespace zentor::testing {

using Bytes = std::vector<uint8_t>;

struct SocketScript {
  FakeClock* clock = nullptr;
  // Called for every datagram sent; may queue answers into incoming.
  std::function<void(const Bytes&, SocketScript&)> on_send;
  // Called at the start of every wait slice with its 0-based index since the last send.
  std::function<void(int, SocketScript&)> on_wait;

  std::deque<Bytes> incoming;
  std::vector<Bytes> sent;
  std::vector<std::chrono::milliseconds> wait_slices;
  int slices_since_send = 0;

  int open_error = 0;
  int nonblock_error = 0;
  int connect_error = 0;
  int pending_error = 0;
  int send_error = 0;
  int receive_error = 0;

  int sockets_made = 0;
  int closes = 0;
  std::string connected_text;
  uint16_t connected_port = 0;
  size_t largest_receive_capacity = 0;
};

class ScriptedSocket final : public DatagramSocket {
 public:
  explicit ScriptedSocket(std::shared_ptr<SocketScript> script) : s_(std::move(script)) {}

  int Open() override { return s_->open_error; }
  int SetNonBlocking() override { return s_->nonblock_error; }
  int Connect(const CpmAddress& cpm) override {
    s_->connected_text = cpm.Text();
    s_->connected_port = cpm.port();
    return s_->connect_error;
  }
  int PendingBytes(uint32_t* count) override {
    *count = 0;
    if (s_->pending_error != 0) return s_->pending_error;
    if (!s_->incoming.empty()) *count = static_cast<uint32_t>(s_->incoming.front().size());
    return 0;
  }
  int Send(const uint8_t* data, size_t length) override {
    if (s_->send_error != 0) return s_->send_error;
    Bytes datagram(data, data + length);
    s_->sent.push_back(datagram);
    s_->slices_since_send = 0;
    if (s_->on_send) s_->on_send(datagram, *s_);
    return 0;
  }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    *received = 0;
    s_->largest_receive_capacity = std::max(s_->largest_receive_capacity, capacity);
    if (s_->receive_error != 0) return s_->receive_error;
    if (s_->incoming.empty()) return 11;  // EAGAIN
    const Bytes datagram = std::move(s_->incoming.front());
    s_->incoming.pop_front();
    *received = std::min(capacity, datagram.size());
    if (*received > 0) std::memcpy(buffer, datagram.data(), *received);
    return 0;
  }
  void WaitReadable(std::chrono::milliseconds timeout) override {
    s_->wait_slices.push_back(timeout);
    if (s_->on_wait) s_->on_wait(s_->slices_since_send, *s_);
    ++s_->slices_since_send;
    if (s_->incoming.empty() && s_->clock != nullptr) s_->clock->Advance(timeout);
  }
  void Close() override { ++s_->closes; }

 private:
  std::shared_ptr<SocketScript> s_;
};

}  // namespace zentor::testing
