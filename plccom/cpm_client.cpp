#include "plccom/cpm_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "base/byte_order.h"
#include "plccom/frame.h"

namespace zentor {
namespace {

constexpr int kIdentAttempts = 3;
constexpr std::chrono::milliseconds kIdentRetryPauseMs{500};
constexpr size_t kMessagePieceSize = 242;
constexpr uint32_t kKiBShift = 10;

constexpr size_t kIdentLengthOffset = 0;
constexpr size_t kIdentReserved1Offset = 1;
constexpr size_t kIdentCpuTypeOffset = 11;
constexpr size_t kIdentReserved2Offset = 12;
constexpr size_t kIdentDirectoryOffset = 18;
constexpr size_t kEntryStride = 6;
constexpr size_t kIdentExtraOffset = 60;
constexpr size_t kIdentCrcOffset = 66;

constexpr size_t kConfigDirectoryEntry = 0;
constexpr size_t kSizeDirectoryEntry = 1;
constexpr size_t kAreaDirectoryEntry = 2;
constexpr size_t kSegmentDirectoryEntry = 3;
constexpr size_t kConfigMaskedOffset = 12;
constexpr uint8_t kConfigMaskedTopBits = 0xF0;
constexpr size_t kConfigCrcOffset = 40;

constexpr size_t kMemoryRequestSize = 5;  // count, address big-endian
constexpr size_t kControlWordSize = 2;

CpmIdentBlock::Entry BeEntry(const uint8_t* bytes) {
  return CpmIdentBlock::Entry{GetBe32(bytes), GetBe16(bytes + 4)};
}

bool KeepsExtraEntry(char cpu_type) {
  switch (cpu_type) {
    case 'A':
    case 'D':
    case 'E':
    case 'M':
    case 'S':
      return false;
    default:
      return true;
  }
}

bool ExtendedCpu(char cpu_type) {
  switch (cpu_type) {
    case 'A':
    case 'B':
    case 'D':
    case 'E':
    case 'M':
    case 'S':
      return false;
    default:
      return true;
  }
}

}  // namespace

CpmClient::CpmClient(std::unique_ptr<Link> link, Clock& clock)
    : link_(std::move(link)), clock_(clock) {}

CpmClient::~CpmClient() { link_->Close(); }

bool CpmClient::IsExtendedCpu() const { return ExtendedCpu(CpuType()); }

bool CpmClient::ConnectPlc() {
  if (!ReadIdent(blocks_.Ident)) {
    error_ = CpmError::kIdentNotRead;
    return false;
  }
  // All four blocks are read even when one fails.
  const bool config = ReadConfigBlock(blocks_.Config);
  const bool size = ReadSizeBlock(blocks_.Size);
  const bool area = ReadAreaBlock(blocks_.Area);
  const bool segment = ReadSegmentBlock(blocks_.Segment);
  return config && size && area && segment;
}

bool CpmClient::ReadIdent(CpmIdentBlock& destination) {
  Answer answer;
  bool answered = false;
  for (int attempt = 0; attempt < kIdentAttempts && !answered; ++attempt) {
    answered = link_->Exchange(kServiceIdent, {}, answer).ok();
    // A pause after every failed attempt, also after the last.
    if (!answered) clock_.Sleep(kIdentRetryPauseMs);
  }
  if (!answered) return false;

  std::array<uint8_t, CpmIdentBlock::kWireSize> work;
  std::memcpy(work.data(), answer.data.data(), work.size());
  const size_t length = work[kIdentLengthOffset];
  // The block must lie inside its 68 bytes and inside the answer received.
  if (length > CpmIdentBlock::kWireSize || length > answer.length) return false;
  if (Crc16(work.data(), length) != 0) return false;

  // Only fields that lie wholly inside the block's length are taken.
  const auto inside = [length](size_t offset, size_t width) { return offset + width <= length; };
  if (inside(kIdentLengthOffset, 1)) destination.Length = work[kIdentLengthOffset];
  if (inside(kIdentReserved1Offset, destination.Reserved1.size())) {
    std::memcpy(destination.Reserved1.data(), &work[kIdentReserved1Offset],
                destination.Reserved1.size());
  }
  const char cpu_type = static_cast<char>(work[kIdentCpuTypeOffset]);
  if (inside(kIdentCpuTypeOffset, 1)) destination.CpuType = cpu_type;
  if (inside(kIdentReserved2Offset, destination.Reserved2.size())) {
    std::memcpy(destination.Reserved2.data(), &work[kIdentReserved2Offset],
                destination.Reserved2.size());
  }
  for (size_t k = 0; k < CpmIdentBlock::kDirectoryEntries; ++k) {
    const size_t offset = kIdentDirectoryOffset + kEntryStride * k;
    if (inside(offset, kEntryStride)) destination.Directory[k] = BeEntry(&work[offset]);
  }
  if (inside(kIdentExtraOffset, kEntryStride)) {
    destination.Extra =
        KeepsExtraEntry(cpu_type) ? BeEntry(&work[kIdentExtraOffset]) : CpmIdentBlock::Entry{};
  }
  if (inside(kIdentCrcOffset, 2)) destination.Crc = GetBe16(&work[kIdentCrcOffset]);
  return true;
}

bool CpmClient::ReadMemory(uint32_t address, uint8_t count, uint8_t* destination) {
  if (count == 0) {
    error_ = CpmError::kZeroCount;
    return false;
  }
  std::array<uint8_t, kMemoryRequestSize> request;
  request[0] = count;
  PutBe32(&request[1], address);
  Answer answer;
  if (!link_->Exchange(kServiceReadMemory, request, answer).ok()) {
    error_ = CpmError::kMemoryReadFailed;
    return false;
  }
  const size_t copied = std::min<size_t>(answer.length, count);
  std::memcpy(destination, answer.data.data(), copied);
  // A shorter answer leaves no stale bytes behind in the destination.
  std::memset(destination + copied, 0, count - copied);
  return true;
}

// Reads the parameter block that directory entry `entry` of the
// identification block points at, as many bytes as the block holds.
bool CpmClient::ReadDirectoryBlock(size_t entry, std::span<uint8_t> block) {
  return ReadMemory(blocks_.Ident.Directory[entry].Address, static_cast<uint8_t>(block.size()),
                    block.data());
}

bool CpmClient::ReadConfigBlock(CpmConfigBlock& destination) {
  std::array<uint8_t, CpmConfigBlock::kWireSize> block;
  if (!ReadDirectoryBlock(kConfigDirectoryEntry, block)) return false;
  block[kConfigMaskedOffset] = static_cast<uint8_t>(block[kConfigMaskedOffset] &
                                                    static_cast<uint8_t>(~kConfigMaskedTopBits));
  const uint16_t crc = Crc16(block.data(), block.size());
  const uint16_t length = GetBe16(block.data());
  if (length == CpmConfigBlock::kWireSize && crc == 0) {
    blocks_.ConfigValid = true;
    destination.Length = length;
    for (size_t i = 0; i < CpmConfigBlock::kValueCount; ++i) {
      destination.Values[i] = GetBe16(&block[2 + 2 * i]);
    }
    destination.Crc = {block[kConfigCrcOffset], block[kConfigCrcOffset + 1]};
  } else {
    // A block that fails its check is stored as zeros; it is no failure.
    blocks_.ConfigValid = false;
    destination = CpmConfigBlock{};
  }
  return true;
}

bool CpmClient::ReadSizeBlock(CpmSizeBlock& destination) {
  std::array<uint8_t, CpmSizeBlock::kWireSize> block;
  if (!ReadDirectoryBlock(kSizeDirectoryEntry, block)) return false;
  CpmSizeBlock record;
  record.Field1 = GetBe32(&block[0]);
  for (size_t i = 0; i < CpmSizeBlock::kScaledSizes; ++i) {
    record.KiBSizes[i] = GetBe16(&block[4 + 2 * i]);
  }
  record.Field13 = GetBe32(&block[26]);
  record.Field14 = GetBe16(&block[30]);
  record.Field15 = GetBe32(&block[32]);
  record.Field16 = GetBe16(&block[36]);
  record.Field17 = GetBe32(&block[38]);
  record.Field18 = GetBe32(&block[42]);
  record.Field19 = GetBe32(&block[46]);
  record.Field20 = GetBe16(&block[50]);
  record.Field21 = GetBe32(&block[52]);
  record.Field22 = GetBe16(&block[56]);
  const char cpu_type = CpuType();
  if (IsExtendedCpu() && cpu_type != 'C' && cpu_type != 'G') {
    for (uint32_t& size : record.KiBSizes) size <<= kKiBShift;
    record.Field14 <<= kKiBShift;
    record.Field16 <<= kKiBShift;
  }
  destination = record;
  return true;
}

bool CpmClient::ReadAreaBlock(CpmAreaBlock& destination) {
  std::array<uint8_t, CpmAreaBlock::kWireSize> block;
  if (!ReadDirectoryBlock(kAreaDirectoryEntry, block)) return false;
  destination.Header = GetBe16(&block[0]);
  for (size_t i = 0; i < CpmAreaBlock::kEntryCount; ++i) {
    destination.Entries[i] = BeEntry(&block[2 + kEntryStride * i]);
  }
  return true;
}

bool CpmClient::ReadSegmentBlock(CpmSegmentBlock& destination) {
  std::array<uint8_t, CpmSegmentBlock::kWireSize> block;
  if (!ReadDirectoryBlock(kSegmentDirectoryEntry, block)) return false;
  for (size_t i = 0; i < CpmSegmentBlock::kEntryCount; ++i) {
    destination.Entries[i] = BeEntry(&block[kEntryStride * i]);
  }
  return true;
}

bool CpmClient::SendControlWord(uint16_t word) {
  std::array<uint8_t, kControlWordSize> request;
  PutBe16(request.data(), word);
  Answer answer;
  if (!link_->Exchange(kServiceControlWord, request, answer).ok()) {
    error_ = CpmError::kControlWordFailed;
    return false;
  }
  return true;
}

bool CpmClient::SetControlWord(uint16_t word) {
  if (!SendControlWord(word)) {
    set_control_word_error_ = CpmError::kSetControlWordFailed;
    return false;
  }
  return true;
}

bool CpmClient::ExchangeMessage(uint8_t service, std::span<const uint8_t> data,
                                std::vector<uint8_t>& answer) {
  answer.clear();
  std::vector<uint8_t> gathered;
  Answer piece_answer;
  size_t offset = 0;
  do {
    const size_t piece = std::min(data.size() - offset, kMessagePieceSize);
    if (!link_->Exchange(service, data.subspan(offset, piece), piece_answer).ok()) return false;
    offset += piece;
    const std::span<const uint8_t> bytes = piece_answer.bytes();
    gathered.insert(gathered.end(), bytes.begin(), bytes.end());
  } while (offset < data.size());
  answer = std::move(gathered);
  return true;
}

}  // namespace zentor
