#include "sim/sim_module.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "fwfile/zpk_file.h"

namespace zentor::sim {

namespace {

constexpr size_t kShortMessageSize = 3;
constexpr size_t kIdentPrepareSize = 4;
constexpr size_t kWriteHeaderSize = 8;
constexpr uint8_t kTargetBytes = 4;
constexpr size_t kTextOffsetLayout01 = 4;
constexpr size_t kTextOffsetLayout10 = 6;

uint32_t ReadBigEndian32(std::span<const uint8_t> bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

}  // namespace

SimModule::SimModule(SimModuleConfig config)
    : config_(std::move(config)), memory_(kModuleMemorySize, 0xFF) {}

uint8_t SimModule::slot() const {
  return static_cast<uint8_t>((config_.rack * 16 + config_.position) & kMaxSlot);
}

uint8_t SimModule::address_byte() const { return SlotAddressByte(slot()); }

std::vector<uint8_t> SimModule::IdentRecord() const {
  std::vector<uint8_t> record(kIdentRecordSize, 0);
  record[0] = config_.layout_code;
  const size_t text_at = config_.layout_code == 0x10 ? kTextOffsetLayout10 : kTextOffsetLayout01;
  // Bytes between the layout code and the text: a loader version 1.0.
  record[1] = 0x01;
  record[2] = 0x00;
  const size_t room = kIdentRecordSize - text_at;
  const size_t count = std::min(room, config_.ident_text.size());
  std::copy_n(config_.ident_text.begin(), count, record.begin() + static_cast<ptrdiff_t>(text_at));
  return record;
}

void SimModule::Restart() {
  busy_left_ = 0;
  prepared_ = false;
  closed_ = false;
  in_close_ = false;
}

std::vector<uint8_t> SimModule::HandleMessage(std::span<const uint8_t> message, uint32_t tick) {
  ++messages_;
  if (config_.silent_after_messages && messages_ > *config_.silent_after_messages) return {};
  if (message.size() < kShortMessageSize || message[0] != kModuleMessageStart ||
      message[1] != address_byte()) {
    return {};
  }
  switch (message[2]) {
    case kCmdIdentPrepare:
      if (message.size() != kIdentPrepareSize || message[3] != kIdentPrepareParam) return {};
      prepared_ = true;
      return {kModuleAck};
    case kCmdIdentRead: {
      if (message.size() != kShortMessageSize || ident_gone_) return {};
      if (config_.require_prepare && !prepared_) return {};
      std::vector<uint8_t> answer{address_byte(), kCmdIdentRead};
      const std::vector<uint8_t> record = IdentRecord();
      answer.insert(answer.end(), record.begin(), record.end());
      if (config_.ident_answer_length) {
        answer.resize(std::min(answer.size(), *config_.ident_answer_length));
      }
      return answer;
    }
    case kCmdStatusRead:
      if (message.size() != kShortMessageSize) return {};
      return StatusAnswer();
    case kCmdWriteBlock:
      return HandleWrite(message, tick);
    default:
      return {};
  }
}

void SimModule::TakeFirmwareIdent() {
  switch (config_.after_write) {
    case IdentAfterWrite::kKept:
      return;
    case IdentAfterWrite::kGone:
      ident_gone_ = true;
      return;
    case IdentAfterWrite::kFirmware:
      break;
  }
  if (config_.ident_after) {
    config_.ident_text = *config_.ident_after;
    return;
  }
  // A whole .zpk file as the image: its header sits at address 0 and names
  // the firmware.
  const std::optional<FirmwareHeader> header = ParseFirmwareHeader(memory_);
  if (header && header->format_word == kFormatImage &&
      header->header_length == kFirmwareHeaderSize &&
      header->payload_length <= memory_.size()) {
    config_.ident_text = FirmwareIdentText(*header);
  }
}

std::vector<uint8_t> SimModule::StatusAnswer() {
  ++status_reads_;
  bool busy = false;
  if (in_close_ ? config_.busy_forever_after_close : config_.busy_forever_blocks) {
    busy = blocks_seen_ > 0 || in_close_;
  }
  if (busy_left_ > 0) {
    --busy_left_;
    busy = true;
  }
  const uint8_t status = static_cast<uint8_t>(config_.status_bits | (busy ? kStatusBusyBit : 0));
  std::vector<uint8_t> answer{address_byte(), kCmdStatusRead, status};
  if (config_.status_answer_length) {
    answer.resize(std::min(answer.size(), *config_.status_answer_length));
  }
  return answer;
}

std::vector<uint8_t> SimModule::HandleWrite(std::span<const uint8_t> message, uint32_t tick) {
  ModuleWrite record;
  record.tick = tick;
  // The length byte counts the target and data bytes; the CRC covers address
  // byte through the last data byte.
  if (message.size() < kWriteBlockOverhead || message[3] < kTargetBytes ||
      message.size() != size_t{message[3]} + 5) {
    writes_.push_back(record);
    return Nak();
  }
  const size_t data_count = size_t{message[3]} - kTargetBytes;
  record.target = ReadBigEndian32(message.subspan(kWriteTargetOffset, 4));
  record.data_count = data_count;
  const uint8_t crc = ModuleCrc8Bitwise(message.subspan(1, message.size() - 2));
  const bool crc_ok = crc == message.back();
  const bool busy = busy_left_ > 0 && !config_.accept_writes_while_busy;
  const bool closing = record.target == kClosingTarget && data_count == 0;
  const uint64_t offset = uint64_t{record.target} - kImageBaseTarget;
  const bool in_range = record.target >= kImageBaseTarget && data_count > 0 &&
                        offset + data_count <= kModuleMemorySize;
  if (!crc_ok || busy || (!closing && !in_range)) {
    writes_.push_back(record);
    return Nak();
  }
  if (closing) {
    if (config_.nak_on_close) {
      writes_.push_back(record);
      return Nak();
    }
    record.accepted = true;
    writes_.push_back(record);
    ++closing_writes_;
    closed_ = true;
    in_close_ = true;
    busy_left_ = config_.busy_polls_after_close;
    TakeFirmwareIdent();
    if (on_closing_write) on_closing_write(*this);
    return {kModuleAck};
  }
  ++blocks_seen_;
  if (config_.nak_on_block != 0 && blocks_seen_ == config_.nak_on_block) {
    writes_.push_back(record);
    return Nak();
  }
  std::copy_n(message.begin() + kWriteHeaderSize, data_count,
              memory_.begin() + static_cast<ptrdiff_t>(offset));
  record.accepted = true;
  writes_.push_back(record);
  ++blocks_written_;
  closed_ = false;
  in_close_ = false;
  busy_left_ = config_.busy_polls_after_block;
  return {kModuleAck};
}

}  // namespace zentor::sim
