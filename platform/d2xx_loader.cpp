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

}  // namespace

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
