#include "platform/program_path.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace zentor {
namespace {

// Room for the first call; longer paths, up to the system's limit of 32,767
// characters, take larger buffers.
constexpr DWORD kFirstBufferChars = MAX_PATH;
constexpr DWORD kMaxPathChars = 32768;

}  // namespace

std::filesystem::path ProgramPath() {
  std::wstring buffer;
  for (DWORD size = kFirstBufferChars;; size = std::min(size * 2, kMaxPathChars)) {
    buffer.resize(size);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    // A cut name fills the whole buffer; only a shorter result is whole.
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (size == kMaxPathChars) return {};
  }
}

}  // namespace zentor
