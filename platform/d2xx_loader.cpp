#include "platform/d2xx_loader.h"

namespace zentor {
namespace {

template <typename Fn>
bool Resolve(const std::function<D2xxEntry(const char*)>& lookup, const char* name, Fn& entry) {
  const D2xxEntry address = lookup(name);
  if (address == nullptr) return false;
  entry = reinterpret_cast<Fn>(address);
  return true;
}

// The 14 entry points of an opened library; false, with the table left
// empty, when any is missing.
bool ResolveModule(D2xxModule* module, D2xxApi& api) {
  return ResolveD2xxApi([module](const char* name) { return FindD2xxEntry(module, name); }, api);
}

class DynamicD2xxLibrary final : public D2xxLibrary {
 public:
  ~DynamicD2xxLibrary() override { Unload(); }

  const D2xxApi* Load() override {
    if (module_ != nullptr) return &api_;
    D2xxModule* module = OpenD2xxModule();
    if (module == nullptr) return nullptr;
    D2xxApi api;
    if (!ResolveModule(module, api)) {
      CloseD2xxModule(module);
      return nullptr;
    }
    module_ = module;
    api_ = api;
    return &api_;
  }

  void Unload() override {
    if (module_ == nullptr) return;
    CloseD2xxModule(module_);
    module_ = nullptr;
    api_ = D2xxApi{};
  }

  bool IsLoaded() const override { return module_ != nullptr; }

 private:
  D2xxModule* module_ = nullptr;
  D2xxApi api_;
};

}  // namespace

D2xxLibrary& ProcessD2xxLibrary() {
  static DynamicD2xxLibrary library;
  return library;
}

std::string D2xxLibraryProblem() {
  D2xxModule* module = OpenD2xxModule();
  if (module == nullptr) return std::string(kD2xxLibraryName) + " not found; see README";
  D2xxApi api;
  const bool complete = ResolveModule(module, api);
  CloseD2xxModule(module);
  if (!complete) {
    return std::string(kD2xxLibraryName) + " lacks entry points the USB link needs; see README";
  }
  return "";
}

bool ResolveD2xxApi(const std::function<D2xxEntry(const char* name)>& lookup, D2xxApi& api) {
  D2xxApi found;
  const bool all =
      Resolve(lookup, "FT_ListDevices", found.ListDevices) &&
      Resolve(lookup, "FT_Open", found.Open) && Resolve(lookup, "FT_Close", found.Close) &&
      Resolve(lookup, "FT_ResetDevice", found.ResetDevice) &&
      Resolve(lookup, "FT_SetBaudRate", found.SetBaudRate) &&
      Resolve(lookup, "FT_SetFlowControl", found.SetFlowControl) &&
      Resolve(lookup, "FT_Purge", found.Purge) && Resolve(lookup, "FT_Write", found.Write) &&
      Resolve(lookup, "FT_Read", found.Read) &&
      Resolve(lookup, "FT_GetQueueStatus", found.GetQueueStatus) &&
      Resolve(lookup, "FT_GetDeviceInfo", found.GetDeviceInfo) &&
      Resolve(lookup, "FT_GetLatencyTimer", found.GetLatencyTimer) &&
      Resolve(lookup, "FT_SetLatencyTimer", found.SetLatencyTimer) &&
      Resolve(lookup, "FT_SetDataCharacteristics", found.SetDataCharacteristics);
  api = all ? found : D2xxApi{};
  return all;
}

}  // namespace zentor
