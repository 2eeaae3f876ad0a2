#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zentor {

inline constexpr char kParityEven = 'E';
inline constexpr char kParityNone = 'N';
inline constexpr int kStopBitsOne = 0;  // stop-bits code of Configure: 0 one, 2 two
inline constexpr int kStopBitsTwo = 2;

// The serial-port operations the serial link needs, behind an interface so a
// test can stand in for the operating system. The link checks only the
// results of CanWrite, Write, CanRead, WaitingData and Read; the
// others report success for diagnostics. Every operation on a port that is not
// open fails quietly (false, 0).
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Records whether RTS should be raised only while sending; applied when the
  // port is opened.
  virtual bool SetRtsToggle(bool enable) = 0;
  // Opens "COM1" .. "COM6" for reading and writing.
  virtual bool Open(std::string_view port_name) = 0;
  // Applies the line settings: baud rate, data bits, parity letter ('E' even,
  // 'N' none), stop-bits code, software and hardware flow control.
  virtual bool Configure(uint32_t baud, int data_bits, char parity, int stop_bits_code,
                         bool soft_flow, bool hard_flow) = 0;
  // Discards both queues.
  virtual void Purge() = 0;
  // True when the output queue is empty or empties within the timeout.
  virtual bool CanWrite(std::chrono::milliseconds timeout) = 0;
  // Writes the bytes; returns how many were written.
  virtual size_t Write(std::span<const uint8_t> bytes) = 0;
  // True when received bytes are waiting or arrive within the timeout.
  virtual bool CanRead(std::chrono::milliseconds timeout) = 0;
  // Number of bytes in the receive queue.
  virtual size_t WaitingData() = 0;
  // Reads exactly area.size() bytes; returns how many were read.
  virtual size_t Read(std::span<uint8_t> area) = 0;
  virtual void Close() = 0;
  // The system's error number of the last call that failed, 0 when none did
  // (or the port cannot tell).
  virtual int64_t LastError() const { return 0; }
};

}  // namespace zentor
