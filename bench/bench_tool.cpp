#include "bench/bench_tool.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>

#include "fwfile/zpk_file.h"

namespace zentor::bench {
namespace {

constexpr uint64_t kTunnelPauseMs = 50;
constexpr uint64_t kIdentStepPauseMs = 5;
constexpr uint64_t kFirstPollWaitMs = 1000;
constexpr uint64_t kPollWaitMs = 60;
constexpr uint64_t kClosingFirstWaitMs = 5000;
constexpr int kSimReadyWaitMs = 30000;

}  // namespace

uint64_t IdentFloorMs() { return 2 * kTunnelPauseMs + kIdentStepPauseMs; }

uint64_t ModuleFloorMs(uint64_t blocks) {
  uint64_t total = IdentFloorMs();
  for (uint64_t i = 0; i < blocks; ++i) {
    total += kTunnelPauseMs + (i == 0 ? kFirstPollWaitMs : kPollWaitMs) + kTunnelPauseMs;
  }
  total += (blocks == 0 ? kFirstPollWaitMs : kPollWaitMs) + kTunnelPauseMs;
  total += kClosingFirstWaitMs + kTunnelPauseMs;
  return total;
}

uint64_t ScanFloorMs(unsigned first, unsigned last, size_t modules) {
  constexpr unsigned kPositionsPerRack = 16;
  const size_t slots = (last - first + 1) * kPositionsPerRack + 1;
  const uint64_t empty_slot = IdentFloorMs() + kIdentStepPauseMs + kTunnelPauseMs;
  return modules * IdentFloorMs() + (slots - modules) * empty_slot;
}

uint64_t BlocksOf(size_t image_bytes) { return (image_bytes + kBlockSize - 1) / kBlockSize; }

void WriteImageZpk(const std::string& path, const std::string& name, const std::string& version,
                   size_t image_bytes) {
  FirmwareHeader header;
  header.format_word = kFormatImage;
  header.header_length = kFirmwareHeaderSize;
  std::copy(name.begin(), name.end(), header.name.begin());
  std::copy(version.begin(), version.end(), header.version.begin());
  header.payload_length = static_cast<uint32_t>(image_bytes - kFirmwareHeaderSize);
  const auto header_bytes = EncodeFirmwareHeader(header);
  std::vector<unsigned char> file(header_bytes.begin(), header_bytes.end());
  while (file.size() < image_bytes) file.push_back(static_cast<unsigned char>(file.size() * 13));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

bool ReadSimPorts(BenchChild& sim, size_t cpms, std::vector<int>& ports) {
  if (!sim.started()) return false;
  for (size_t k = 0; k < cpms; ++k) {
    const std::string port =
        sim.WaitForLine(std::regex("zentor-sim ready on 127\\.0\\.0\\.1:([0-9]+)"), kSimReadyWaitMs);
    if (port.empty()) return false;
    ports.push_back(std::stoi(port));
  }
  return true;
}

ToolRun RunTool(const std::vector<std::string>& argv) {
  ToolRun run;
  const auto start = std::chrono::steady_clock::now();
  BenchChildOptions options;
  options.quiet = true;
  BenchChild tool(argv, options);
  rusage usage{};
  run.status = tool.Wait(&usage);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.rss_kib = usage.ru_maxrss;
  return run;
}

size_t CountLines(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

}  // namespace zentor::bench
