#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plccom/datagram_socket.h"
#include "platform/clock.h"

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
};

// The real system: system clock, POSIX sockets, local address lookup and no
// message processing.
PlcComEnv DefaultPlcComEnv();

}  // namespace zentor
