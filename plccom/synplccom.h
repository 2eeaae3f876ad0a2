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

#include "plccom/d2xx_api.h"
#include "plccom/datagram_socket.h"
#include "plccom/frame.h"
#include "plccom/plccom_env.h"
#include "plccom/serial_port.h"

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

  // --- USB link: an adapter through the D2XX driver library ---
  // Loads the library and keeps the first adapter that answers the FDL status
  // request; 0 or a D2XX status number (18 when the library is unusable).
  FtStatus OpenComUsb(uint8_t station);
  // Closes the adapter and unloads the library.
  void CloseComUsb();
  FtStatus ConfigUsb(FtHandle handle);
  FtStatus PurgeUsb(FtHandle handle);
  // Two FDL status requests from source address 0x7E; 0 when the second got
  // a six-byte answer.
  FtStatus ProbeUsb(FtHandle handle, uint8_t station);
  int SendMessUsb(uint8_t service);
  int RecMessUsb();
  int CommunicUsb(uint8_t service);
  bool UsbAdapterKept() const { return usb_handle_valid_; }
  // --- end of USB link ---

  // --- Serial link: bare frames over COM1..COM6 (serial_link.cpp) ---
  int OpenComSerial();
  int CloseComSerial();
  int SendMessSerial(uint8_t service);
  int RecMessSerial();
  int CommunicSerial(uint8_t service);
  // --- end of serial link ---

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

  // Link dispatch by LinkKind; each link adds its case here.
  bool OpenLinkEth();
  // One Ethernet exchange without repeats: send, wait, copy the answer.
  int ExchangeEthOnce(uint8_t service);
  // Receives and drops every datagram already waiting before a request.
  void DrainEth();

  char cpm_text_[128] = {};
  char local_text_[128] = {};
  uint16_t eth_port_ = kDefaultEthPort;
  std::unique_ptr<DatagramSocket> socket_;
  uint16_t request_number_ = 0;
  uint8_t eth_tx_[kEthTransmitSize] = {};
  uint8_t eth_rx_[kEthReceiveSize] = {};

  // --- USB link state ---
  static constexpr size_t kUsbTransmitSize = 262;
  static constexpr size_t kUsbReceiveSize = 270;
  D2xxLibrary& UsbLibrary() const;
  const D2xxApi* usb_api_ = nullptr;
  FtHandle usb_handle_ = nullptr;
  bool usb_handle_valid_ = false;
  uint8_t usb_tx_[kUsbTransmitSize] = {};
  uint8_t usb_rx_[kUsbReceiveSize] = {};
  // --- end of USB link state ---

  // --- Serial link state: the port (owned; none when closed), the transmit
  // frame (the longest frame is 260 bytes) and the receive area ---
  static constexpr size_t kSerialTransmitSize = 262;
  static constexpr size_t kSerialReceiveSize = 270;
  std::unique_ptr<SerialPort> serial_port_;
  uint8_t serial_tx_[kSerialTransmitSize] = {};
  uint8_t serial_rx_[kSerialReceiveSize] = {};
  // --- end of serial link state ---
};

// CPM identification block (service 0x01), fields in host order.
struct TIdentBlock {
  struct Entry {
    uint32_t Address = 0;
    uint16_t Size = 0;
  };
  static constexpr size_t kWireSize = 68;
  static constexpr size_t kDirectoryEntries = 7;

  uint8_t Length = 0;
  std::array<uint8_t, 10> Reserved1 = {};
  char CpuType = 0;
  std::array<uint8_t, 6> Reserved2 = {};
  std::array<Entry, kDirectoryEntries> Directory = {};
  // Kept only for CPU types other than A, D, E, M and S; else 0.
  Entry Extra;
  uint16_t Crc = 0;
};

// Block at directory entry 0, 16-bit values in host order.
struct TConfigBlock {
  static constexpr size_t kWireSize = 42;
  static constexpr size_t kValueCount = 19;

  uint16_t Length = 0;
  // The value at block offset 12 (Values[5]) has its top four bits cleared.
  std::array<uint16_t, kValueCount> Values = {};
  // The CRC bytes as received, high byte first.
  std::array<uint8_t, 2> Crc = {};
};

// Record built from the block at directory entry 1. KiBSizes and Field14 and
// Field16 are in bytes on extended CPUs other than C and G (the block gives KiB).
struct TSizeBlock {
  static constexpr size_t kWireSize = 58;
  static constexpr size_t kScaledSizes = 11;

  uint32_t Field1 = 0;
  std::array<uint32_t, kScaledSizes> KiBSizes = {};  // record fields 2 to 12
  uint32_t Field13 = 0;
  uint32_t Field14 = 0;
  uint32_t Field15 = 0;
  uint32_t Field16 = 0;
  uint32_t Field17 = 0;
  uint32_t Field18 = 0;
  uint32_t Field19 = 0;
  uint16_t Field20 = 0;
  uint32_t Field21 = 0;
  uint16_t Field22 = 0;
};

// Block at directory entry 2.
struct TAreaBlock {
  static constexpr size_t kWireSize = 98;
  static constexpr size_t kEntryCount = 16;

  uint16_t Header = 0;
  std::array<TIdentBlock::Entry, kEntryCount> Entries = {};
};

// Block at directory entry 3.
struct TSegmentBlock {
  static constexpr size_t kWireSize = 30;
  static constexpr size_t kEntryCount = 5;

  std::array<TIdentBlock::Entry, kEntryCount> Entries = {};
};

class TSynOrvexL1 : public TSynPlcCom {
 public:
  explicit TSynOrvexL1(PlcComEnv env = DefaultPlcComEnv());

  // Reads the identification block and the four parameter blocks; 1 or 0.
  int ConnectPlc();
  // Three attempts; refuses a block whose length byte exceeds 68 or the answer,
  // or whose CRC is wrong.
  int ReadIdent(TIdentBlock& destination);
  // Reads count bytes into destination (room for count bytes); the part of
  // destination that a shorter answer does not cover is set to 0.
  int ReadMemory(uint32_t address, uint8_t count, uint8_t* destination);
  int ReadConfigBlock(TConfigBlock& destination);
  int ReadSizeBlock(TSizeBlock& destination);
  int ReadAreaBlock(TAreaBlock& destination);
  int ReadSegmentBlock(TSegmentBlock& destination);
  int SendControlWord(uint16_t word);
  // Sends data in pieces of at most 242 bytes and gathers every answer.
  int ExchangeMessage(uint8_t service, std::span<const uint8_t> data, std::vector<uint8_t>& answer);
  char CpuType() const;
  // Letter of a raw identification block as sent (68 bytes).
  static char CpuType(const uint8_t* ident_block);
  static char CpuType(const TIdentBlock& ident_block);
  bool IsExtendedCpu() const;
  static bool IsExtendedCpu(char cpu_type);

  TIdentBlock IdentBlock;
  TConfigBlock ConfigBlock;
  TSizeBlock SizeBlock;
  TAreaBlock AreaBlock;
  TSegmentBlock SegmentBlock;
  int32_t L1Error = 0;
  bool ConfigValid = false;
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
