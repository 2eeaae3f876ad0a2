#pragma once

// One whole unattended FLASH run (find and decode the file, open the link,
// read the CPM, write the module, close) of the real run, flash session and
// CPM client against the simulated CPM, through the in-process socket and a
// fake clock, and the checks every run must pass whatever faults the CPM or
// the module show.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "plccom/link_description.h"
#include "update/flash_run.h"
#include "update/run_log.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "sim/sim_module.h"
#include "tests/support/fake_clock.h"
#include "update/flash_session.h"

namespace zentor::faults {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Bounds of waiting, from the link's and the update sequence's constants.
inline constexpr uint32_t kAnswerWaitMs = 100 * 10;  // 100 polls of 10 ms
inline constexpr uint32_t kRetryPauseMs = 10;
inline constexpr uint32_t kExchangeMaxMs = 4 * kAnswerWaitMs + 2 * kRetryPauseMs;
inline constexpr uint32_t kTunnelPauseMs = 50;
inline constexpr uint32_t kIdentStepMs = 5;
inline constexpr uint32_t kIdentRetryPauseMs = 500;
inline constexpr uint32_t kFirstPollWaitMs = 1000;
inline constexpr uint32_t kPollWaitMs = 60;
inline constexpr uint32_t kClosingFirstWaitMs = 5000;
inline constexpr uint32_t kClosingPollWaitMs = 1000;
inline constexpr int kBlockPolls = 50;
inline constexpr int kClosingPolls = 10;
inline constexpr size_t kBlockSize = 200;
// The longest quiet time between two requests the CPM sees: the tunnel pause
// and the wait before the first status request after the closing write.
inline constexpr uint32_t kMaxRequestGapMs = kTunnelPauseMs + kClosingFirstWaitMs;

// Requests (each up to four attempts) a run may make for an image of blocks.
inline uint64_t MaxExchanges(uint64_t blocks) {
  const uint64_t open = 3;
  const uint64_t connect = 3 + 4;
  const uint64_t control_words = 2;
  // The identification read before the write and the one after it.
  const uint64_t ident = 3 + 3;
  return open + connect + control_words + ident + blocks * (1 + kBlockPolls) + 1 + kClosingPolls;
}

// The longest a run may take: every exchange at its worst, every pause and
// every poll wait at its longest.
inline uint64_t MaxRunMs(uint64_t blocks) {
  const uint64_t pauses =
      2 * (3 * kIdentRetryPauseMs + 3 * (kTunnelPauseMs + kIdentStepMs)) +
      blocks * (kTunnelPauseMs + kBlockPolls * (kTunnelPauseMs + kFirstPollWaitMs)) +
      kFirstPollWaitMs + kTunnelPauseMs + kClosingPolls * (kTunnelPauseMs + kClosingFirstWaitMs);
  return MaxExchanges(blocks) * kExchangeMaxMs + pauses;
}

// Exit codes of a run.
inline constexpr int32_t kResultOk = exit_code::kSuccess;
inline constexpr int32_t kResultCpmNotReady = exit_code::kCpmNotReady;
inline constexpr int32_t kResultCpmNotReachable = exit_code::kCpmNotReachable;
inline constexpr int32_t kResultWriteFailed = exit_code::kNotWritten;
inline constexpr int32_t kResultIdentNotRead = exit_code::kIdentNotRead;

// The front-end of an unattended run: counts the boxes (the three check
// boxes show in both modes).
class FaultFrontEnd final : public RunFrontEnd {
 public:
  bool ShowBox(const BoxRequest& request) override {
    boxes.push_back(request);
    return true;
  }
  void ProgressBegins(int64_t) override {}
  void ProgressAt(int64_t) override {}
  void ProgressEnds() override {}
  void AddressReached(const std::string&) override {}

  std::vector<BoxRequest> boxes;
};

// Answers of the in-process socket, some of them held back: a late answer
// arrives after the link stopped waiting for it, so it carries the number of
// an older request when it is read.
class LateAnswerSocket final : public DatagramSocket {
 public:
  LateAnswerSocket(std::unique_ptr<sim::InProcessSocket> inner, testing::FakeClock& clock,
                   double late_probability, uint32_t seed)
      : inner_(std::move(inner)), clock_(clock), late_(late_probability), rng_(seed) {}

  int Open() override { return inner_->Open(); }
  int SetNonBlocking() override { return inner_->SetNonBlocking(); }
  int Connect(const CpmAddress& cpm) override { return inner_->Connect(cpm); }
  int PendingBytes(uint32_t* count) override {
    *count = Due() ? static_cast<uint32_t>(queue_.front().bytes.size()) : 0;
    return 0;
  }
  int Send(const uint8_t* data, size_t length) override {
    const int error = inner_->Send(data, length);
    if (error != 0) return error;
    const bool late = static_cast<double>(rng_()) / 4294967296.0 < late_;
    const uint32_t delay = late ? kAnswerWaitMs + static_cast<uint32_t>(rng_() % 2000) : 0;
    uint32_t size = 0;
    while (inner_->PendingBytes(&size) == 0 && size > 0) {
      Bytes bytes(size);
      size_t got = 0;
      if (inner_->Receive(bytes.data(), bytes.size(), &got) != 0) break;
      bytes.resize(got);
      queue_.push_back({clock_.TickCount() + delay, std::move(bytes)});
    }
    // Answers leave in the order they become due.
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const Held& a, const Held& b) { return a.due < b.due; });
    return 0;
  }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    *received = 0;
    if (!Due()) return 11;
    const Bytes& bytes = queue_.front().bytes;
    *received = std::min(capacity, bytes.size());
    std::copy_n(bytes.begin(), *received, buffer);
    queue_.pop_front();
    return 0;
  }
  void WaitReadable(std::chrono::milliseconds timeout) override {
    if (Due()) return;
    uint32_t wait = static_cast<uint32_t>(timeout.count());
    if (!queue_.empty()) wait = std::min(wait, queue_.front().due - clock_.TickCount());
    clock_.Sleep(std::chrono::milliseconds(wait));
  }
  void Close() override {
    queue_.clear();
    inner_->Close();
  }

 private:
  struct Held {
    uint32_t due;
    Bytes bytes;
  };
  bool Due() const {
    return !queue_.empty() && static_cast<int32_t>(clock_.TickCount() - queue_.front().due) >= 0;
  }

  std::unique_ptr<sim::InProcessSocket> inner_;
  testing::FakeClock& clock_;
  double late_;
  std::mt19937 rng_;
  std::deque<Held> queue_;
};

// Bytes that differ from the erased 0xFF and from their neighbours.
inline Bytes PatternImage(size_t size, uint32_t seed) {
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + seed) % 0xFF);
  return image;
}

// A format 0x0400 .zpk file: the 64-byte header and the image as Intel HEX.
inline Bytes MakeHexZpk(const Bytes& image, uint32_t start_offset) {
  std::string hex;
  char piece[16];
  for (size_t at = 0; at < image.size(); at += 16) {
    const size_t count = std::min<size_t>(16, image.size() - at);
    unsigned sum = static_cast<unsigned>(count + (at >> 8) + (at & 0xFF));
    std::snprintf(piece, sizeof piece, ":%02X%04X00", static_cast<unsigned>(count),
                  static_cast<unsigned>(at));
    hex += piece;
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(piece, sizeof piece, "%02X", image[at + i]);
      hex += piece;
      sum += image[at + i];
    }
    std::snprintf(piece, sizeof piece, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    hex += piece;
  }
  hex += ":00000001FF\r\n";
  Bytes zpk(64, 0);
  const auto put = [&zpk](size_t at, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) zpk[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, 0x0400, 2);
  put(2, 64, 2);
  const std::string name = "FAULT-FW";
  std::copy(name.begin(), name.end(), zpk.begin() + 4);
  const std::string version = "V1.00";
  std::copy(version.begin(), version.end(), zpk.begin() + 20);
  put(44, static_cast<uint32_t>(hex.size()), 4);
  put(52, start_offset, 4);
  zpk.insert(zpk.end(), hex.begin(), hex.end());
  return zpk;
}

// A folder of this process for firmware files, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("zentor_faults_" + tag + "_" + std::to_string(::getpid()) +
                                         "_" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The identification of the fault's firmware file, which its module reports
// once written.
inline constexpr char kFaultIdentText[] = "FAULT-FW V1.00";

inline sim::SimModuleConfig WrittenModule() {
  sim::SimModuleConfig module;
  module.ident_after = kFaultIdentText;
  return module;
}

struct RunSetup {
  sim::CpmConfig cpm;
  sim::SimModuleConfig module = WrittenModule();
  size_t image_size = 450;
  uint32_t start_offset = 0;
  double late_answers = 0.0;
  uint32_t seed = 1;
  // The run's log file; none when empty.
  std::string log_path;
};

struct RunOutcome {
  int32_t code = -1;
  FlashOutcome kind = FlashOutcome::kSucceeded;
  RunResult result;
  uint32_t elapsed_ms = 0;
  uint32_t longest_gap_ms = 0;
  size_t requests = 0;
  uint64_t blocks = 0;
};

// One unattended FLASH run of the fault's firmware file.
class FaultRun {
 public:
  explicit FaultRun(RunSetup setup)
      : setup_(std::move(setup)),
        folder_("run"),
        clock_(100000 + setup_.seed),
        simulator_(setup_.cpm, clock_),
        module_(simulator_.AddModule(setup_.module)) {
    image_ = PatternImage(setup_.image_size, setup_.seed);
    zpk_ = folder_.path() / "fault.zpk";
    const Bytes zpk = MakeHexZpk(image_, setup_.start_offset);
    std::ofstream(zpk_, std::ios::binary)
        .write(reinterpret_cast<const char*>(zpk.data()), static_cast<std::streamsize>(zpk.size()));
  }

  RunOutcome Run() {
    LinkServices services;
    services.clock = &clock_;
    const double late = setup_.late_answers;
    const uint32_t seed = setup_.seed;
    services.make_socket = [this, late, seed]() -> std::unique_ptr<DatagramSocket> {
      auto inner = std::make_unique<sim::InProcessSocket>(simulator_, clock_);
      if (late <= 0.0) return inner;
      return std::make_unique<LateAnswerSocket>(std::move(inner), clock_, late, seed);
    };

    RunOutcome outcome;
    const uint32_t start = clock_.TickCount();
    LogFile log;
    if (!setup_.log_path.empty()) log.Open(setup_.log_path);
    FlashJob job;
    job.file_text = zpk_.string();
    job.address = CpmAddressEntry::Read("127.0.0.1", 0);
    job.rack = setup_.module.rack;
    job.position = setup_.module.position;
    job.unattended = true;
    job.caption = "Zentor";
    const RunContext context{
        log, clock_, services, {folder_.path().string() + "/"}, [] { return std::string("now"); }};
    const zentor::RunOutcome run = RunFlash(job, front_, context);
    outcome.code = run.exit_code;
    outcome.result = run.result;
    outcome.kind = run.result.flash.outcome;
    log.Close();
    outcome.elapsed_ms = clock_.TickCount() - start;
    const auto& requests = simulator_.requests();
    outcome.requests = requests.size();
    uint32_t previous = start;
    for (const auto& request : requests) {
      outcome.longest_gap_ms = std::max(outcome.longest_gap_ms, request.tick - previous);
      previous = request.tick;
    }
    const uint64_t sent =
        setup_.start_offset < image_.size() ? image_.size() - setup_.start_offset : 0;
    outcome.blocks = (sent + kBlockSize - 1) / kBlockSize;
    return outcome;
  }

  // The module holds the image from the start offset on, and the last write
  // it accepted is the closing write.
  bool ModuleHoldsImage() const {
    const auto memory = module_.memory();
    for (size_t i = setup_.start_offset; i < image_.size(); ++i) {
      if (memory[i] != image_[i]) return false;
    }
    const auto& writes = module_.writes();
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
      if (it->accepted) return it->target == sim::kClosingTarget && it->data_count == 0;
    }
    return false;
  }

  // The session's own waits, in order: every pause but the tunnel's and the
  // identification steps'.
  std::vector<uint32_t> Waits() const {
    std::vector<uint32_t> waits;
    for (const auto sleep : clock_.sleeps) {
      const auto ms = static_cast<uint32_t>(sleep.count());
      if (ms != kTunnelPauseMs && ms != kIdentStepMs) waits.push_back(ms);
    }
    return waits;
  }

  // What every run must show: a known result code that fits the way the
  // session ended, success only with the image in the module, and no wait
  // beyond the bounds.
  void ExpectSound(const RunOutcome& outcome) const {
    EXPECT_TRUE(outcome.code == kResultOk || outcome.code == kResultCpmNotReady ||
                outcome.code == kResultCpmNotReachable || outcome.code == kResultWriteFailed ||
                outcome.code == kResultIdentNotRead)
        << "code " << outcome.code;
    // 6 only for a module written but silent about it afterwards.
    EXPECT_EQ(outcome.code == kResultIdentNotRead,
              outcome.kind == FlashOutcome::kNotIdentifiedAfterWrite);
    if (outcome.code == kResultIdentNotRead) {
      EXPECT_TRUE(ModuleHoldsImage()) << "6 for a module that was not written";
    }
    EXPECT_EQ(outcome.result.stage, RunStage::kSession);
    EXPECT_EQ(outcome.code == kResultOk, outcome.kind == FlashOutcome::kSucceeded);
    EXPECT_EQ(outcome.code == kResultCpmNotReachable,
              outcome.kind == FlashOutcome::kCpmNotReachable);
    EXPECT_EQ(outcome.code == kResultCpmNotReady, outcome.kind == FlashOutcome::kCpmNotReady);
    // Nobody declines or cancels an unattended run, and no fault of a link
    // or a module may raise an error.
    EXPECT_NE(outcome.kind, FlashOutcome::kDeclined);
    EXPECT_NE(outcome.kind, FlashOutcome::kCancelled);
    EXPECT_NE(outcome.kind, FlashOutcome::kUnexpectedError) << outcome.result.flash.message;
    if (outcome.code == kResultOk) {
      EXPECT_TRUE(ModuleHoldsImage()) << "success reported for a module without the image";
    }
    EXPECT_LE(outcome.longest_gap_ms, kMaxRequestGapMs + kAnswerWaitMs + kRetryPauseMs);
    EXPECT_LE(outcome.elapsed_ms, MaxRunMs(outcome.blocks));
    EXPECT_LE(outcome.requests, 4 * MaxExchanges(outcome.blocks));
  }

  sim::CpmSimulator& simulator() { return simulator_; }
  sim::SimModule& module() { return module_; }
  const FaultFrontEnd& front() const { return front_; }
  const Bytes& image() const { return image_; }

 private:
  RunSetup setup_;
  TempFolder folder_;
  testing::FakeClock clock_;
  sim::CpmSimulator simulator_;
  sim::SimModule& module_;
  FaultFrontEnd front_;
  Bytes image_;
  fs::path zpk_;
};

}  // namespace zentor::faults
