#include <windows.h>

#include "platform/d2xx_loader.h"

namespace zentor {

D2xxModule* OpenD2xxModule() {
  // The program's folder, then the system folders; the current folder and
  // PATH are left out, so no stray copy there is taken for the driver.
  return reinterpret_cast<D2xxModule*>(
      ::LoadLibraryExA(kD2xxLibraryName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
}

D2xxEntry FindD2xxEntry(D2xxModule* module, const char* name) {
  return reinterpret_cast<D2xxEntry>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void CloseD2xxModule(D2xxModule* module) { ::FreeLibrary(reinterpret_cast<HMODULE>(module)); }

}  // namespace zentor
