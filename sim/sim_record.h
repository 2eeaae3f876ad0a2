#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/cpm_simulator.h"
#include "sim/sim_start.h"

namespace zentor::sim {

// One JSON object (one line, no line end) for a request that CPM number
// cpm_number (from 1) received on link (its address and port, or its terminal):
//   cpm, link, seq (from 1 per CPM), tick (ms of the monotonic clock, the same
//   in every process of the machine), valid, service (valid requests), slot,
//   rack and pos (tunnel requests with a module message), command (its module
//   command byte), target and count (write blocks: target address and data
//   bytes), answered.
std::string RequestRecordLine(size_t cpm_number, std::string_view link,
                              const ReceivedRequest& request);

// The record file: lines from any thread, each written whole and flushed at
// once, so a reader (or a crash) never sees a part of one.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Creates or empties the file.
  SimStartError Open(const std::string& path);
  void Write(std::string_view line);
  // Whether a line could not be written (or flushed) since Open.
  bool failed() const;
  const std::string& path() const { return path_; }

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

}  // namespace zentor::sim
