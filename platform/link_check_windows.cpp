#include "platform/link_check_windows.h"

#include <windows.h>

#include "platform/d2xx_loader.h"
#include "platform/d2xx_loader_windows.h"
#include "platform/link_check.h"
#include "platform/windows_text.h"

namespace zentor {

std::string ComPortProblem(int port_number, ComPortCalls& calls) {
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
  return ComPortProblem(port_number, SystemComPortCalls());
}

std::string UsbDriverProblem() {
  // Looked for where the USB link looks.
  HMODULE module = LoadD2xxModule();
  if (module == nullptr) return std::string(kD2xxLibraryName) + " not found; see README";
  D2xxApi api;
  const bool complete = ResolveD2xxApi(
      [module](const char* name) {
        return reinterpret_cast<D2xxEntry>(::GetProcAddress(module, name));
      },
      api);
  ::FreeLibrary(module);
  if (!complete) {
    return std::string(kD2xxLibraryName) + " lacks entry points the USB link needs; see README";
  }
  return "";
}

}  // namespace zentor
