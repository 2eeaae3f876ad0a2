#pragma once

// The system side of the serial device (platform/serial_device.h): its
// calls on the system, which a test replaces, and the pieces it computes
// from them.

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/serial_device.h"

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
class SerialSystemCalls {
 public:
  virtual ~SerialSystemCalls() = default;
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

// "" when COM<port_number> opens and answers as a serial port; otherwise why
// not, naming the port (the serial part of platform/link_check.h).
std::string ComPortProblem(int port_number, SerialSystemCalls& calls);

}  // namespace zentor
