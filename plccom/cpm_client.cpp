#include "plccom/cpm_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "base/byte_order.h"
#include "plccom/frame.h"

namespace zentor {
namespace {

constexpr uint32_t kIdentAttempts = 3;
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
// The shortest block: its length byte and the two bytes that make its CRC 0.
// An answer without data would otherwise pass (a CRC over no bytes is 0).
constexpr size_t kIdentMinLength = 3;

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

Status CpmClient::ConnectPlc() {
  const Status ident = ReadIdent(blocks_.ident);
  if (!ident.ok()) return ident;
  // All four blocks are read even when one fails.
  const Status reads[] = {ReadConfigBlock(blocks_.config), ReadSizeBlock(blocks_.size),
                          ReadAreaBlock(blocks_.area), ReadSegmentBlock(blocks_.segment)};
  for (const Status& status : reads) {
    if (!status.ok()) return status;
  }
  return kStatusOk;
}

Status CpmClient::ReadIdent(CpmIdentBlock& destination) {
  Answer answer;
  Status status{StatusKind::kNotOpen, 0};
  for (uint32_t attempt = 0; attempt < kIdentAttempts; ++attempt) {
    link_->SetRound(attempt, kIdentAttempts);
    status = link_->Exchange(kServiceIdent, {}, answer);
    if (status.ok()) break;
    // A pause after every failed attempt, also after the last.
    clock_.Sleep(kIdentRetryPauseMs);
  }
  link_->SetRound(0, 1);
  if (!status.ok()) return status;

  std::array<uint8_t, CpmIdentBlock::kWireSize> work;
  std::memcpy(work.data(), answer.data.data(), work.size());
  const size_t length = work[kIdentLengthOffset];
  // The block must lie inside its 68 bytes and inside the answer received,
  // and be long enough to carry its own CRC.
  if (length < kIdentMinLength || length > CpmIdentBlock::kWireSize || length > answer.length) {
    return {StatusKind::kBadAnswer, 0};
  }
  if (Crc16(work.data(), length) != 0) return {StatusKind::kBadAnswer, 0};

  // Only fields that lie wholly inside the block's length are taken.
  const auto inside = [length](size_t offset, size_t width) { return offset + width <= length; };
  if (inside(kIdentLengthOffset, 1)) destination.length = work[kIdentLengthOffset];
  if (inside(kIdentReserved1Offset, destination.reserved1.size())) {
    std::memcpy(destination.reserved1.data(), &work[kIdentReserved1Offset],
                destination.reserved1.size());
  }
  const char cpu_type = static_cast<char>(work[kIdentCpuTypeOffset]);
  if (inside(kIdentCpuTypeOffset, 1)) destination.cpu_type = cpu_type;
  if (inside(kIdentReserved2Offset, destination.reserved2.size())) {
    std::memcpy(destination.reserved2.data(), &work[kIdentReserved2Offset],
                destination.reserved2.size());
  }
  for (size_t k = 0; k < CpmIdentBlock::kDirectoryEntries; ++k) {
    const size_t offset = kIdentDirectoryOffset + kEntryStride * k;
    if (inside(offset, kEntryStride)) destination.directory[k] = BeEntry(&work[offset]);
  }
  if (inside(kIdentExtraOffset, kEntryStride)) {
    destination.extra =
        KeepsExtraEntry(cpu_type) ? BeEntry(&work[kIdentExtraOffset]) : CpmIdentBlock::Entry{};
  }
  if (inside(kIdentCrcOffset, 2)) destination.crc = GetBe16(&work[kIdentCrcOffset]);
  return kStatusOk;
}

Status CpmClient::ReadMemory(uint32_t address, uint8_t count, uint8_t* destination) {
  if (count == 0) return {StatusKind::kInvalidRequest, 0};
  std::array<uint8_t, kMemoryRequestSize> request;
  request[0] = count;
  PutBe32(&request[1], address);
  Answer answer;
  const Status status = link_->Exchange(kServiceReadMemory, request, answer);
  if (!status.ok()) return status;
  const size_t copied = std::min<size_t>(answer.length, count);
  std::memcpy(destination, answer.data.data(), copied);
  // A shorter answer leaves no stale bytes behind in the destination.
  std::memset(destination + copied, 0, count - copied);
  return kStatusOk;
}

// Reads the parameter block that directory entry `entry` of the
// identification block points at, as many bytes as the block holds.
Status CpmClient::ReadDirectoryBlock(size_t entry, std::span<uint8_t> block) {
  return ReadMemory(blocks_.ident.directory[entry].address, static_cast<uint8_t>(block.size()),
                    block.data());
}

Status CpmClient::ReadConfigBlock(CpmConfigBlock& destination) {
  std::array<uint8_t, CpmConfigBlock::kWireSize> block;
  const Status status = ReadDirectoryBlock(kConfigDirectoryEntry, block);
  if (!status.ok()) return status;
  block[kConfigMaskedOffset] = static_cast<uint8_t>(block[kConfigMaskedOffset] &
                                                    static_cast<uint8_t>(~kConfigMaskedTopBits));
  const uint16_t crc = Crc16(block.data(), block.size());
  const uint16_t length = GetBe16(block.data());
  if (length == CpmConfigBlock::kWireSize && crc == 0) {
    blocks_.config_valid = true;
    destination.length = length;
    for (size_t i = 0; i < CpmConfigBlock::kValueCount; ++i) {
      destination.values[i] = GetBe16(&block[2 + 2 * i]);
    }
    destination.crc = {block[kConfigCrcOffset], block[kConfigCrcOffset + 1]};
  } else {
    // A block that fails its check is stored as zeros; it is no failure.
    blocks_.config_valid = false;
    destination = CpmConfigBlock{};
  }
  return kStatusOk;
}

Status CpmClient::ReadSizeBlock(CpmSizeBlock& destination) {
  std::array<uint8_t, CpmSizeBlock::kWireSize> block;
  const Status status = ReadDirectoryBlock(kSizeDirectoryEntry, block);
  if (!status.ok()) return status;
  CpmSizeBlock record;
  record.field1 = GetBe32(&block[0]);
  for (size_t i = 0; i < CpmSizeBlock::kScaledSizes; ++i) {
    record.kib_sizes[i] = GetBe16(&block[4 + 2 * i]);
  }
  record.field13 = GetBe32(&block[26]);
  record.field14 = GetBe16(&block[30]);
  record.field15 = GetBe32(&block[32]);
  record.field16 = GetBe16(&block[36]);
  record.field17 = GetBe32(&block[38]);
  record.field18 = GetBe32(&block[42]);
  record.field19 = GetBe32(&block[46]);
  record.field20 = GetBe16(&block[50]);
  record.field21 = GetBe32(&block[52]);
  record.field22 = GetBe16(&block[56]);
  const char cpu_type = CpuType();
  if (IsExtendedCpu() && cpu_type != 'C' && cpu_type != 'G') {
    for (uint32_t& size : record.kib_sizes) size <<= kKiBShift;
    record.field14 <<= kKiBShift;
    record.field16 <<= kKiBShift;
  }
  destination = record;
  return kStatusOk;
}

Status CpmClient::ReadAreaBlock(CpmAreaBlock& destination) {
  std::array<uint8_t, CpmAreaBlock::kWireSize> block;
  const Status status = ReadDirectoryBlock(kAreaDirectoryEntry, block);
  if (!status.ok()) return status;
  destination.header = GetBe16(&block[0]);
  for (size_t i = 0; i < CpmAreaBlock::kEntryCount; ++i) {
    destination.entries[i] = BeEntry(&block[2 + kEntryStride * i]);
  }
  return kStatusOk;
}

Status CpmClient::ReadSegmentBlock(CpmSegmentBlock& destination) {
  std::array<uint8_t, CpmSegmentBlock::kWireSize> block;
  const Status status = ReadDirectoryBlock(kSegmentDirectoryEntry, block);
  if (!status.ok()) return status;
  for (size_t i = 0; i < CpmSegmentBlock::kEntryCount; ++i) {
    destination.entries[i] = BeEntry(&block[kEntryStride * i]);
  }
  return kStatusOk;
}

Status CpmClient::SendControlWord(uint16_t word) {
  std::array<uint8_t, kControlWordSize> request;
  PutBe16(request.data(), word);
  Answer answer;
  return link_->Exchange(kServiceControlWord, request, answer);
}

Status CpmClient::ExchangeMessage(uint8_t service, std::span<const uint8_t> data,
                                  std::vector<uint8_t>& answer) {
  answer.clear();
  std::vector<uint8_t> gathered;
  Answer piece_answer;
  size_t offset = 0;
  do {
    const size_t piece = std::min(data.size() - offset, kMessagePieceSize);
    const Status status = link_->Exchange(service, data.subspan(offset, piece), piece_answer);
    if (!status.ok()) return status;
    offset += piece;
    const std::span<const uint8_t> bytes = piece_answer.bytes();
    gathered.insert(gathered.end(), bytes.begin(), bytes.end());
  } while (offset < data.size());
  answer = std::move(gathered);
  return kStatusOk;
}

}  // namespace zentor
