#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plccom/serial_port.h"

namespace zentor {

// Device path for a port name: "COM1" .. "COM6" give \\.\COM1 .. \\.\COM6.
// Any other name gives nothing.
std::optional<std::wstring> ComDevicePath(std::string_view port_name);

// The line settings on top of `base`: the given rate (one of 1200 .. 115200),
// 5 to 8 data bits, parity 'E' or 'N', stop-bits code 0 (one) or 2 (two), the
// two kinds of flow control, and RTS raised by the driver only while sending
// when rts_toggle is set (else RTS on; hardware flow control owns RTS when
// chosen). Binary, no character replacement, no abort on errors, DTR on, DSR
// ignored. False for a value outside these.
bool MakeDcb(const DCB& base, uint32_t baud, int data_bits, char parity, int stop_bits_code,
             bool soft_flow, bool hard_flow, bool rts_toggle, DCB* out);

// Reads that return at once with what is waiting; writes bounded by twice
// the time the bytes take on the wire at the rate plus a margin.
COMMTIMEOUTS ComTimeouts(uint32_t baud);

// How RTS behaves on an open port.
enum class RtsMode : uint8_t {
  kOn,              // simply on (no toggling asked for, or hardware flow control)
  kDriverToggle,    // the driver raises it while sending (RTS_CONTROL_TOGGLE)
  kSoftwareToggle,  // raised before each send, lowered once the output drained
};

// A serial port over a Windows COM device, opened for synchronous I/O with
// timeouts that keep reads from blocking; the waits poll the queue counts
// (ClearCommError) and are bounded by their timeouts.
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

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // GetLastError of the last failing system call, 0 when none failed.
  DWORD LastError() const { return last_error_; }
  const std::wstring& DevicePath() const { return device_path_; }
  RtsMode Rts() const { return rts_mode_; }

 private:
  bool Fail();
  // Sets the line with the RTS mode asked for; a driver that refuses the
  // toggle gets RTS under this object's control instead.
  bool ApplyLine(DCB dcb, bool hard_flow);
  // Bytes in the receive (input) or transmit (output) queue; nullopt on failure.
  std::optional<size_t> Queued(bool input);
  bool WaitForInput(std::chrono::milliseconds timeout);
  // A bound for transferring `count` bytes at the configured rate.
  std::chrono::milliseconds TransferBound(size_t count) const;

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD last_error_ = 0;
  bool rts_toggle_ = false;
  bool hard_flow_ = false;
  RtsMode rts_mode_ = RtsMode::kOn;
  uint32_t baud_ = 9600;
  std::wstring device_path_;
};

}  // namespace zentor
