#include "platform/link_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/serial_calls_posix.h"
#include "platform/d2xx_loader.h"

namespace zentor {

std::string SerialDeviceProblem(int port_number) {
  const std::string name = "COM" + std::to_string(port_number);
  const std::optional<std::string> path = SerialDevicePath(name);
  if (!path) return name + " is not a serial port name (COM1 to COM6)";
  // Opened without becoming the controlling terminal and without waiting for
  // carrier, and closed again at once.
  const int fd = open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const std::string variable = "ZENTOR_" + name;
    if (error == ENOENT) {
      return name + " is " + *path + ", which does not exist (set " + variable +
             " to the device's path)";
    }
    if (error == EACCES || error == EPERM) {
      return name + " is " + *path +
             ", which this user may not open (on Debian: membership of the dialout group)";
    }
    return name + " is " + *path + ", which cannot be opened: " + std::strerror(error);
  }
  const bool terminal = isatty(fd) != 0;
  close(fd);
  if (!terminal) return name + " is " + *path + ", which is not a serial port (not a terminal)";
  return "";
}

std::string UsbDriverProblem() { return D2xxLibraryProblem(); }

}  // namespace zentor
