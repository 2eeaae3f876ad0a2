#include "sim/sim_record.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "sim/module_wire.h"

namespace zentor::sim {

namespace {
// F2, address byte, command: the shortest message that names a command.
constexpr size_t kCommandAt = 2;
}  // namespace

std::string RequestRecordLine(size_t cpm_number, std::string_view link,
                              const ReceivedRequest& request) {
  nlohmann::ordered_json line;
  line["cpm"] = cpm_number;
  line["link"] = link;
  line["seq"] = request.sequence;
  line["tick"] = request.tick;
  line["valid"] = request.valid;
  if (request.valid) line["service"] = request.service;
  if (request.slot) {
    const std::vector<uint8_t>& message = request.data;
    line["slot"] = *request.slot;
    line["rack"] = *request.slot / 16;
    line["pos"] = *request.slot % 16;
    if (message.size() > kCommandAt) {
      line["command"] = message[kCommandAt];
      if (message[kCommandAt] == kCmdWriteBlock && message.size() >= kWriteBlockOverhead) {
        line["target"] = GetBe32(message.data() + kWriteTargetOffset);
        line["count"] = message.size() - kWriteBlockOverhead;
      }
    }
  }
  line["answered"] = request.answered;
  return line.dump();
}

RecordFile::~RecordFile() {
  if (file_ != nullptr) std::fclose(file_);
}

SimStartError RecordFile::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  path_ = path;
  failed_ = false;
  if (file_ == nullptr) {
    return {SimStartErrorKind::kRecordUnwritable,
            "cannot write record " + path + ": " + std::strerror(errno)};
  }
  return {};
}

void RecordFile::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                       std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
  if (!written) failed_ = true;
}

bool RecordFile::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

}  // namespace zentor::sim
