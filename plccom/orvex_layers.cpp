// The protocol layers over the communication object: identification, memory
// and parameter blocks, the control word and the tunnel exchange.

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_order.h"
#include "plccom/synplccom.h"

namespace zentor {
namespace {

constexpr int32_t kErrIdent = 3101;
constexpr int32_t kErrZeroCount = 3102;
constexpr int32_t kErrReadMemory = 3103;
constexpr int32_t kErrControlWord = 3111;
constexpr int32_t kErrSetControlWord = 3217;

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

TIdentBlock::Entry BeEntry(const uint8_t* bytes) {
  return TIdentBlock::Entry{GetBe32(bytes), GetBe16(bytes + 4)};
}

// Reads the parameter block that directory entry `entry` of the
// identification block points at, as many bytes as the block holds.
template <size_t N>
bool ReadDirectoryBlock(TSynOrvexL1& layer, size_t entry, std::array<uint8_t, N>& block) {
  static_assert(N <= UINT8_MAX, "one memory read carries at most 255 bytes");
  return layer.ReadMemory(layer.IdentBlock.Directory[entry].Address, static_cast<uint8_t>(N),
                          block.data()) != 0;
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

}  // namespace

TSynOrvexL1::TSynOrvexL1(PlcComEnv env) : TSynPlcCom(std::move(env)) {}
TSynOrvexL2::TSynOrvexL2(PlcComEnv env) : TSynOrvexL1(std::move(env)) {}
TSynOrvexL3::TSynOrvexL3(PlcComEnv env) : TSynOrvexL2(std::move(env)) {}

int TSynOrvexL1::ConnectPlc() {
  if (ReadIdent(IdentBlock) == 0) {
    L1Error = kErrIdent;
    return 0;
  }
  // All four blocks are read even when one fails.
  const int config = ReadConfigBlock(ConfigBlock);
  const int size = ReadSizeBlock(SizeBlock);
  const int area = ReadAreaBlock(AreaBlock);
  const int segment = ReadSegmentBlock(SegmentBlock);
  return (config == 1 && size == 1 && area == 1 && segment == 1) ? 1 : 0;
}

int TSynOrvexL1::ReadIdent(TIdentBlock& destination) {
  ReqLen = 0;
  bool answered = false;
  for (int attempt = 0; attempt < kIdentAttempts && !answered; ++attempt) {
    answered = Communic(kServiceIdent);
    if (!answered) env_.clock->Sleep(kIdentRetryPauseMs);
  }
  if (!answered) return 0;

  std::array<uint8_t, TIdentBlock::kWireSize> work;
  std::memcpy(work.data(), AnsData, work.size());
  const size_t length = work[kIdentLengthOffset];
  // The block must lie inside its 68 bytes and inside the answer received.
  if (length > TIdentBlock::kWireSize || length > AnsLen) return 0;
  if (Crc16(work.data(), length) != 0) return 0;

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
  for (size_t k = 0; k < TIdentBlock::kDirectoryEntries; ++k) {
    const size_t offset = kIdentDirectoryOffset + kEntryStride * k;
    if (inside(offset, kEntryStride)) destination.Directory[k] = BeEntry(&work[offset]);
  }
  if (inside(kIdentExtraOffset, kEntryStride)) {
    destination.Extra =
        KeepsExtraEntry(cpu_type) ? BeEntry(&work[kIdentExtraOffset]) : TIdentBlock::Entry{};
  }
  if (inside(kIdentCrcOffset, 2)) destination.Crc = GetBe16(&work[kIdentCrcOffset]);
  return 1;
}

int TSynOrvexL1::ReadMemory(uint32_t address, uint8_t count, uint8_t* destination) {
  if (count == 0) {
    L1Error = kErrZeroCount;
    return 0;
  }
  ReqData[0] = count;
  ReqData[1] = static_cast<uint8_t>(address >> 24);
  ReqData[2] = static_cast<uint8_t>(address >> 16);
  ReqData[3] = static_cast<uint8_t>(address >> 8);
  ReqData[4] = static_cast<uint8_t>(address);
  ReqLen = 5;
  if (!Communic(kServiceReadMemory)) {
    L1Error = kErrReadMemory;
    return 0;
  }
  const size_t copied = std::min<size_t>(AnsLen, count);
  std::memcpy(destination, AnsData, copied);
  // A shorter answer leaves no stale bytes behind in the destination.
  std::memset(destination + copied, 0, count - copied);
  return 1;
}

int TSynOrvexL1::ReadConfigBlock(TConfigBlock& destination) {
  std::array<uint8_t, TConfigBlock::kWireSize> block;
  if (!ReadDirectoryBlock(*this, kConfigDirectoryEntry, block)) return 0;
  block[kConfigMaskedOffset] = static_cast<uint8_t>(block[kConfigMaskedOffset] &
                                                    static_cast<uint8_t>(~kConfigMaskedTopBits));
  const uint16_t crc = Crc16(block.data(), block.size());
  const uint16_t length = GetBe16(block.data());
  if (length == TConfigBlock::kWireSize && crc == 0) {
    ConfigValid = true;
    destination.Length = length;
    for (size_t i = 0; i < TConfigBlock::kValueCount; ++i) {
      destination.Values[i] = GetBe16(&block[2 + 2 * i]);
    }
    destination.Crc = {block[kConfigCrcOffset], block[kConfigCrcOffset + 1]};
  } else {
    ConfigValid = false;
    destination = TConfigBlock{};
  }
  return 1;
}

int TSynOrvexL1::ReadSizeBlock(TSizeBlock& destination) {
  std::array<uint8_t, TSizeBlock::kWireSize> block;
  if (!ReadDirectoryBlock(*this, kSizeDirectoryEntry, block)) return 0;
  TSizeBlock record;
  record.Field1 = GetBe32(&block[0]);
  for (size_t i = 0; i < TSizeBlock::kScaledSizes; ++i)
    record.KiBSizes[i] = GetBe16(&block[4 + 2 * i]);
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
  return 1;
}

int TSynOrvexL1::ReadAreaBlock(TAreaBlock& destination) {
  std::array<uint8_t, TAreaBlock::kWireSize> block;
  if (!ReadDirectoryBlock(*this, kAreaDirectoryEntry, block)) return 0;
  destination.Header = GetBe16(&block[0]);
  for (size_t i = 0; i < TAreaBlock::kEntryCount; ++i) {
    destination.Entries[i] = BeEntry(&block[2 + kEntryStride * i]);
  }
  return 1;
}

int TSynOrvexL1::ReadSegmentBlock(TSegmentBlock& destination) {
  std::array<uint8_t, TSegmentBlock::kWireSize> block;
  if (!ReadDirectoryBlock(*this, kSegmentDirectoryEntry, block)) return 0;
  for (size_t i = 0; i < TSegmentBlock::kEntryCount; ++i) {
    destination.Entries[i] = BeEntry(&block[kEntryStride * i]);
  }
  return 1;
}

int TSynOrvexL1::SendControlWord(uint16_t word) {
  ReqData[0] = static_cast<uint8_t>(word >> 8);
  ReqData[1] = static_cast<uint8_t>(word & 0xFFu);
  ReqLen = 2;
  if (!Communic(kServiceControlWord)) {
    L1Error = kErrControlWord;
    return 0;
  }
  return 1;
}

int TSynOrvexL1::ExchangeMessage(uint8_t service, std::span<const uint8_t> data,
                                 std::vector<uint8_t>& answer) {
  answer.clear();
  std::vector<uint8_t> gathered;
  size_t offset = 0;
  do {
    const size_t piece = std::min(data.size() - offset, kMessagePieceSize);
    ReqLen = static_cast<uint16_t>(piece);
    if (piece > 0) std::memcpy(ReqData, data.data() + offset, piece);
    offset += piece;
    if (!Communic(service)) return 0;
    gathered.insert(gathered.end(), AnsData, AnsData + std::min<size_t>(AnsLen, kDataAreaSize));
  } while (offset < data.size());
  answer = std::move(gathered);
  return 1;
}

char TSynOrvexL1::CpuType() const { return IdentBlock.CpuType; }

char TSynOrvexL1::CpuType(const uint8_t* ident_block) {
  return static_cast<char>(ident_block[kIdentCpuTypeOffset]);
}

char TSynOrvexL1::CpuType(const TIdentBlock& ident_block) { return ident_block.CpuType; }

bool TSynOrvexL1::IsExtendedCpu() const { return IsExtendedCpu(CpuType()); }

bool TSynOrvexL1::IsExtendedCpu(char cpu_type) {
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

int TSynOrvexL2::SetControlWord(uint16_t word) {
  if (SendControlWord(word) == 0) {
    L2Error = kErrSetControlWord;
    return 0;
  }
  return 1;
}

}  // namespace zentor
