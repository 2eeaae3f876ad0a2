#pragma once

// The serial link: bare frames over COM1..COM6 through the SerialPort interface.

#include <cstdint>
#include <memory>

#include "plccom/byte_stream.h"
#include "plccom/link.h"
#include "plccom/link_services.h"
#include "plccom/serial_port.h"

namespace zentor {

inline constexpr uint8_t kOwnAddrSerial = 0x7E;

struct SerialSettings {
  int port_number = 1;  // 1..6 for COM1..COM6; any other number opens COM1
  int baud_rate = 9600;
  bool even_parity = true;  // false: no parity
  uint8_t own_addr = kOwnAddrSerial;
  uint8_t plc_addr = 0;
};

// The byte stream over a serial port object made by the services. Opening
// asks for RTS toggling, opens and configures the port and always succeeds:
// a port that could not be opened shows up as failing exchanges.
class SerialStream final : public ByteStream {
 public:
  SerialStream(const SerialSettings& settings, const LinkServices& services);
  ~SerialStream() override;

  Status Open() override;
  void Close() override;
  bool HasDevice() const override { return port_ != nullptr; }
  // Purges both queues; a busy output queue costs a 100 ms pause.
  void PrepareSend() override;
  bool Write(std::span<const uint8_t> frame) override;
  bool WaitReadable(std::chrono::milliseconds timeout) override;
  size_t Waiting() override;
  std::optional<size_t> Read(std::span<uint8_t> area) override;
  // With the error of the port's opening while it is not open ("no such file
  // or directory"), else of its last failing call.
  Status Failure(StatusKind kind) const override;

 private:
  SerialSettings settings_;
  std::function<std::unique_ptr<SerialPort>()> make_port_;
  Clock* clock_;
  std::unique_ptr<SerialPort> port_;
  std::function<std::string(int64_t)> error_text_;
  // Why the port did not open; 0 when it did.
  int64_t open_error_ = 0;
};

std::unique_ptr<Link> MakeSerialLink(const SerialSettings& settings, const LinkServices& services);

}  // namespace zentor
