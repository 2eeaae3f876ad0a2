#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "plccom/d2xx_api.h"
#include "plccom/datagram_socket.h"
#include "plccom/serial_port.h"

namespace zentor {

// What the communication object takes from its surroundings. The product uses
// DefaultPlcComEnv(); tests replace single entries with doubles.
struct PlcComEnv {
  Clock* clock = nullptr;
  std::function<std::unique_ptr<DatagramSocket>()> make_socket;
  // Dotted IPv4 text of this host, or false when none can be found.
  std::function<bool(std::string&)> local_host_ip;
  // Lets the application handle pending window events during retry pauses.
  std::function<void()> process_messages;
  // The USB driver library; the process's own when null.
  D2xxLibrary* d2xx = nullptr;
  // A closed serial port object for the serial link.
  std::function<std::unique_ptr<SerialPort>()> make_serial;
};

// The real system: system clock, POSIX sockets, local address lookup, no
// message processing, and terminal devices for the serial ports.
PlcComEnv DefaultPlcComEnv();

}  // namespace zentor
