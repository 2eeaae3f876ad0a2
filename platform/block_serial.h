#pragma once

#include <linux/serial.h>
#include <sys/types.h>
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

// The calls on the terminal that decide what RTS does around a send. The
// system's own are the default; a test puts in a stand-in that records them.
class SerialLineCalls {
 public:
  virtual ~SerialLineCalls() = default;
  // The driver's RS-485 mode (TIOCGRS485, TIOCSRS485); false when the driver
  // has none.
  virtual bool GetRs485(int fd, serial_rs485* mode) = 0;
  virtual bool SetRs485(int fd, const serial_rs485& mode) = 0;
  // Raises or lowers RTS (TIOCMBIS, TIOCMBIC); false when the device has no
  // modem lines.
  virtual bool SetRts(int fd, bool raised) = 0;
  virtual ssize_t Write(int fd, const uint8_t* bytes, size_t count) = 0;
  // Returns once every byte written has left the port (tcdrain).
  virtual bool Drain(int fd) = 0;
  virtual void Pause(std::chrono::microseconds duration) = 0;
};

// The operating system's calls.
SerialLineCalls& SystemSerialLineCalls();

// What RTS does while the port is open.
enum class RtsMode {
  kOn,        // simply on: no toggling was asked for
  kDriver,    // the driver's RS-485 mode raises it while sending
  kSoftware,  // raised here before each send and lowered once the send has left
};

// A serial port over a POSIX terminal device. The descriptor is non-blocking;
// every wait is a poll bounded by its timeout.
//
// RTS toggling, for RS-485 converters whose direction follows RTS, uses the
// driver's RS-485 mode where the driver has one. Most USB-serial adapters have
// none; there RTS is raised before each send, the send is waited out with
// tcdrain, and RTS is lowered, so the converter listens again for the answer.
class SerialDevice final : public SerialPort {
 public:
  explicit SerialDevice(SerialLineCalls& calls = SystemSerialLineCalls()) : calls_(calls) {}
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

  bool IsOpen() const { return fd_ >= 0; }
  // errno of the last failing system call, 0 when none failed.
  int LastError() const { return last_error_; }
  const std::string& DevicePath() const { return device_path_; }
  RtsMode rts_mode() const { return rts_mode_; }

 private:
  bool Fail();
  void ApplyRtsMode();
  bool WaitFor(short events, std::chrono::milliseconds timeout);
  size_t WriteAll(std::span<const uint8_t> bytes);
  // A bound for transferring `count` bytes at the configured rate.
  std::chrono::milliseconds TransferBound(size_t count) const;
  // The time one character takes on the line at the configured rate.
  std::chrono::microseconds CharacterTime() const;

  SerialLineCalls& calls_;
  int fd_ = -1;
  int last_error_ = 0;
  bool rts_toggle_ = false;
  RtsMode rts_mode_ = RtsMode::kOn;
  uint32_t baud_ = 9600;
  std::string device_path_;
  // RS-485 settings found at open, put back on close when this object changed them.
  std::optional<serial_rs485> saved_rs485_;
};

}  // namespace zentor
