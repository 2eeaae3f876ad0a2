// Module answers reaching the tunnel and the flash session: the simulated
// CPM passes every loader message to a module stand-in whose answers (of any
// length) come from the fuzz input. Whatever the module says, the session
// must keep to its poll limits and report success only when every block and
// the closing write were acknowledged with the single byte 0xE5 and a status
// without the busy bit followed; a refused block is reported with its number.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fwfile/firmware_image.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "sim/sim_module.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/fake_clock.h"
#include "update/flash_session.h"

namespace zentor::fuzz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kRack = 1;
constexpr uint8_t kPosition = 2;
constexpr uint8_t kLetModuleAnswer = 0xFF;  // answer length code: the real loader answers
constexpr size_t kBlockSize = 200;
constexpr uint32_t kImageBase = 0x80000000u;
constexpr uint32_t kClosingTarget = 0x80010000u;
constexpr uint8_t kBusyBit = 0x20;
constexpr size_t kBlockPolls = 50;
constexpr size_t kClosingPolls = 10;

// Ready-image files (format 0x0500: the whole file is the image) of one, two
// and three blocks, written once per process.
const std::vector<fs::path>& ImageFiles() {
  static const std::vector<fs::path> files = [] {
    const fs::path& folder = WorkFolder("update");
    std::vector<fs::path> paths;
    for (size_t size : {150u, 400u, 517u}) {
      Bytes file(size);
      for (size_t i = 0; i < size; ++i) file[i] = static_cast<uint8_t>(i * 13 + 1);
      file[0] = 0x00;
      file[1] = 0x05;  // format word 0x0500, little-endian
      file[2] = 64;
      file[3] = 0;
      const fs::path path = folder / ("image" + std::to_string(size) + ".zpk");
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
      paths.push_back(path);
    }
    return paths;
  }();
  return files;
}

struct Exchange {
  Bytes message;
  Bytes answer;
};

// Answers from the input: a length byte and that many bytes each, or the
// length code 0xFF to let a real simulated loader answer; silence once the
// input is used up.
class ScriptedModule final : public sim::ModuleHandler {
 public:
  explicit ScriptedModule(InputReader& in) : in_(in), loader_(LoaderConfig()) {}

  Bytes HandleMessage(std::span<const uint8_t> message, uint32_t tick) override {
    Bytes answer;
    if (!in_.Empty()) {
      const uint8_t length = in_.Byte();
      if (length == kLetModuleAnswer) {
        answer = loader_.HandleMessage(message, tick);
      } else {
        const Input bytes = in_.Take(length);
        answer.assign(bytes.begin(), bytes.end());
      }
    }
    // The CPM passes at most its answer area back.
    if (answer.size() > kDataAreaSize) answer.resize(kDataAreaSize);
    log.push_back({Bytes(message.begin(), message.end()), answer});
    return answer;
  }

  std::vector<Exchange> log;

 private:
  static sim::SimModuleConfig LoaderConfig() {
    sim::SimModuleConfig config;
    config.rack = kRack;
    config.position = kPosition;
    config.require_prepare = false;
    return config;
  }

  InputReader& in_;
  sim::SimModule loader_;
};

class QuietObserver final : public FlashObserver {
 public:
  explicit QuietObserver(bool yes) : yes_(yes) {}
  bool ConfirmFlash(const std::string&) override { return yes_; }

 private:
  bool yes_;
};

uint32_t Target(const Bytes& message) {
  return (uint32_t{message[4]} << 24) | (uint32_t{message[5]} << 16) | (uint32_t{message[6]} << 8) |
         message[7];
}

bool IsWrite(const Bytes& m) { return m.size() >= 9 && m[2] == 0xA6; }
bool IsStatus(const Bytes& m) { return m.size() == 3 && m[2] == 0x14; }
bool IsAck(const Bytes& a) { return a.size() == 1 && a[0] == 0xE5; }

// The poll limits hold on every run: at most 50 status requests after a
// block, at most 10 after the closing write, at most two identification reads
// before the write and two after it.
void CheckLimits(const std::vector<Exchange>& log) {
  size_t polls = 0;
  size_t limit = kBlockPolls;
  size_t ident_reads_before_write = 0;
  size_t ident_reads_after_write = 0;
  bool wrote = false;
  for (const Exchange& e : log) {
    if (e.message.size() == 3 && e.message[2] == 0x95) {
      ++(wrote ? ident_reads_after_write : ident_reads_before_write);
    }
    if (IsWrite(e.message)) {
      wrote = true;
      polls = 0;
      limit = Target(e.message) == kClosingTarget ? kClosingPolls : kBlockPolls;
    } else if (IsStatus(e.message)) {
      ++polls;
      FuzzCheck(polls <= limit, "more status requests than the poll limit");
    }
  }
  // One read before the first block and one after the closing write, each
  // repeated once at the most.
  FuzzCheck(ident_reads_before_write <= 2, "identification read more than twice before the write");
  FuzzCheck(ident_reads_after_write <= 2, "identification read more than twice after the write");
}

// Success needs each block acknowledged with its own data, the closing write
// acknowledged and a not-busy status after it.
void CheckSuccess(const std::vector<Exchange>& log, const Bytes& image) {
  for (size_t offset = 0; offset < image.size(); offset += kBlockSize) {
    const size_t length = std::min(kBlockSize, image.size() - offset);
    bool written = false;
    for (const Exchange& e : log) {
      if (!IsWrite(e.message) || Target(e.message) != kImageBase + offset) continue;
      if (e.message.size() != length + 9) continue;
      const bool same = std::equal(image.begin() + static_cast<std::ptrdiff_t>(offset),
                                   image.begin() + static_cast<std::ptrdiff_t>(offset + length),
                                   e.message.begin() + 8);
      written = written || (same && IsAck(e.answer));
    }
    FuzzCheck(written, "success without an acknowledged block");
  }
  size_t last_write = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    if (IsWrite(log[i].message)) last_write = i;
  }
  FuzzCheck(last_write < log.size() && Target(log[last_write].message) == kClosingTarget &&
                IsAck(log[last_write].answer),
            "success without an acknowledged closing write");
  const Exchange& last = log.back();
  FuzzCheck(IsStatus(last.message) && last.answer.size() >= 3 && (last.answer[2] & kBusyBit) == 0,
            "success without a not-busy status after the closing write");
}

}  // namespace

void FuzzModuleAnswers(Input input) {
  InputReader in(input);
  const uint8_t setup = in.Byte();
  const fs::path& file = ImageFiles()[setup % 3];

  testing::FakeClock clock(5000);
  sim::CpmSimulator simulator(sim::CpmConfig{}, clock);
  auto handler = std::make_unique<ScriptedModule>(in);
  ScriptedModule& module = *handler;
  simulator.SetHandler(static_cast<uint8_t>(kRack * 16 + kPosition), std::move(handler));

  LinkServices services;
  services.clock = &clock;
  services.make_socket = sim::InProcessSocketFactory(simulator, clock);
  OpenedLink opened = OpenLink("E", "127.0.0.1", 0, "0", services);
  if (opened.code != OpenCode::kOpen) {
    FuzzCheck(false, "the link to the simulator did not open");
    return;
  }
  CpmClient plc(std::move(opened.link), clock);

  QuietObserver observer((setup & 0x10) == 0);
  FirmwareResult<FirmwareImage> image = LoadFirmwareFile(file);
  FuzzCheck(image.ok(), "the fixture's firmware file did not decode");
  if (!image.ok()) return;
  FlashSession session(*image, FlashSlot{kRack, kPosition}, clock, observer);
  const FlashResult result = session.WriteModule(plc);
  CheckLimits(module.log);
  if (result.ok()) CheckSuccess(module.log, image->bytes);
  if (result.outcome == FlashOutcome::kBlockRefused) {
    FuzzCheck(result.block >= 1 && result.block <= result.block_count,
              "a refused block outside the image's blocks");
  }
  FuzzCheck(result.outcome != FlashOutcome::kUnexpectedError, "the session raised an error");
}

}  // namespace zentor::fuzz
