#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "plccom/d2xx_api.h"
#include "plccom/datagram_socket.h"
#include "plccom/link.h"
#include "plccom/serial_port.h"

namespace zentor {

// What the links take from the operating system. Each program's main fills it
// from platform/ (SystemLinkServices); tests fill it with doubles. An entry a
// link needs but finds empty makes that link fail to open (the clock for every
// link, the socket factory for Ethernet, the driver library for USB); the
// serial link counts as open without a port object.
struct LinkServices {
  Clock* clock = nullptr;
  std::function<std::unique_ptr<DatagramSocket>()> make_socket;
  // A closed serial port object for the serial link.
  std::function<std::unique_ptr<SerialPort>()> make_serial;
  // The USB driver library.
  D2xxLibrary* d2xx = nullptr;
  // The system's words for an error number of a socket or a serial port
  // (SystemErrorText), which the link's status carries beside the number.
  // Empty: the number alone.
  std::function<std::string(int64_t)> error_text;
  // Asked before every attempt of an exchange: true makes the link send
  // nothing more and report kCancelled (an interrupted run). Empty: never.
  std::function<bool()> stop_requested;
  // Told before every repeat of a request (the link's own, and a round's
  // first attempt, Link::SetRound), on the thread of the exchange. Empty:
  // nobody is told.
  std::function<void(const LinkRepeat&)> repeating;
};

}  // namespace zentor
