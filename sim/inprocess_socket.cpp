#include "sim/inprocess_socket.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zentor::sim {

InProcessSocket::InProcessSocket(CpmSimulator& simulator, Clock& clock,
                                 std::chrono::milliseconds answer_delay)
    : simulator_(simulator), clock_(clock), answer_delay_(answer_delay) {}

int InProcessSocket::Open() {
  if (faults.open_error != 0) return faults.open_error;
  open_ = true;
  return 0;
}

int InProcessSocket::SetNonBlocking() {
  if (!open_) return EBADF;
  return faults.non_blocking_error;
}

int InProcessSocket::Connect(const CpmAddress& cpm) {
  if (!open_) return EBADF;
  if (faults.connect_error != 0) return faults.connect_error;
  address_ = cpm.Text();
  port_ = cpm.port();
  connected_ = true;
  return 0;
}

bool InProcessSocket::FrontDue() {
  if (queue_.empty()) return false;
  // Unsigned difference: the tick count wraps.
  return static_cast<int32_t>(clock_.TickCount() - queue_.front().due_tick) >= 0;
}

int InProcessSocket::PendingBytes(uint32_t* count) {
  if (!open_) return EBADF;
  if (faults.pending_error != 0) return faults.pending_error;
  *count = FrontDue() ? static_cast<uint32_t>(queue_.front().bytes.size()) : 0;
  return 0;
}

int InProcessSocket::Send(const uint8_t* data, size_t length) {
  if (!open_) return EBADF;
  if (!connected_) return ENOTCONN;
  if (faults.send_error != 0) return faults.send_error;
  const std::vector<Packet> answers = simulator_.HandleDatagram({data, length});
  const uint32_t due = clock_.TickCount() + static_cast<uint32_t>(answer_delay_.count());
  for (const Packet& answer : answers) queue_.push_back({due, answer});
  return 0;
}

int InProcessSocket::Receive(uint8_t* buffer, size_t capacity, size_t* received) {
  if (!open_) return EBADF;
  if (faults.receive_error != 0) return faults.receive_error;
  if (!FrontDue()) return EWOULDBLOCK;
  const std::vector<uint8_t>& bytes = queue_.front().bytes;
  const size_t count = std::min(capacity, bytes.size());
  std::copy_n(bytes.begin(), count, buffer);
  *received = count;
  queue_.pop_front();
  return 0;
}

void InProcessSocket::WaitReadable(std::chrono::milliseconds timeout) {
  if (FrontDue() || timeout.count() <= 0) return;
  if (!queue_.empty()) {
    const uint32_t left = queue_.front().due_tick - clock_.TickCount();
    if (left < static_cast<uint64_t>(timeout.count())) {
      clock_.Sleep(std::chrono::milliseconds(left));
      return;
    }
  }
  clock_.Sleep(timeout);
}

void InProcessSocket::Close() {
  open_ = false;
  connected_ = false;
  queue_.clear();
}

void InProcessSocket::Inject(std::vector<uint8_t> datagram) {
  queue_.push_back({clock_.TickCount(), std::move(datagram)});
}

std::function<std::unique_ptr<DatagramSocket>()> InProcessSocketFactory(
    CpmSimulator& simulator, Clock& clock, std::chrono::milliseconds answer_delay) {
  return [&simulator, &clock, answer_delay]() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<InProcessSocket>(simulator, clock, answer_delay);
  };
}

}  // namespace zentor::sim
