#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "tests/fuzz/fuzz_entries.h"

namespace zentor::fuzz {
namespace {

FailureHandler& Handler() {
  static FailureHandler handler;
  return handler;
}

// Removes the work folders when the process ends.
struct Folders {
  ~Folders() {
    std::error_code ec;
    for (const auto& [tag, path] : paths) std::filesystem::remove_all(path, ec);
  }
  std::map<std::string, std::filesystem::path> paths;
};

}  // namespace

const std::filesystem::path& WorkFolder(const char* tag) {
  static Folders folders;
  auto it = folders.paths.find(tag);
  if (it == folders.paths.end()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path path = base / ("zentor_fuzz_" + std::string(tag) + "_" + std::to_string(::getpid()));
    fs::create_directories(path, ec);
    it = folders.paths.emplace(tag, std::move(path)).first;
  }
  return it->second;
}

void FuzzCheck(bool condition, std::string_view message) {
  if (condition) return;
  if (Handler()) {
    Handler()(message);
    return;
  }
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::abort();
}

FailureHandler SetFailureHandler(FailureHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

const std::vector<FuzzEntry>& FuzzEntries() {
  static const std::vector<FuzzEntry> entries = {
      {"eth_answer", FuzzEthAnswer},         {"firmware_file", FuzzFirmwareFile},
      {"settings_file", FuzzSettingsFile},   {"command_line", FuzzCommandLine},
      {"serial_receive", FuzzSerialReceive}, {"usb_receive", FuzzUsbReceive},
      {"module_answers", FuzzModuleAnswers}, {"flash_plan", FuzzFlashPlan},
  };
  return entries;
}

}  // namespace zentor::fuzz
