#include "platform/link_check.h"

#include <windows.h>

#include "platform/d2xx_loader.h"
#include "platform/serial_calls_windows.h"
#include "platform/windows_text.h"

namespace zentor {

std::string ComPortProblem(int port_number, SerialSystemCalls& calls) {
  const std::string name = "COM" + std::to_string(port_number);
  const std::optional<std::wstring> path = ComDevicePath(name);
  if (!path) return name + " is not a serial port name (COM1 to COM6)";
  // Opened as the link opens it (not shared) and closed again at once.
  const HANDLE port = calls.Open(path->c_str());
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = calls.LastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return name +
               " does not exist on this computer (Device Manager lists the serial ports "
               "under \"Ports (COM & LPT)\")";
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        // A COM port has one user at a time.
        return name + " is in use by another program";
      default:
        return name + " cannot be opened: " + WindowsErrorText(error);
    }
  }
  DCB state{};
  state.DCBlength = sizeof state;
  const bool serial = calls.GetState(port, &state);
  calls.Close(port);
  if (!serial) return name + " is not a serial port (it has no line settings)";
  return "";
}

std::string SerialDeviceProblem(int port_number) {
  return ComPortProblem(port_number, SystemSerialCalls());
}

std::string UsbDriverProblem() { return D2xxLibraryProblem(); }

}  // namespace zentor
