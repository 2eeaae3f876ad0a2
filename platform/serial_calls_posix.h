#pragma once

// The system side of the serial device (platform/serial_device.h): its
// calls on the system, which a test replaces, and the pieces it computes
// from them.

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

#include "platform/serial_device.h"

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
class SerialSystemCalls {
 public:
  virtual ~SerialSystemCalls() = default;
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

}  // namespace zentor
