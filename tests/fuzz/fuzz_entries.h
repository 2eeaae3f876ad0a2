#pragma once

// The bodies of the fuzz targets, callable from the libFuzzer drivers and
// from the replay test that runs the kept corpus and regression inputs in the
// normal build. Each body takes any bytes, must neither crash nor hang, and
// reports a broken promise of the code under test through FuzzCheck.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zentor::fuzz {

using Input = std::span<const uint8_t>;
using EntryFunction = void (*)(Input input);

struct FuzzEntry {
  const char* name;  // the folder name under corpus/ and regressions/
  EntryFunction run;
};

// Every target this build has (some need units that may be left out).
const std::vector<FuzzEntry>& FuzzEntries();

// Reports a broken promise: by default prints the message and aborts so
// libFuzzer keeps the input; the replay test installs a handler of its own.
void FuzzCheck(bool condition, std::string_view message);
using FailureHandler = std::function<void(std::string_view)>;
FailureHandler SetFailureHandler(FailureHandler handler);

// A folder of this process for a target's files, made on first use and
// removed when the process ends; on a memory file system when there is one.
const std::filesystem::path& WorkFolder(const char* tag);

// Reads the fuzz input front to back; past the end every read gives 0.
class InputReader {
 public:
  explicit InputReader(Input input) : input_(input) {}
  uint8_t Byte() { return at_ < input_.size() ? input_[at_++] : 0; }
  uint16_t Big16() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>((high << 8) | Byte());
  }
  // Up to count bytes, fewer at the end of the input.
  Input Take(size_t count) {
    const size_t n = count < Remaining() ? count : Remaining();
    const Input piece = input_.subspan(at_, n);
    at_ += n;
    return piece;
  }
  size_t Remaining() const { return input_.size() - at_; }
  bool Empty() const { return Remaining() == 0; }

 private:
  Input input_;
  size_t at_ = 0;
};

// The target bodies.
void FuzzEthAnswer(Input input);
void FuzzFirmwareFile(Input input);
void FuzzSettingsFile(Input input);
void FuzzCommandLine(Input input);
void FuzzSerialReceive(Input input);
void FuzzUsbReceive(Input input);
void FuzzModuleAnswers(Input input);
void FuzzFlashPlan(Input input);

}  // namespace zentor::fuzz
