#include <windows.h>

#include "platform/d2xx_loader.h"

namespace zentor {
namespace {

// The program's folder, then the system folders; the current folder and PATH
// are left out, so no stray copy there is loaded in the driver's place.
constexpr DWORD kSearchFolders = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

class DynamicD2xxLibrary final : public D2xxLibrary {
 public:
  ~DynamicD2xxLibrary() override { Unload(); }

  const D2xxApi* Load() override {
    if (module_ != nullptr) return &api_;
    HMODULE module = LoadLibraryExA(kD2xxLibraryName, nullptr, kSearchFolders);
    if (module == nullptr) return nullptr;
    D2xxApi api;
    const auto lookup = [module](const char* name) {
      return reinterpret_cast<D2xxEntry>(GetProcAddress(module, name));
    };
    if (!ResolveD2xxApi(lookup, api)) {
      FreeLibrary(module);
      return nullptr;
    }
    module_ = module;
    api_ = api;
    return &api_;
  }

  void Unload() override {
    if (module_ == nullptr) return;
    FreeLibrary(module_);
    module_ = nullptr;
    api_ = D2xxApi{};
  }

  bool IsLoaded() const override { return module_ != nullptr; }

 private:
  HMODULE module_ = nullptr;
  D2xxApi api_;
};

}  // namespace

D2xxLibrary& ProcessD2xxLibrary() {
  static DynamicD2xxLibrary library;
  return library;
}

}  // namespace zentor
