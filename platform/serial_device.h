#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "plccom/serial_port.h"

namespace zentor {

// The calls the serial device makes on the system, in the system's own terms
// (serial_calls_posix.h, serial_calls_windows.h): the system's own are the
// default; a test puts in a stand-in that plays a driver and records them.
class SerialSystemCalls;
SerialSystemCalls& SystemSerialCalls();

// What RTS does while the port is open.
enum class RtsMode : uint8_t {
  kOn,        // simply on: no toggling asked for (or hardware flow control owns it)
  kDriver,    // the driver raises it while sending
  kSoftware,  // raised here before each send and lowered once the send has left
};

// A serial port over the system's serial device: a POSIX terminal device
// (/dev/ttyS0 .. /dev/ttyS5, or ZENTOR_COM1 .. ZENTOR_COM6) or a Windows COM
// device (\\.\COM1 .. \\.\COM6). Every wait is bounded by its timeout.
//
// RTS toggling, for RS-485 converters whose direction follows RTS, uses the
// driver's own mode where the driver has one (RS-485 mode on POSIX,
// RTS_CONTROL_TOGGLE on Windows). Elsewhere RTS is low between sends and
// raised around each one, and the send is waited out before it is lowered,
// so the converter listens again for the answer.
class SerialDevice final : public SerialPort {
 public:
  explicit SerialDevice(SerialSystemCalls& calls = SystemSerialCalls());
  ~SerialDevice() override;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  bool SetRtsToggle(bool enable) override;
  bool Open(std::string_view port_name) override;
  bool Configure(uint32_t baud, int data_bits, char parity, int stop_bits_code, bool soft_flow,
                 bool hard_flow) override;
  void Purge() override;
  bool CanWrite(std::chrono::milliseconds timeout) override;
  size_t Write(std::span<const uint8_t> bytes) override;
  bool CanRead(std::chrono::milliseconds timeout) override;
  size_t WaitingData() override;
  size_t Read(std::span<uint8_t> area) override;
  void Close() override;

  bool IsOpen() const;
  // The system's error number of the last failing call (errno, GetLastError),
  // 0 when none failed.
  int64_t LastError() const override;
  // The device's path, once Open found one.
  std::string DevicePath() const;
  RtsMode rts_mode() const;

  // The device in the system's own terms (serial_device_state.h).
  class State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zentor
