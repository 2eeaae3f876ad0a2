#pragma once

// The communication object and the protocol layers stacked on it:
// TSynPlcCom (links, frames, one exchange) <- TSynOrvexL1 (identification,
// memory, blocks, tunnel exchange) <- TSynOrvexL2 (control word) <- TSynOrvexL3.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plccom/datagram_socket.h"
#include "plccom/frame.h"
#include "plccom/plccom_env.h"

namespace zentor {

inline constexpr uint16_t kDefaultEthPort = 61682;
inline constexpr uint8_t kOwnAddrEth = 0x7D;
inline constexpr uint8_t kOwnAddrUsb = 0x7C;
inline constexpr uint8_t kOwnAddrSerial = 0x7E;

class TSynPlcCom {
 public:
  explicit TSynPlcCom(PlcComEnv env = DefaultPlcComEnv());
  ~TSynPlcCom();
  TSynPlcCom(const TSynPlcCom&) = delete;
  TSynPlcCom& operator=(const TSynPlcCom&) = delete;

  // Parses a link description ("E", "U" or a serial port), opens that link
  // and, for Ethernet, waits for the CPM to answer the FDL status request.
  // Returns 0 when open, else 1..7. An empty text counts as missing.
  uint8_t OpenCom(std::string_view link, std::string_view data, uint16_t port,
                  std::string_view station);
  void CloseCom();
  // One request/answer exchange with ReqData/ReqLen; on true AnsData/AnsLen
  // hold the answer, on false AnsLen is 0.
  bool Communic(uint8_t service);
  bool OpenLink();

  size_t BuildFrame(uint8_t service, uint8_t* frame) const;
  bool CheckAnswer(std::span<const uint8_t> answer);

  // Ethernet link.
  int SetEthParams(std::string_view local_text, std::string_view cpm_text);
  int GetLocalIp(char* out, size_t out_size);
  int OpenComEth();
  int CloseComEth();
  int SendMessEth(uint8_t service);
  int RecMessEth();
  int CommunicEth(uint8_t service, bool retry);

  char LinkKind = 'O';
  uint8_t OwnAddr = 0;
  uint8_t PlcAddr = 0;
  uint32_t RequestsSent = 0;
  uint32_t AnswersReceived = 0;
  uint32_t BytesSent = 0;
  uint32_t BytesReceived = 0;
  bool EvenParity = true;
  int PortNumber = 0;
  int BaudRate = 0;
  uint8_t ReqData[kDataAreaSize] = {};
  uint8_t AnsData[kDataAreaSize] = {};
  uint16_t ReqLen = 0;
  uint16_t AnsLen = 0;

  // Told after each exchange with ReqLen + AnsLen; nothing in the product sets it.
  std::function<void(uint32_t)> CycleNotify;

  const char* CpmAddressText() const { return cpm_text_; }
  const char* LocalAddressText() const { return local_text_; }
  uint16_t EthPort() const { return eth_port_; }
  uint16_t RequestNumber() const { return request_number_; }

 protected:
  PlcComEnv env_;

 private:
  static constexpr size_t kEthHeaderSize = 6;
  static constexpr size_t kEthTransmitSize = kEthHeaderSize + 262;
  static constexpr size_t kEthReceiveSize = 1417;

  char cpm_text_[128] = {};
  char local_text_[128] = {};
  uint16_t eth_port_ = kDefaultEthPort;
  std::unique_ptr<DatagramSocket> socket_;
  uint16_t request_number_ = 0;
  uint8_t eth_tx_[kEthTransmitSize] = {};
  uint8_t eth_rx_[kEthReceiveSize] = {};
};

class TSynOrvexL1 : public TSynPlcCom {
 public:
  explicit TSynOrvexL1(PlcComEnv env = DefaultPlcComEnv());

  // Reads the identification block and the four parameter blocks; 1 or 0.
  int ConnectPlc();
  int ReadIdent(uint8_t* destination);
  int ReadMemory(uint32_t address, uint8_t count, uint8_t* destination);
  int ReadConfigBlock(uint8_t* destination);
  int ReadSizeBlock(uint8_t* destination);
  int ReadAreaBlock(uint8_t* destination);
  int ReadSegmentBlock(uint8_t* destination);
  int SendControlWord(uint16_t word);
  // Sends data in pieces of at most 242 bytes and gathers every answer.
  int ExchangeMessage(uint8_t service, std::span<const uint8_t> data,
                      std::vector<uint8_t>& answer);
  char CpuType() const;
  static char CpuType(const uint8_t* ident_block);
  bool IsExtendedCpu() const;

  int32_t L1Error = 0;
  bool ConfigValid = false;
  // Further block members are declared by the implementation.
};

class TSynOrvexL2 : public TSynOrvexL1 {
 public:
  explicit TSynOrvexL2(PlcComEnv env = DefaultPlcComEnv());
  int SetControlWord(uint16_t word);
  int32_t L2Error = 0;
};

class TSynOrvexL3 : public TSynOrvexL2 {
 public:
  explicit TSynOrvexL3(PlcComEnv env = DefaultPlcComEnv());
  virtual ~TSynOrvexL3() = default;
  virtual void Cycle() {}
};

}  // namespace zentor
