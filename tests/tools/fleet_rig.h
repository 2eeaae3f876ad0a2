#pragma once

// What the in-process tests of zentor-tool's commands share: simulated CPMs
// served in this process on 127.0.0.1 (UDP or a pseudo-terminal) with their
// request record, the system's links on a clock that never sleeps, small
// firmware files, and a command run with its output captured.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/open_file_limit.h"
#include "platform/system_link_services.h"
#include "platform/locked_line_file.h"
#include "platform/system_clock.h"
#include "sim/sim_host.h"
#include "sim/sim_options.h"
#include "tests/support/sim_record.h"
#include "tests/support/temp_stream.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"
#include "tests/tools/thread_clock.h"
#include "tools/catalog_command.h"
#include "update/cpm_link.h"
#include "tools/flash_command.h"
#include "tools/flash_plan.h"
#include "tools/history_command.h"
#include "tools/outdated_command.h"
#include "tools/scan_command.h"
#include "tools/tool_args.h"
#include "tools/update_command.h"
#include "update/run_log.h"

namespace zentor::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kFormatImageWord = 0x0500;

// A log that keeps its lines; several threads may write.
class MemoryLog final : public LogSink {
 public:
  void WriteLine(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  }
  void Flush() override {}
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An open-file limit that stays as the test set it, and counts the raises.
class FixedFileLimit final : public OpenFileLimit {
 public:
  explicit FixedFileLimit(std::optional<size_t> files) : files_(files) {}
  std::optional<size_t> RaiseToMost() override {
    ++raised;
    return files_;
  }
  int raised = 0;

 private:
  std::optional<size_t> files_;
};

// A standard stream in a temporary file, read back after the command.
class CapturedStream {
 public:
  std::FILE* file() { return stream_.get(); }
  std::string Text() { return stream_.Text(); }

 private:
  TempStream stream_;
};

class ToolRig : public ::testing::Test {
 protected:
  ToolRig() {
    links_ = SystemLinkServices();
    links_.clock = &clock_;
  }
  ~ToolRig() override {
    if (host_) host_->Stop();
  }

  // Starts simulated CPMs with zentor-sim's options, each on a free port of
  // 127.0.0.1, with a request record.
  void StartSim(std::vector<std::string> args) {
    std::vector<std::string> all = {"zentor-sim", "--address", "127.0.0.1", "--port", "0",
                                    "--record", RecordPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& arg : all) argv.push_back(arg.c_str());
    sim::SimOptions options;
    const sim::SimParseResult parsed =
        sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &options);
    ASSERT_EQ(parsed.outcome, sim::ParseOutcome::kRun) << parsed.detail;
    host_ = std::make_unique<sim::SimHost>(
        std::move(options), SystemClock(), [](const std::string&) {}, [](const std::string&) {});
    const sim::SimStartError started = host_->Start();
    ASSERT_TRUE(started.ok()) << started.detail;
  }

  std::string RecordPath() const { return (dir_ / "requests.jsonl").string(); }
  // The history the commands of the rig append to and read.
  std::string HistoryPath() const { return (dir_ / "zentor-history.jsonl").string(); }
  std::vector<SimRecordLine> Record() const {
    std::string error;
    const auto lines = ReadSimRecord(RecordPath(), &error);
    EXPECT_TRUE(lines) << error;
    return lines ? *lines : std::vector<SimRecordLine>{};
  }

  // "127.0.0.1:PORT" of CPM number (from 1); the path of a serial one.
  std::string CpmText(size_t number) const {
    return "127.0.0.1:" + std::to_string(host_->port(number - 1));
  }
  CpmLink Cpm(size_t number) const {
    const auto link = ParseCpmLink(CpmText(number));
    EXPECT_TRUE(link.ok()) << link.error().detail;
    return link.ok() ? *link : CpmLink{};
  }

  // A format 0x0500 file (the file is the image) of size bytes named
  // "NAME VERSION"; returns its path.
  std::string Firmware(const std::string& file, const std::string& name,
                       const std::string& version, size_t size = 450, uint8_t seed = 1) {
    std::string payload(size - 64, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<char>((i * 7 + seed * 31) % 251);
    }
    const Bytes bytes = MakeZpk(kFormatImageWord, name, version, 0, payload);
    const fs::path path = dir_ / file;
    fs::create_directories(path.parent_path());
    WriteBytes(path, bytes);
    return path.string();
  }

  tool::FlashTarget Target(size_t cpm, uint8_t rack, uint8_t position, const std::string& file,
                           size_t line = 0) const {
    tool::FlashTarget target;
    target.line = line;
    target.cpm = Cpm(cpm);
    target.slot = FlashSlot{rack, position};
    target.firmware = file;
    const tool::FirmwareCheckResult check = tool::CheckFirmware(target);
    EXPECT_TRUE(check.ok()) << check.detail;
    return target;
  }

  // Whether the module holds the file's bytes from address 0 on.
  bool Holds(size_t cpm, uint8_t rack, uint8_t position, const std::string& file) {
    const std::string text = ReadText(file);
    return host_->WithCpm(cpm - 1, [&](sim::CpmSimulator& simulator) {
      const sim::SimModule* module = simulator.Module(rack, position);
      return module != nullptr && module->closing_write_received() &&
             std::equal(text.begin(), text.end(), module->memory().begin(),
                        [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    });
  }

  // Runs a zentor-tool command in this process, on this rig's links and
  // clock; interrupts, when given, stands for the signals.
  struct CommandRun {
    int code = 0;
    std::string out;
    std::string err;
  };
  CommandRun Command(const std::string& command, std::vector<std::string> args,
                     std::function<int()> interrupts = {}) {
    CapturedStream out;
    CapturedStream err;
    CapturedStream in;
    tool::ToolContext context(links_, clock_);
    context.out = out.file();
    context.err = err.file();
    // What a person types on the terminal, when the test is one.
    if (terminal_input) {
      std::fputs(terminal_input->c_str(), in.file());
      std::rewind(in.file());
      context.in = in.file();
      context.in_is_terminal = true;
    }
    context.firmware_folders = {dir_.string() + "/"};
    context.log_path = (dir_ / "tool.log").string();
    context.caption = "zentor-tool {ver. test}";
    context.local_time = [] { return std::string("24.12.26 06:00:00"); };
    context.start_time = [] { return std::string("2026-12-24T06:00:00+00:00"); };
    context.interrupts = interrupts ? interrupts : [] { return 0; };
    context.history_path = HistoryPath();
    context.history_origin = {"testhost", "tester", "zentor-tool", "1.0.3.16",
                              [] { return std::string("2027-01-02T10:00:00Z"); }};
    context.open_line_file = [](const std::string& path) -> std::unique_ptr<LineFile> {
      return std::make_unique<LockedLineFile>(path);
    };
    context.open_files = open_files_;
    int code = 0;
    if (command == "flash") code = tool::RunFlashCommand(args, context);
    if (command == "history") code = tool::RunHistoryCommand(args, context);
    if (command == "scan") code = tool::RunScanCommand(args, context);
    if (command == "catalog") code = tool::RunCatalogCommand(args, context);
    if (command == "outdated") code = tool::RunOutdatedCommand(args, context);
    if (command == "update") code = tool::RunUpdateCommand(args, context);
    return {code, out.Text(), err.Text()};
  }

  // Standard input is a terminal on which this is typed; none: no terminal.
  std::optional<std::string> terminal_input;

  TempDir temp_{std::string("fleet_") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path dir_ = temp_.path();
  ThreadClock clock_;
  LinkServices links_;
  std::unique_ptr<sim::SimHost> host_;
  // The open-file limit the commands see (none: no limit known).
  OpenFileLimit* open_files_ = nullptr;
};

// The requests of a record that write into slot of CPM cpm (from 1).
inline std::vector<SimRecordLine> WritesTo(const std::vector<SimRecordLine>& lines, int cpm,
                                           int slot) {
  constexpr int kWriteBlock = 0xA6;
  std::vector<SimRecordLine> writes;
  for (const SimRecordLine& line : lines) {
    if (line.cpm == cpm && line.slot == slot && line.command == kWriteBlock) writes.push_back(line);
  }
  return writes;
}

inline constexpr uint32_t kClosingTarget = 0x80010000;

}  // namespace zentor::testing
