#include "plccom/frame.h"

namespace zentor {
namespace {

constexpr uint8_t kSd1 = 0x10;
constexpr uint8_t kSd2 = 0x68;
constexpr uint8_t kSingleAck = 0xE5;
constexpr uint8_t kEndDelimiter = 0x16;
constexpr uint8_t kFcSendRequestData = 0x6C;
constexpr uint8_t kFcSendDataAck = 0x63;
constexpr uint8_t kFcBroadcast = 0x64;
constexpr uint8_t kFcFdlStatus = 0x69;
constexpr uint8_t kAnswerFcOk = 0x00;
constexpr uint8_t kAnswerFcLowPriority = 0x08;
constexpr size_t kShortFrameSize = 6;
constexpr size_t kLongFrameOverhead = 10;  // SD2 LE LEr SD2 DA SA FC service ... FCS ED
constexpr size_t kLongHeaderSize = 4;      // SD2 LE LEr SD2
constexpr uint8_t kLongAnswerMinLe = 3;    // DA SA FC
constexpr uint16_t kCrcPolynomial = 0x0049;
constexpr uint32_t kEthernetMinimumFrame = 60;
constexpr uint32_t kEthIpUdpHeaders = 42;  // 14 Ethernet + 20 IPv4 + 8 UDP
constexpr uint32_t kPayloadFillsMinimum = 18;

constexpr uint8_t kLongSendRequestServices[] = {0x01, 0x02, 0x04, 0x06, 0x07, 0x0A, 0x0B,
                                                0x0D, 0x23, 0x30, 0x82, 0x84, 0x85, 0x87};
constexpr uint8_t kLongAcknowledgedServices[] = {0x03, 0x05, 0x08, 0x09, 0x0C, 0x10, 0x11, 0x22};

bool Contains(std::span<const uint8_t> table, uint8_t value) {
  for (uint8_t entry : table) {
    if (entry == value) return true;
  }
  return false;
}

bool AnswerFcAccepted(uint8_t fc) { return fc == kAnswerFcOk || fc == kAnswerFcLowPriority; }

}  // namespace

uint16_t Crc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(bytes[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      if ((crc & 0x8000u) != 0) {
        crc = static_cast<uint16_t>((crc << 1) ^ kCrcPolynomial);
      } else {
        crc = static_cast<uint16_t>(crc << 1);
      }
    }
  }
  return crc;
}

uint8_t ServiceFrameControl(uint8_t service, uint8_t plc_addr) {
  if (service == kServiceFdlStatus) return kFcFdlStatus;
  uint8_t fc = 0;
  if (Contains(kLongSendRequestServices, service)) {
    fc = kFcSendRequestData;
  } else if (Contains(kLongAcknowledgedServices, service)) {
    fc = kFcSendDataAck;
  } else {
    return 0;
  }
  return plc_addr == kBroadcastAddr ? kFcBroadcast : fc;
}

size_t BuildFrame(uint8_t service, uint8_t own_addr, uint8_t plc_addr, uint16_t req_len,
                  uint8_t* frame) {
  const uint8_t fc = ServiceFrameControl(service, plc_addr);
  if (fc == 0) return 0;
  if (service == kServiceFdlStatus) {
    frame[0] = kSd1;
    frame[1] = plc_addr;
    frame[2] = own_addr;
    frame[3] = fc;
    frame[4] = static_cast<uint8_t>(plc_addr + own_addr + fc);
    frame[5] = kEndDelimiter;
    return kShortFrameSize;
  }
  if (req_len > kDataAreaSize) return 0;
  const uint8_t le = static_cast<uint8_t>(req_len + 4);
  frame[0] = kSd2;
  frame[1] = le;
  frame[2] = le;
  frame[3] = kSd2;
  frame[4] = plc_addr;
  frame[5] = own_addr;
  frame[6] = fc;
  frame[7] = service;
  uint8_t fcs = 0;
  for (size_t i = 4; i < 8u + req_len; ++i) fcs = static_cast<uint8_t>(fcs + frame[i]);
  frame[8 + req_len] = fcs;
  frame[9 + req_len] = kEndDelimiter;
  return req_len + kLongFrameOverhead;
}

bool CheckAnswer(std::span<const uint8_t> answer, uint8_t own_addr, uint8_t plc_addr,
                 uint16_t* ans_len) {
  if (answer.empty()) return false;
  if (answer[0] == kSingleAck) {
    *ans_len = 0;
    return true;
  }
  if (answer[0] == kSd1) {
    if (answer.size() < kShortFrameSize) return false;
    const uint8_t da = answer[1];
    const uint8_t sa = answer[2];
    const uint8_t fc = answer[3];
    if (da != own_addr || sa != plc_addr || !AnswerFcAccepted(fc)) return false;
    if (answer[4] != static_cast<uint8_t>(fc + da + sa) || answer[5] != kEndDelimiter) return false;
    *ans_len = 0;
    return true;
  }
  if (answer[0] == kSd2) {
    if (answer.size() < kLongHeaderSize) return false;
    const uint8_t le = answer[1];
    if (answer[3] != kSd2 || answer[2] != le) return false;
    // The data must fit the answer area; a length below DA SA FC is no frame.
    if (le < kLongAnswerMinLe || size_t{le} - kLongAnswerMinLe > kDataAreaSize) return false;
    const size_t fcs_at = kLongHeaderSize + le;
    if (answer.size() < fcs_at + 2) return false;
    const uint8_t da = answer[4];
    const uint8_t sa = answer[5];
    const uint8_t fc = answer[6];
    if (da != own_addr || sa != plc_addr || !AnswerFcAccepted(fc)) return false;
    uint8_t fcs = 0;
    for (size_t i = kLongHeaderSize; i < fcs_at; ++i) fcs = static_cast<uint8_t>(fcs + answer[i]);
    if (answer[fcs_at] != fcs || answer[fcs_at + 1] != kEndDelimiter) return false;
    *ans_len = static_cast<uint16_t>(le - kLongAnswerMinLe);
    return true;
  }
  return false;
}

uint32_t WireLength(uint32_t n) {
  if (n > kPayloadFillsMinimum) return n + (n & 1u) + kEthIpUdpHeaders;
  return kEthernetMinimumFrame;
}

}  // namespace zentor
