#include "platform/system_link_services.h"

#include <memory>

#include "platform/d2xx_loader.h"
#include "platform/serial_device.h"
#include "platform/system_clock.h"
#include "platform/system_error_text.h"
#include "platform/udp_socket.h"

namespace zentor {

LinkServices SystemLinkServices() {
  LinkServices services;
  services.clock = &SystemClock();
  services.make_socket = []() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<UdpSocket>();
  };
  services.make_serial = []() -> std::unique_ptr<SerialPort> {
    return std::make_unique<SerialDevice>();
  };
  services.d2xx = &ProcessD2xxLibrary();
  services.error_text = SystemErrorText;
  return services;
}

}  // namespace zentor
