#include "platform/d2xx_loader_windows.h"

#include "platform/d2xx_loader.h"

namespace zentor {
namespace {

class DynamicD2xxLibrary final : public D2xxLibrary {
 public:
  ~DynamicD2xxLibrary() override { Unload(); }

  const D2xxApi* Load() override {
    if (module_ != nullptr) return &api_;
    HMODULE module = LoadD2xxModule();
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

HMODULE LoadD2xxModule() {
  // The program's folder, then the system folders.
  return ::LoadLibraryExA(kD2xxLibraryName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

D2xxLibrary& ProcessD2xxLibrary() {
  static DynamicD2xxLibrary library;
  return library;
}

}  // namespace zentor
