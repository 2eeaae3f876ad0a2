#pragma once

// Reads the request record of zentor-sim (--record FILE, one JSON object per
// line) and looks in it for modules behind one CPM that were served
// interleaved rather than one after the other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentor::testing {

struct SimRecordLine {
  int cpm = 0;  // from 1, in the order of the ready lines
  std::string link;
  uint32_t seq = 0;
  uint32_t tick = 0;
  bool valid = false;
  std::optional<int> service;
  std::optional<int> slot;         // tunnel requests with a module message
  std::optional<int> command;      // the module command byte
  std::optional<uint32_t> target;  // write blocks
  std::optional<size_t> count;     // write blocks: data bytes
  bool answered = false;
};

// Every line of the file; nothing when the file cannot be read or a line is
// not a record line (*error says which).
std::optional<std::vector<SimRecordLine>> ReadSimRecord(const std::string& path,
                                                        std::string* error);

// Two slots of one CPM whose spans (first to last valid request naming the
// slot, by seq) overlap: the first such pair by seq, with the seq of the
// request of slot_b that falls inside slot_a's span.
struct SlotOverlap {
  int cpm = 0;
  int slot_a = 0;
  int slot_b = 0;
  uint32_t seq = 0;
};
std::optional<SlotOverlap> FindSlotOverlap(const std::vector<SimRecordLine>& lines);

}  // namespace zentor::testing
