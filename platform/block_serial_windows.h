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

// The Windows calls the port makes, behind an interface: the system's own are
// the default; a test puts in a stand-in that plays a driver and records them.
class ComPortCalls {
 public:
  virtual ~ComPortCalls() = default;
  // CreateFileW for reading and writing, not shared, synchronous I/O.
  virtual HANDLE Open(const wchar_t* path) = 0;
  virtual void Close(HANDLE port) = 0;
  // Every call below returns false on failure, with LastError telling why.
  virtual bool SetQueueSizes(HANDLE port, DWORD input_bytes, DWORD output_bytes) = 0;
  virtual bool GetState(HANDLE port, DCB* dcb) = 0;
  virtual bool SetState(HANDLE port, const DCB& dcb) = 0;
  virtual bool SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) = 0;
  virtual bool Purge(HANDLE port, DWORD flags) = 0;
  // ClearCommError: the queue counts (and clears a line error).
  virtual bool QueueCounts(HANDLE port, COMSTAT* counts) = 0;
  virtual bool Write(HANDLE port, const uint8_t* bytes, DWORD count, DWORD* written) = 0;
  virtual bool Read(HANDLE port, uint8_t* area, DWORD count, DWORD* read) = 0;
  // EscapeCommFunction SETRTS or CLRRTS.
  virtual bool SetRts(HANDLE port, bool raised) = 0;
  virtual DWORD LastError() = 0;
  virtual void Pause(std::chrono::microseconds duration) = 0;
};

// The operating system's calls.
ComPortCalls& SystemComPortCalls();

// What RTS does while the port is open.
enum class RtsMode : uint8_t {
  kOn,        // simply on: no toggling asked for (or hardware flow control owns it)
  kDriver,    // the driver raises it while sending (RTS_CONTROL_TOGGLE)
  kSoftware,  // raised here before each send and lowered once the send has left
};

// A serial port over a Windows COM device, opened for synchronous I/O with
// timeouts that keep reads from blocking; the waits poll the queue counts
// (ClearCommError) and are bounded by their timeouts.
//
// RTS toggling, for RS-485 converters whose direction follows RTS, uses the
// driver's toggle (RTS_CONTROL_TOGGLE) where the driver has one. Elsewhere
// RTS is low between sends and raised around each one: up, a character's
// time, the bytes, the output queue drained, a character's time, down.
class SerialDevice final : public SerialPort {
 public:
  explicit SerialDevice(ComPortCalls& calls = SystemComPortCalls()) : calls_(calls) {}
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

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // GetLastError of the last failing system call, 0 when none failed.
  DWORD LastError() const { return last_error_; }
  const std::wstring& DevicePath() const { return device_path_; }
  RtsMode rts_mode() const { return rts_mode_; }

 private:
  bool Fail();
  // Sets the line with the RTS mode asked for; a driver that refuses the
  // toggle gets RTS under this object's control instead.
  bool ApplyLine(DCB dcb, bool hard_flow);
  // Bytes in the receive (input) or transmit (output) queue; nullopt on failure.
  std::optional<size_t> Queued(bool input);
  bool WaitForInput(std::chrono::milliseconds timeout);
  size_t WriteAll(std::span<const uint8_t> bytes);
  // A bound for transferring `count` bytes at the configured rate.
  std::chrono::milliseconds TransferBound(size_t count) const;
  // The time one character takes on the line at the configured rate.
  std::chrono::microseconds CharacterTime() const;

  ComPortCalls& calls_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD last_error_ = 0;
  bool rts_toggle_ = false;
  bool hard_flow_ = false;
  RtsMode rts_mode_ = RtsMode::kOn;
  uint32_t baud_ = 9600;
  std::wstring device_path_;
};

}  // namespace zentor
