#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plccom/serial_port.h"

namespace zentor::testing {

// What a port saw and what it has to give, shared between the test and the
// port object that the serial link owns (and destroys on close).
struct PortScript {
  // Calls in order, e.g. "Open COM2", "Configure 9600 8 E 0 0 0", "Purge".
  std::vector<std::string> calls;
  // Every answer of WaitingData, and the count of every Read.
  std::vector<size_t> waiting_answers;
  std::vector<size_t> reads;
  int can_read_calls = 0;
  std::vector<uint8_t> sent;
  bool closed = false;
  bool destroyed = false;

  bool can_write = true;
  // Write accepts at most this many bytes.
  size_t send_limit = SIZE_MAX;
  // Received bytes waiting in the queue.
  std::deque<uint8_t> queue;
  // A port that does not open, and the error number the port keeps: set by
  // a failed Open to open_error, by a Configure of a port not open to
  // kNotOpenError, as a device does.
  bool open_fails = false;
  int64_t open_error = 0;
  int64_t last_error = 0;
  static constexpr int64_t kNotOpenError = 9;
  // Called after each Write with the bytes sent (e.g. to queue an answer).
  std::function<void(const std::vector<uint8_t>&)> on_send;

  void Deliver(const std::vector<uint8_t>& bytes) {
    queue.insert(queue.end(), bytes.begin(), bytes.end());
  }
};

// A serial port with no I/O that plays a PortScript.
class ScriptedPort final : public SerialPort {
 public:
  explicit ScriptedPort(std::shared_ptr<PortScript> script) : s_(std::move(script)) {}
  ~ScriptedPort() override { s_->destroyed = true; }

  bool SetRtsToggle(bool enable) override {
    s_->calls.push_back(std::string("SetRtsToggle ") + (enable ? "1" : "0"));
    return true;
  }
  bool Open(std::string_view port_name) override {
    s_->calls.push_back("Open " + std::string(port_name));
    if (s_->open_fails) s_->last_error = s_->open_error;
    return !s_->open_fails;
  }
  bool Configure(uint32_t baud, int data_bits, char parity, int stop_bits_code, bool soft_flow,
                 bool hard_flow) override {
    s_->calls.push_back("Configure " + std::to_string(baud) + " " + std::to_string(data_bits) +
                        " " + parity + " " + std::to_string(stop_bits_code) + " " +
                        (soft_flow ? "1" : "0") + " " + (hard_flow ? "1" : "0"));
    if (s_->open_fails) s_->last_error = PortScript::kNotOpenError;
    return !s_->open_fails;
  }
  void Purge() override {
    s_->calls.push_back("Purge");
    s_->queue.clear();
  }
  bool CanWrite(std::chrono::milliseconds timeout) override {
    s_->calls.push_back("CanWrite " + std::to_string(timeout.count()));
    return s_->can_write;
  }
  size_t Write(std::span<const uint8_t> bytes) override {
    const size_t n = std::min(bytes.size(), s_->send_limit);
    s_->calls.push_back("Write " + std::to_string(bytes.size()));
    std::vector<uint8_t> frame(bytes.begin(), bytes.end());
    s_->sent.insert(s_->sent.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (s_->on_send) s_->on_send(frame);
    return n;
  }
  bool CanRead(std::chrono::milliseconds timeout) override {
    ++s_->can_read_calls;
    if (timeout.count() != 100) s_->calls.push_back("CanRead " + std::to_string(timeout.count()));
    return !s_->queue.empty();
  }
  size_t WaitingData() override {
    s_->waiting_answers.push_back(s_->queue.size());
    return s_->queue.size();
  }
  size_t Read(std::span<uint8_t> area) override {
    const size_t n = std::min(area.size(), s_->queue.size());
    std::copy_n(s_->queue.begin(), n, area.begin());
    s_->queue.erase(s_->queue.begin(), s_->queue.begin() + static_cast<std::ptrdiff_t>(n));
    s_->reads.push_back(area.size());
    return n;
  }
  void Close() override {
    s_->calls.push_back("Close");
    s_->closed = true;
  }
  int64_t LastError() const override { return s_->last_error; }

 private:
  std::shared_ptr<PortScript> s_;
};

}  // namespace zentor::testing
