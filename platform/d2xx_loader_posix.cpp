#include <dlfcn.h>

#include "platform/d2xx_loader.h"

namespace zentor {
namespace {

class DynamicD2xxLibrary final : public D2xxLibrary {
 public:
  ~DynamicD2xxLibrary() override { Unload(); }

  const D2xxApi* Load() override {
    if (module_ != nullptr) return &api_;
    void* module = dlopen(kD2xxLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    D2xxApi api;
    const auto lookup = [module](const char* name) {
      return reinterpret_cast<D2xxEntry>(dlsym(module, name));
    };
    if (!ResolveD2xxApi(lookup, api)) {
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
