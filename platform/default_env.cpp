#include <memory>

#include "platform/system_clock.h"
#include "platform/block_serial.h"
#include "platform/local_ip.h"
#include "platform/udp_socket.h"
#include "plccom/plccom_env.h"

namespace zentor {

PlcComEnv DefaultPlcComEnv() {
  PlcComEnv env;
  env.clock = &SystemClock();
  env.make_socket = []() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<PosixDatagramSocket>();
  };
  env.local_host_ip = LookupLocalIpv4;
  // Without a window toolkit here there are no pending events to handle.
  env.process_messages = [] {};
  env.make_serial = []() -> std::unique_ptr<SerialPort> {
    return std::make_unique<TBlockSerial>();
  };
  return env;
}

}  // namespace zentor
