#include <dlfcn.h>

#include "platform/d2xx_loader.h"

namespace zentor {

D2xxModule* OpenD2xxModule() {
  return static_cast<D2xxModule*>(dlopen(kD2xxLibraryName, RTLD_NOW | RTLD_LOCAL));
}

D2xxEntry FindD2xxEntry(D2xxModule* module, const char* name) {
  return reinterpret_cast<D2xxEntry>(dlsym(module, name));
}

void CloseD2xxModule(D2xxModule* module) { dlclose(module); }

}  // namespace zentor
