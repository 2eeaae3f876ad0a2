#include "sim/cpm_simulator.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "plccom/frame.h"

namespace zentor::sim {

namespace {

constexpr uint8_t kSd1 = 0x10;
constexpr uint8_t kSd2 = 0x68;
constexpr uint8_t kEd = 0x16;
constexpr uint8_t kSingleAck = 0xE5;
constexpr uint8_t kHeaderMarker = 0x02;
constexpr uint8_t kRequestBit = 0x40;
constexpr uint8_t kFunctionMask = 0x0F;
constexpr uint8_t kFunctionFdlStatus = 0x09;
constexpr uint8_t kAnswerFc = 0x08;
constexpr size_t kShortFrameSize = 6;
// DA, SA, FC and the service code, counted in LE of a request.
constexpr size_t kRequestLeMin = 4;
constexpr size_t kLongFrameOverhead = 6;
constexpr size_t kOverlongLe = 255;
constexpr size_t kDefaultOversize = 1500;
constexpr size_t kMemoryReadRequestSize = 5;
constexpr size_t kControlWordSize = 2;
constexpr uint16_t kNoTopNibble = 0x0FFF;
constexpr size_t kConfigFlagsOffset = 12;
constexpr uint8_t kConfigFlagsTop = 0xA0;

void PutBig16(std::vector<uint8_t>& block, size_t at, uint32_t value) {
  block[at] = static_cast<uint8_t>(value >> 8);
  block[at + 1] = static_cast<uint8_t>(value);
}

void PutBig32(std::vector<uint8_t>& block, size_t at, uint32_t value) {
  PutBig16(block, at, value >> 16);
  PutBig16(block, at + 2, value & 0xFFFF);
}

void PutCrc(std::vector<uint8_t>& block) {
  const uint16_t crc = Crc16(block.data(), block.size() - 2);
  PutBig16(block, block.size() - 2, crc);
}

uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

bool IsAnswerFrame(const Packet& frame) { return frame.size() >= kShortFrameSize; }

// FCS position and address positions of an answer frame.
void CorruptFcs(Packet& frame) {
  if (!IsAnswerFrame(frame)) return;
  frame[frame.size() - 2] = static_cast<uint8_t>(frame[frame.size() - 2] + 1);
}

void SwapAddresses(Packet& frame) {
  if (!IsAnswerFrame(frame)) return;
  const size_t da = frame[0] == kSd1 ? 1 : 4;
  std::swap(frame[da], frame[da + 1]);
}

Packet WrapDatagram(uint16_t number, const Packet& frame) {
  Packet datagram(kEthHeaderSize, 0);
  datagram[0] = static_cast<uint8_t>(number);
  datagram[1] = static_cast<uint8_t>(number >> 8);
  datagram[2] = kHeaderMarker;
  datagram[3] = 0x00;
  datagram[4] = static_cast<uint8_t>(frame.size() >> 8);
  datagram[5] = static_cast<uint8_t>(frame.size());
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  datagram.reserve(datagram.size() + frame.size() + 1);
  datagram.insert(datagram.end(), frame.begin(), frame.end());
  if (datagram.size() % 2 != 0) datagram.push_back(0x00);
  return datagram;
}

}  // namespace

ParsedFrame ParseRequestFrame(std::span<const uint8_t> frame) {
  ParsedFrame parsed;
  if (frame.empty()) return parsed;
  if (frame[0] == kSd1) {
    if (frame.size() != kShortFrameSize) return parsed;
    parsed.destination = frame[1];
    parsed.source = frame[2];
    parsed.frame_control = frame[3];
    if (frame[4] != Sum(frame.subspan(1, 3)) || frame[5] != kEd) return parsed;
    if ((parsed.frame_control & kFunctionMask) != kFunctionFdlStatus) return parsed;
    parsed.service = kFdlStatusService;
    parsed.ok = true;
    return parsed;
  }
  if (frame[0] != kSd2 || frame.size() < 4) return parsed;
  const size_t le = frame[1];
  if (frame[2] != frame[1] || frame[3] != kSd2 || le < kRequestLeMin) return parsed;
  if (frame.size() != le + kLongFrameOverhead) return parsed;
  if (frame[4 + le] != Sum(frame.subspan(4, le)) || frame[5 + le] != kEd) return parsed;
  parsed.destination = frame[4];
  parsed.source = frame[5];
  parsed.frame_control = frame[6];
  parsed.service = frame[7];
  parsed.data = frame.subspan(8, le - kRequestLeMin);
  parsed.ok = true;
  return parsed;
}

FrameScan ScanRequestFrame(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {FrameScan::kIncomplete, 0};
  if (bytes[0] == kSd1) {
    if (bytes.size() < kShortFrameSize) return {FrameScan::kIncomplete, 0};
    return {FrameScan::kFrame, kShortFrameSize};
  }
  if (bytes[0] != kSd2) return {FrameScan::kGarbage, 1};
  if (bytes.size() < 2) return {FrameScan::kIncomplete, 0};
  if (bytes[1] < kRequestLeMin) return {FrameScan::kGarbage, 1};
  const size_t total = size_t{bytes[1]} + kLongFrameOverhead;
  if (bytes.size() < total) return {FrameScan::kIncomplete, 0};
  return {FrameScan::kFrame, total};
}

CpmSimulator::CpmSimulator(CpmConfig config, Clock& clock)
    : config_(std::move(config)), clock_(clock), rng_(config_.seed) {
  rule_matches_.assign(config_.faults.size(), 0);
  BuildBlocks();
}

void CpmSimulator::SetFaults(std::vector<FaultRule> faults) {
  config_.faults = std::move(faults);
  rule_matches_.assign(config_.faults.size(), 0);
}

void CpmSimulator::BuildBlocks() {
  std::vector<uint8_t>& ident = ident_block_;
  ident.assign(kIdentBlockSize, 0);
  ident[0] = config_.ident_length;
  constexpr std::string_view kMaker = "ZSIM CPM  ";
  std::copy(kMaker.begin(), kMaker.end(), ident.begin() + 1);
  ident[11] = static_cast<uint8_t>(config_.cpu_type);
  // Bytes 12..17: firmware version 1.0.3 and build 16.
  ident[12] = 1;
  ident[13] = 0;
  ident[14] = 3;
  ident[15] = 16;
  for (size_t k = 0; k < kDirectoryEntries; ++k) {
    PutBig32(ident, 18 + 6 * k, config_.directory[k].address);
    PutBig16(ident, 22 + 6 * k, config_.directory[k].size);
  }
  PutBig32(ident, 60, config_.extra_address);
  PutBig16(ident, 64, config_.extra_size);
  PutCrc(ident);
  if (!config_.ident_crc_valid) ident[67] = static_cast<uint8_t>(ident[67] ^ 0x01);

  // Configuration block: length word, nineteen values, CRC. The top four bits
  // of the value at offset 12 are flags outside the CRC.
  std::vector<uint8_t> config(kConfigBlockSize, 0);
  const bool bad_length = config_.config_block == ConfigBlockState::kBadLength;
  PutBig16(config, 0, bad_length ? kConfigBlockSize - 2 : kConfigBlockSize);
  for (uint32_t i = 0; i < 19; ++i) PutBig16(config, 2 + 2 * i, 0x0100 + i * 0x11);
  PutBig16(config, kConfigFlagsOffset, 0x0105 & kNoTopNibble);
  PutCrc(config);
  config[kConfigFlagsOffset] = static_cast<uint8_t>(config[kConfigFlagsOffset] | kConfigFlagsTop);
  if (config_.config_block == ConfigBlockState::kBadCrc) config[41] ^= 0x5A;

  // Size block: fields of 4 and 2 bytes at fixed offsets, distinct values.
  std::vector<uint8_t> sizes(kSizeBlockSize, 0);
  PutBig32(sizes, 0, 0x00012345);
  for (uint32_t f = 2; f <= 12; ++f) PutBig16(sizes, 4 + 2 * (f - 2), 4 * f);
  PutBig32(sizes, 26, 0x00130013);
  PutBig16(sizes, 30, 14 * 4);
  PutBig32(sizes, 32, 0x00150015);
  PutBig16(sizes, 36, 16 * 4);
  PutBig32(sizes, 38, 0x00170017);
  PutBig32(sizes, 42, 0x00180018);
  PutBig32(sizes, 46, 0x00190019);
  PutBig16(sizes, 50, 0x2020);
  PutBig32(sizes, 52, 0x00210021);
  PutBig16(sizes, 56, 0x2222);

  std::vector<uint8_t> areas(kAreaBlockSize, 0);
  PutBig16(areas, 0, 16);
  for (uint32_t i = 0; i < 16; ++i) {
    PutBig32(areas, 2 + 6 * i, 0x00100000 + 0x1000 * i);
    PutBig16(areas, 6 + 6 * i, 0x0100 + i);
  }
  std::vector<uint8_t> segments(kSegmentBlockSize, 0);
  for (uint32_t i = 0; i < 5; ++i) {
    PutBig32(segments, 6 * i, 0x00200000 + 0x10000 * i);
    PutBig16(segments, 4 + 6 * i, 0x0800 + i);
  }
  WriteMemory(config_.directory[0].address, config);
  WriteMemory(config_.directory[1].address, sizes);
  WriteMemory(config_.directory[2].address, areas);
  WriteMemory(config_.directory[3].address, segments);
}

std::vector<uint8_t> CpmSimulator::ReadMemory(uint32_t address, size_t count) const {
  std::vector<uint8_t> bytes(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const auto it = memory_.find(static_cast<uint32_t>(address + i));
    if (it != memory_.end()) bytes[i] = it->second;
  }
  return bytes;
}

void CpmSimulator::WriteMemory(uint32_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) memory_[static_cast<uint32_t>(address + i)] = bytes[i];
}

SimModule& CpmSimulator::AddModule(SimModuleConfig config) {
  auto module = std::make_unique<SimModule>(std::move(config));
  SimModule& ref = *module;
  const uint8_t slot = ref.slot();
  SetHandler(slot, std::move(module));
  modules_[slot] = &ref;
  return ref;
}

void CpmSimulator::SetHandler(uint8_t slot, std::unique_ptr<ModuleHandler> handler) {
  slot &= kMaxSlot;
  modules_.erase(slot);
  handlers_[slot] = std::move(handler);
}

SimModule* CpmSimulator::Module(uint8_t rack, uint8_t position) {
  const auto it = modules_.find(static_cast<uint8_t>((rack * 16 + position) & kMaxSlot));
  return it == modules_.end() ? nullptr : it->second;
}

std::vector<SimModule*> CpmSimulator::Modules() {
  std::vector<SimModule*> list;
  for (auto& [slot, module] : modules_) list.push_back(module);
  return list;
}

void CpmSimulator::Restart() {
  ++restarts_;
  have_previous_ = false;
  previous_number_ = 0;
  previous_answer_.clear();
  for (auto& [slot, handler] : handlers_) handler->Restart();
}

std::vector<Packet> CpmSimulator::HandleDatagram(std::span<const uint8_t> datagram) {
  if (datagram.size() < kEthHeaderSize || datagram[2] != kHeaderMarker) {
    ReceivedRequest record;
    record.tick = clock_.TickCount();
    record.bytes.assign(datagram.begin(), datagram.end());
    record.from_datagram = true;
    if (datagram.size() >= 2) {
      record.request_number = static_cast<uint16_t>(datagram[0] | (datagram[1] << 8));
    }
    Record(std::move(record));
    return {};
  }
  const uint16_t number = static_cast<uint16_t>(datagram[0] | (datagram[1] << 8));
  const size_t length = (size_t{datagram[4]} << 8) | datagram[5];
  // A length field beyond the datagram (a truncated datagram) gives an empty
  // frame, which is refused like any other broken frame.
  const std::span<const uint8_t> frame = length <= datagram.size() - kEthHeaderSize
                                             ? datagram.subspan(kEthHeaderSize, length)
                                             : std::span<const uint8_t>{};
  return Handle(datagram, frame, true, number);
}

std::vector<Packet> CpmSimulator::HandleFrame(std::span<const uint8_t> frame) {
  return Handle(frame, frame, false, 0);
}

void CpmSimulator::Record(ReceivedRequest record) {
  record.sequence = static_cast<uint32_t>(requests_.size() + 1);
  requests_.push_back(std::move(record));
  if (on_request) on_request(requests_.back());
}

bool CpmSimulator::RuleHits(size_t index, uint8_t service) {
  const FaultRule& rule = config_.faults[index];
  if (rule.service != kAnyService && rule.service != service) return false;
  const uint32_t match = ++rule_matches_[index];
  if (match < rule.first) return false;
  if (rule.count != 0 && match - rule.first >= rule.count) return false;
  if (rule.probability >= 1.0) return true;
  // Raw generator output keeps runs identical across standard libraries.
  const double draw = static_cast<double>(rng_()) / 4294967296.0;
  return draw < rule.probability;
}

std::vector<Packet> CpmSimulator::Handle(std::span<const uint8_t> received,
                                         std::span<const uint8_t> frame, bool datagram,
                                         uint16_t number) {
  ReceivedRequest record;
  record.tick = clock_.TickCount();
  record.bytes.assign(received.begin(), received.end());
  record.from_datagram = datagram;
  record.request_number = number;
  std::vector<Packet> answers = Answer(frame, datagram, number, record);
  record.answered = !answers.empty();
  Record(std::move(record));
  return answers;
}

std::vector<Packet> CpmSimulator::Answer(std::span<const uint8_t> frame, bool datagram,
                                         uint16_t number, ReceivedRequest& record) {
  const ParsedFrame parsed = ParseRequestFrame(frame);
  const bool broadcast = parsed.destination == kBroadcastAddr;
  record.destination = parsed.destination;
  record.source = parsed.source;
  record.frame_control = parsed.frame_control;
  record.service = parsed.service;
  record.data.assign(parsed.data.begin(), parsed.data.end());
  if (parsed.ok && parsed.service == kServiceTunnel && parsed.data.size() >= 2 &&
      parsed.data[0] == kModuleMessageStart) {
    record.slot = static_cast<uint8_t>(parsed.data[1] & kMaxSlot);
  }
  record.valid = parsed.ok && (parsed.destination == config_.station || broadcast) &&
                 (parsed.frame_control & kRequestBit) != 0;
  if (!record.valid) return {};

  std::vector<const FaultRule*> hits;
  for (size_t i = 0; i < config_.faults.size(); ++i) {
    if (RuleHits(i, parsed.service)) hits.push_back(&config_.faults[i]);
  }
  const auto hit = [&hits](FaultKind kind) -> const FaultRule* {
    for (const FaultRule* rule : hits) {
      if (rule->kind == kind) return rule;
    }
    return nullptr;
  };
  if (hit(FaultKind::kRestart)) {
    Restart();
    return {};
  }
  if (hit(FaultKind::kDropRequest)) return {};

  bool answer = false;
  Packet clean = Serve(parsed, &answer);
  if (!answer || broadcast) return {};
  const bool had_previous = have_previous_;
  const uint16_t stale_number = had_previous ? previous_number_ : static_cast<uint16_t>(number - 1);
  Packet stale_frame = had_previous ? previous_answer_ : clean;
  have_previous_ = true;
  previous_number_ = number;
  previous_answer_ = clean;
  if (hit(FaultKind::kDropAnswer)) return {};

  Packet frame_out = clean;
  if (hit(FaultKind::kOverlongFrame) && frame_out.size() > kShortFrameSize &&
      frame_out[0] == kSd2) {
    Packet data(frame_out.begin() + 7, frame_out.end() - 2);
    data.resize(kOverlongLe - 3, 0x00);
    frame_out = LongAnswer(parsed.source, data);
  }
  if (hit(FaultKind::kCorruptFcs)) CorruptFcs(frame_out);
  if (hit(FaultKind::kSwapAddresses)) SwapAddresses(frame_out);

  Packet out = datagram ? WrapDatagram(number, frame_out) : frame_out;
  if (const FaultRule* rule = hit(FaultKind::kTruncateAnswer)) {
    const size_t keep = rule->param != 0 ? rule->param : out.size() / 2;
    out.resize(std::min(out.size(), keep));
  }
  if (const FaultRule* rule = hit(FaultKind::kOversizeAnswer)) {
    const size_t size = rule->param != 0 ? rule->param : kDefaultOversize;
    if (out.size() < size) out.resize(size, 0x00);
  }

  std::vector<Packet> answers;
  if (hit(FaultKind::kStaleAnswerFirst)) {
    answers.push_back(datagram ? WrapDatagram(stale_number, stale_frame) : stale_frame);
  }
  answers.push_back(out);
  if (hit(FaultKind::kDuplicateAnswer)) answers.push_back(out);
  return answers;
}

Packet CpmSimulator::LongAnswer(uint8_t destination, std::span<const uint8_t> data) const {
  const size_t count = std::min(data.size(), kOverlongLe - 3);
  const uint8_t le = static_cast<uint8_t>(count + 3);
  Packet frame{kSd2, le, le, kSd2, destination, config_.station, kAnswerFc};
  // Reserved first: one allocation, and GCC 12 sees no false -Warray-bounds in the insert.
  frame.reserve(frame.size() + count + 2);
  frame.insert(frame.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(count));
  frame.push_back(Sum(std::span<const uint8_t>(frame).subspan(4)));
  frame.push_back(kEd);
  return frame;
}

Packet CpmSimulator::ShortAnswer(uint8_t destination) const {
  const uint8_t fc = config_.status_fc;
  return {kSd1,
          destination,
          config_.station,
          fc,
          static_cast<uint8_t>(destination + config_.station + fc),
          kEd};
}

Packet CpmSimulator::Serve(const ParsedFrame& request, bool* answer) {
  *answer = true;
  switch (request.service) {
    case kFdlStatusService:
      if (config_.status_answer == FdlStatusAnswer::kAcknowledge) return {kSingleAck};
      return ShortAnswer(request.source);
    case kServiceIdent:
      return LongAnswer(request.source, ident_block_);
    case kServiceReadMemory: {
      if (request.data.size() != kMemoryReadRequestSize || request.data[0] == 0 ||
          request.data[0] > kDataAreaSize) {
        break;
      }
      const uint32_t address = (uint32_t{request.data[1]} << 24) |
                               (uint32_t{request.data[2]} << 16) |
                               (uint32_t{request.data[3]} << 8) | uint32_t{request.data[4]};
      return LongAnswer(request.source, ReadMemory(address, request.data[0]));
    }
    case kServiceControlWord:
      if (request.data.size() != kControlWordSize) break;
      control_words_.push_back(static_cast<uint16_t>((request.data[0] << 8) | request.data[1]));
      return {kSingleAck};
    case kServiceTunnel: {
      std::vector<uint8_t> reply;
      if (request.data.size() >= 2 && request.data[0] == kModuleMessageStart) {
        const uint8_t slot = request.data[1] & kMaxSlot;
        const auto it = handlers_.find(slot);
        // An address byte with the wrong parity bit reaches no module.
        if (it == handlers_.end() || request.data[1] != SlotAddressByte(slot)) {
          if (config_.empty_slot == EmptySlotAnswer::kSilent) break;
        } else {
          reply = it->second->HandleMessage(request.data, clock_.TickCount());
        }
      }
      if (reply.size() > kDataAreaSize) reply.resize(kDataAreaSize);
      return LongAnswer(request.source, reply);
    }
    default:
      break;
  }
  *answer = false;
  return {};
}

}  // namespace zentor::sim
