#pragma once

// What SerialDevice passes its calls to: the system's device, made by the
// system's file (serial_device_posix.cpp, serial_device_windows.cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace zentor {

class SerialDevice::State : public SerialPort {
 public:
  virtual bool IsOpen() const = 0;
  virtual int64_t LastError() const = 0;
  virtual std::string DevicePath() const = 0;
  virtual RtsMode rts_mode() const = 0;
};

std::unique_ptr<SerialDevice::State> MakeSerialDeviceState(SerialSystemCalls& calls);

}  // namespace zentor
