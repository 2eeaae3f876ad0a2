#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include "plccom/link.h"

namespace zentor {

// A byte stream that carries bare frames: a serial port or a USB adapter.
// The frame stream link drives it; each adapter adds the steps of its own
// device (opening, what goes before a send).
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual Status Open() = 0;
  virtual void Close() = 0;
  // True while the device object (port or adapter handle) is there.
  virtual bool HasDevice() const = 0;
  // What the device needs before each request is written.
  virtual void PrepareSend() = 0;
  // True when the whole frame was handed to the device.
  virtual bool Write(std::span<const uint8_t> frame) = 0;
  // True when received bytes are waiting or arrive within the timeout.
  virtual bool WaitReadable(std::chrono::milliseconds timeout) = 0;
  // Bytes in the receive queue; 0 also when the device cannot tell.
  virtual size_t Waiting() = 0;
  // Reads up to area.size() bytes; how many were read, or nothing when the
  // device reported a failure.
  virtual std::optional<size_t> Read(std::span<uint8_t> area) = 0;
  // A failed write or read of the kind given, with the device's error number
  // and its words where the device keeps one.
  virtual Status Failure(StatusKind kind) const { return Status{kind, 0, {}}; }
};

}  // namespace zentor
