#include "plccom/synplccom.h"

#include "base/number_text.h"
#include "platform/system_clock.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace zentor {
namespace {

constexpr uint8_t kOpenOk = 0;
constexpr uint8_t kOpenLinkFailed = 1;
constexpr uint8_t kOpenNoLinkOrBadPort = 2;
constexpr uint8_t kOpenBadRate = 3;
constexpr uint8_t kOpenNoAddress = 4;
constexpr uint8_t kOpenBadStation = 5;
constexpr uint8_t kOpenNoLocalIp = 6;
constexpr uint8_t kOpenEthParamsRefused = 7;

constexpr int kFirstSerialPort = 1;
constexpr int kLastSerialPort = 6;
constexpr size_t kPortNumberTextOffset = 3;  // "COM3" -> "3"
constexpr int kRateTextDivisor = 100;
constexpr size_t kLocalIpTextSize = 16;
constexpr int kStatusRequestAttempts = 3;

struct RateEntry {
  int hundreds;
  int baud;
};
constexpr RateEntry kRates[] = {{12, 1200},   {24, 2400},   {48, 4800},   {96, 9600},
                                {192, 19200}, {384, 38400}, {576, 57600}, {1152, 115200}};

uint8_t LowByte(int value) { return static_cast<uint8_t>(static_cast<unsigned>(value) & 0xFFu); }

bool SerialStationRefused(uint8_t station) {
  return (station >= 121 && station <= 127) || station > 250;
}

}  // namespace

TSynPlcCom::TSynPlcCom(PlcComEnv env) : env_(std::move(env)) {
  if (env_.clock == nullptr) env_.clock = &SystemClock();
}

TSynPlcCom::~TSynPlcCom() { CloseCom(); }

uint8_t TSynPlcCom::OpenCom(std::string_view link, std::string_view data, uint16_t port,
                            std::string_view station) {
  if (link.empty()) return kOpenNoLinkOrBadPort;
  if (station.empty()) return kOpenBadStation;

  const char kind = link.front();
  if (kind == 'E' || kind == 'e') {
    if (data.empty()) return kOpenNoAddress;
    char local_ip[kLocalIpTextSize] = {};
    if (GetLocalIp(local_ip, sizeof local_ip) == 0) return kOpenNoLocalIp;
    if (SetEthParams(local_ip, data) == 0) return kOpenEthParamsRefused;
    if (port > 0) eth_port_ = port;
  } else if (kind == 'U' || kind == 'u') {
    LinkKind = 'U';
    OwnAddr = kOwnAddrUsb;
    PlcAddr = LowByte(CIntValue(station));
  } else {
    if (data.empty()) return kOpenBadRate;
    int port_number = CIntValue(link);
    if (port_number == 0) {
      port_number =
          link.size() > kPortNumberTextOffset ? CIntValue(link.substr(kPortNumberTextOffset)) : 0;
    }
    if (port_number < kFirstSerialPort || port_number > kLastSerialPort) {
      return kOpenNoLinkOrBadPort;
    }
    const int hundreds = CIntValue(data) / kRateTextDivisor;
    int baud = 0;
    for (const RateEntry& rate : kRates) {
      if (rate.hundreds == hundreds) baud = rate.baud;
    }
    if (baud == 0) return kOpenBadRate;
    const uint8_t station_addr = LowByte(CIntValue(station));
    if (SerialStationRefused(station_addr)) return kOpenBadStation;
    PortNumber = port_number;
    BaudRate = baud;
    OwnAddr = kOwnAddrSerial;
    PlcAddr = station_addr;
    LinkKind = 'C';
  }

  if (!OpenLink()) {
    CloseCom();
    return kOpenLinkFailed;
  }
  return kOpenOk;
}

bool TSynPlcCom::OpenLink() {
  // The "PlcComCycle" notification is the CycleNotify callback; nothing to register.
  switch (LinkKind) {
    case 'E':
      return OpenLinkEth();
    case 'U':
      return OpenComUsb(PlcAddr) == kFtOk;
    case 'C':
      return OpenComSerial() == 1;
    default:
      return false;
  }
}

bool TSynPlcCom::OpenLinkEth() {
  if (OpenComEth() != 1) return false;
  for (int attempt = 0; attempt < kStatusRequestAttempts; ++attempt) {
    if (CommunicEth(kServiceFdlStatus, true) == 0) return true;
  }
  return false;
}

void TSynPlcCom::CloseCom() {
  CycleNotify = nullptr;
  // An Ethernet socket is released even if another description replaced the kind.
  if (LinkKind == 'E' || socket_ != nullptr) CloseComEth();
  if (LinkKind == 'C' || serial_port_ != nullptr) CloseComSerial();
  // Likewise a kept USB adapter; a 'U' link also unloads the driver library.
  if (LinkKind == 'U' || usb_handle_valid_) CloseComUsb();
  LinkKind = 'O';
}

bool TSynPlcCom::Communic(uint8_t service) {
  AnsLen = static_cast<uint16_t>(kDataAreaSize);
  bool ok = false;
  switch (LinkKind) {
    case 'E':
      ok = CommunicEth(service, true) == 0;
      break;
    case 'C':
      ok = CommunicSerial(service) == 0;
      break;
    case 'U':
      ok = CommunicUsb(service) == 0;
      break;
    default:
      ok = false;
      break;
  }
  // A failed exchange reports no answer bytes, also to the notification.
  if (!ok) AnsLen = 0;
  if (CycleNotify) CycleNotify(static_cast<uint32_t>(ReqLen) + AnsLen);
  return ok;
}

size_t TSynPlcCom::BuildFrame(uint8_t service, uint8_t* frame) const {
  return zentor::BuildFrame(service, OwnAddr, PlcAddr, ReqLen, frame);
}

bool TSynPlcCom::CheckAnswer(std::span<const uint8_t> answer) {
  return zentor::CheckAnswer(answer, OwnAddr, PlcAddr, &AnsLen);
}

}  // namespace zentor
