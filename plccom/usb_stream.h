#pragma once

// The USB link: an adapter driven through the D2XX driver library, loaded
// when the link is opened and released when it is closed. Frames travel bare
// at 921600 baud.

#include <cstdint>
#include <memory>

#include "plccom/byte_stream.h"
#include "plccom/d2xx_api.h"
#include "plccom/link.h"
#include "plccom/link_services.h"

namespace zentor {

inline constexpr uint8_t kOwnAddrUsb = 0x7C;

struct UsbSettings {
  uint8_t own_addr = kOwnAddrUsb;
  uint8_t plc_addr = 0;  // also the station the adapters are probed for
};

// The byte stream over the adapter kept by Open: the first attached adapter
// that answers two FDL status requests (from source address 0x7E) with six
// bytes each. Close closes the adapter and unloads the library.
class UsbStream final : public ByteStream {
 public:
  UsbStream(const UsbSettings& settings, const LinkServices& services);
  ~UsbStream() override;

  // Status details are the driver's numbers: 18 the library is missing or
  // incomplete, 2 no adapter, 3 none answered, else the failing list status.
  Status Open() override;
  void Close() override;
  bool HasDevice() const override { return handle_valid_; }
  void PrepareSend() override {}
  bool Write(std::span<const uint8_t> frame) override;
  bool WaitReadable(std::chrono::milliseconds) override { return true; }
  size_t Waiting() override;
  std::optional<size_t> Read(std::span<uint8_t> area) override;

 private:
  // Device reset, latency timer, line settings, no flow control, baud rate.
  void Configure(FtHandle handle);
  FtStatus Probe(FtHandle handle);

  UsbSettings settings_;
  D2xxLibrary* library_;
  Clock* clock_;
  const D2xxApi* api_ = nullptr;
  FtHandle handle_ = nullptr;
  bool handle_valid_ = false;
};

std::unique_ptr<Link> MakeUsbLink(const UsbSettings& settings, const LinkServices& services);

}  // namespace zentor
