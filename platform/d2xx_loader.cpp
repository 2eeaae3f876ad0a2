#include "platform/d2xx_loader.h"

#include <dlfcn.h>

namespace zentor {
namespace {

// Looks one entry point up; false when the library does not export it.
template <typename Fn>
bool Resolve(void* module, const char* name, Fn& entry) {
  void* address = dlsym(module, name);
  if (address == nullptr) return false;
  entry = reinterpret_cast<Fn>(address);
  return true;
}

// Resolves all 14 entry points, in the driver's documented order, or none.
bool ResolveAll(void* module, D2xxApi& api) {
  return Resolve(module, "FT_ListDevices", api.ListDevices) &&
         Resolve(module, "FT_Open", api.Open) && Resolve(module, "FT_Close", api.Close) &&
         Resolve(module, "FT_ResetDevice", api.ResetDevice) &&
         Resolve(module, "FT_SetBaudRate", api.SetBaudRate) &&
         Resolve(module, "FT_SetFlowControl", api.SetFlowControl) &&
         Resolve(module, "FT_Purge", api.Purge) && Resolve(module, "FT_Write", api.Write) &&
         Resolve(module, "FT_Read", api.Read) &&
         Resolve(module, "FT_GetQueueStatus", api.GetQueueStatus) &&
         Resolve(module, "FT_GetDeviceInfo", api.GetDeviceInfo) &&
         Resolve(module, "FT_GetLatencyTimer", api.GetLatencyTimer) &&
         Resolve(module, "FT_SetLatencyTimer", api.SetLatencyTimer) &&
         Resolve(module, "FT_SetDataCharacteristics", api.SetDataCharacteristics);
}

class DynamicD2xxLibrary final : public D2xxLibrary {
 public:
  ~DynamicD2xxLibrary() override { Unload(); }

  const D2xxApi* Load() override {
    if (module_ != nullptr) return &api_;
    void* module = dlopen(kD2xxLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    D2xxApi api;
    if (!ResolveAll(module, api)) {
      dlclose(module);
      return nullptr;
    }
    module_ = module;
    api_ = api;
    return &api_;
  }

  void Unload() override {
    if (module_ == nullptr) return;
    dlclose(module_);
    module_ = nullptr;
    api_ = D2xxApi{};
  }

  bool IsLoaded() const override { return module_ != nullptr; }

 private:
  void* module_ = nullptr;
  D2xxApi api_;
};

}  // namespace

D2xxLibrary& ProcessD2xxLibrary() {
  static DynamicD2xxLibrary library;
  return library;
}

}  // namespace zentor
