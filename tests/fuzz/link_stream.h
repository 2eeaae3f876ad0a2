#pragma once

// Bytes arriving on a byte-stream link (serial port, USB adapter), scheduled
// by the fuzz input: each delivery becomes readable after a number of polls
// of the receive queue. Shared by the serial and USB targets.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "tests/fuzz/fuzz_entries.h"

namespace zentor::fuzz {

class LinkStream {
 public:
  // Deliveries: a delay byte (polls after the previous delivery), a length
  // byte and that many bytes, until the input ends.
  explicit LinkStream(InputReader& in) {
    while (!in.Empty()) {
      Delivery d;
      d.delay = in.Byte();
      const Input bytes = in.Take(in.Byte());
      d.bytes.assign(bytes.begin(), bytes.end());
      pending_.push_back(std::move(d));
    }
  }

  // One look at the receive queue: moves due deliveries into it.
  void Poll() {
    ++polls_;
    while (!pending_.empty() && polls_ >= pending_.front().delay) {
      queue.insert(queue.end(), pending_.front().bytes.begin(), pending_.front().bytes.end());
      pending_.pop_front();
      polls_ = 0;
    }
  }
  // Takes up to count bytes from the front of the queue.
  std::vector<uint8_t> Take(size_t count) {
    const size_t n = count < queue.size() ? count : queue.size();
    std::vector<uint8_t> bytes(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    read_since_send.insert(read_since_send.end(), bytes.begin(), bytes.end());
    return bytes;
  }
  void Sent() { read_since_send.clear(); }

  std::deque<uint8_t> queue;
  // Everything read since the last request: a valid answer frame lies in it.
  std::vector<uint8_t> read_since_send;

 private:
  struct Delivery {
    uint8_t delay = 0;
    std::vector<uint8_t> bytes;
  };
  std::deque<Delivery> pending_;
  uint32_t polls_ = 0;
};

// A successful exchange holds answer data that stand at offset 7 of the
// answer frame read since the request.
inline void CheckStreamAnswer(const uint8_t* data, uint16_t length,
                              const std::vector<uint8_t>& read) {
  FuzzCheck(length <= 250, "answer beyond the answer area");
  if (length == 0) return;
  bool found = false;
  for (size_t start = 0; start + 7 + length + 2 <= read.size() && !found; ++start) {
    found = std::equal(data, data + length, read.begin() + static_cast<std::ptrdiff_t>(start + 7));
  }
  FuzzCheck(found, "answer data not taken from a received frame");
}

}  // namespace zentor::fuzz
