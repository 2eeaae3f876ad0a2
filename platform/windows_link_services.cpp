#include "platform/windows_link_services.h"

#include <memory>

#include "platform/block_serial_windows.h"
#include "platform/d2xx_loader.h"
#include "platform/local_ip.h"
#include "platform/system_clock.h"
#include "platform/udp_socket_windows.h"

namespace zentor {

LinkServices WindowsLinkServices() {
  LinkServices services;
  services.clock = &SystemClock();
  services.make_socket = []() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<WindowsDatagramSocket>();
  };
  services.local_host_ip = LookupLocalIpv4;
  services.make_serial = []() -> std::unique_ptr<SerialPort> {
    return std::make_unique<SerialDevice>();
  };
  services.d2xx = &ProcessD2xxLibrary();
  return services;
}

}  // namespace zentor
