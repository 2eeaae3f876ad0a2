#pragma once

#include <linux/serial.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plccom/serial_port.h"

namespace zentor {

// Device path for a port name: "COM1" .. "COM6" give the value of ZENTOR_COM1
// .. ZENTOR_COM6 when that is set and not empty, else /dev/ttyS0 .. /dev/ttyS5.
// Any other name gives nothing.
std::optional<std::string> SerialDevicePath(std::string_view port_name);

// Raw line settings on top of `base`: the given rate (one of 1200 .. 115200),
// 5 to 8 data bits, parity 'E' or 'N', stop-bits code 0 (one) or 2 (two), and
// the two kinds of flow control; receiver on, modem lines ignored. False for
// a value outside these.
bool MakeLineSettings(const termios& base, uint32_t baud, int data_bits, char parity,
                      int stop_bits_code, bool soft_flow, bool hard_flow, termios* out);

// A serial port over a POSIX terminal device. The descriptor is non-blocking;
// every wait is a poll bounded by its timeout.
class TBlockSerial final : public SerialPort {
 public:
  TBlockSerial() = default;
  ~TBlockSerial() override;
  TBlockSerial(const TBlockSerial&) = delete;
  TBlockSerial& operator=(const TBlockSerial&) = delete;

  bool EnableRTSToggle(bool enable) override;
  bool Connect(std::string_view port_name) override;
  bool Config(uint32_t baud, int data_bits, char parity, int stop_bits_code, bool soft_flow,
              bool hard_flow) override;
  void Purge() override;
  bool CanWrite(std::chrono::milliseconds timeout) override;
  size_t SendBuffer(std::span<const uint8_t> bytes) override;
  bool CanRead(std::chrono::milliseconds timeout) override;
  size_t WaitingData() override;
  size_t RecvBuffer(std::span<uint8_t> area) override;
  void CloseSocket() override;

  bool IsOpen() const { return fd_ >= 0; }
  // errno of the last failing system call, 0 when none failed.
  int LastError() const { return last_error_; }
  const std::string& DevicePath() const { return device_path_; }
  // True when the driver took RS-485 mode (RTS raised only while sending);
  // false when RTS is simply on.
  bool RtsToggleActive() const { return rs485_active_; }

 private:
  bool Fail();
  void ApplyRtsMode();
  bool WaitFor(short events, std::chrono::milliseconds timeout);
  // A bound for transferring `count` bytes at the configured rate.
  std::chrono::milliseconds TransferBound(size_t count) const;

  int fd_ = -1;
  int last_error_ = 0;
  bool rts_toggle_ = false;
  bool rs485_active_ = false;
  uint32_t baud_ = 9600;
  std::string device_path_;
  // RS-485 settings found at open, put back on close when this object changed them.
  std::optional<serial_rs485> saved_rs485_;
};

}  // namespace zentor
