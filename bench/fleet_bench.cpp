// A flash plan of 8 simulated CPMs with 4 modules each (images of 8,000
// bytes, 40 blocks), run by zentor-tool as a process with the real clock
// against zentor-sim on 127.0.0.1: the plan's wall time against the floor of
// one CPM's four modules (the waits the tunnel and the session prescribe),
// the time a loop of 32 single runs would take, the tool's CPU time and peak
// memory. Then a scan of all 81 slots of one CPM with 4 modules present,
// beside the time of 4 identification reads.
//
//   fleet_bench [--tool PATH] [--sim PATH] [--silent-scan]
//
// --silent-scan also scans a CPM that leaves empty slots unanswered (about
// a second per empty slot). Without paths the programs are taken from the
// build tree next to this one.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_child.h"
#include "fwfile/zpk_file.h"

namespace {

namespace fs = std::filesystem;
using zentor::bench::BenchChild;
using zentor::bench::BenchChildOptions;

constexpr int kCpms = 8;
constexpr int kModulesPerCpm = 4;
constexpr size_t kImageSize = 8000;
constexpr uint64_t kBlockSize = 200;
constexpr double kWallTargetFactor = 1.05;
constexpr double kCpuTargetShare = 0.02;
constexpr long kRssTargetKiB = 60 * 1024;
constexpr int kSimReadyWaitMs = 10000;
constexpr int kScanModules = 4;
constexpr int kScanSlots = 81;

// Waits prescribed for one module, in milliseconds (as the flash benchmark
// counts them): the identification (two sends and the step pause), per
// block one write and one status request each after a tunnel pause and the
// poll wait before the status, the wait before the closing write, its send,
// the 5000 ms wait and one status request.
constexpr uint64_t kTunnelPauseMs = 50;
constexpr uint64_t kIdentStepPauseMs = 5;
constexpr uint64_t kFirstPollWaitMs = 1000;
constexpr uint64_t kPollWaitMs = 60;
constexpr uint64_t kClosingFirstWaitMs = 5000;

constexpr uint64_t IdentFloorMs() { return 2 * kTunnelPauseMs + kIdentStepPauseMs; }

uint64_t ModuleFloorMs(uint64_t blocks) {
  uint64_t total = IdentFloorMs();
  for (uint64_t i = 0; i < blocks; ++i) {
    total += kTunnelPauseMs + (i == 0 ? kFirstPollWaitMs : kPollWaitMs) + kTunnelPauseMs;
  }
  total += (blocks == 0 ? kFirstPollWaitMs : kPollWaitMs) + kTunnelPauseMs;
  total += kClosingFirstWaitMs + kTunnelPauseMs;
  return total;
}

// A ready-image firmware file (format 0x0500): header and payload are the image.
void WriteImageZpk(const std::string& path) {
  zentor::FirmwareHeader header;
  header.format_word = zentor::kFormatImage;
  header.header_length = zentor::kFirmwareHeaderSize;
  const std::string name = "FLEET BENCH";
  const std::string version = "V2.00";
  std::copy(name.begin(), name.end(), header.name.begin());
  std::copy(version.begin(), version.end(), header.version.begin());
  header.payload_length = kImageSize - zentor::kFirmwareHeaderSize;
  const auto header_bytes = zentor::EncodeFirmwareHeader(header);
  std::vector<unsigned char> file(header_bytes.begin(), header_bytes.end());
  while (file.size() < kImageSize) file.push_back(static_cast<unsigned char>(file.size() * 13));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Starts zentor-sim and reads the port of each of its CPMs.
bool StartSim(BenchChild& sim, int cpms, std::vector<int>& ports) {
  if (!sim.started()) return false;
  for (int k = 0; k < cpms; ++k) {
    const std::string port =
        sim.WaitForLine(std::regex("zentor-sim ready on 127\\.0\\.0\\.1:([0-9]+)"), kSimReadyWaitMs);
    if (port.empty()) return false;
    ports.push_back(std::stoi(port));
  }
  return true;
}

struct ToolRun {
  int status = -1;
  double wall = 0;
  double cpu = 0;
  long rss_kib = 0;
};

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

size_t CountLines(const fs::path& path, const std::string& text) {
  std::ifstream in(path);
  size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

// Scans racks 0 to 4 of a CPM with modules at four slots; the wall time.
bool Scan(const std::string& tool, const std::string& sim, bool silent, double& wall) {
  std::vector<std::string> argv = {sim, "--address", "127.0.0.1", "--port", "0"};
  if (silent) argv.insert(argv.end(), {"--empty-slot", "silent"});
  for (const char* slot : {"0:1", "1:5", "2:9", "4:16"}) argv.insert(argv.end(), {"--module", slot});
  BenchChildOptions options;
  options.capture_output = true;
  BenchChild server(argv, options);
  std::vector<int> ports;
  if (!StartSim(server, 1, ports)) return false;
  const ToolRun run = RunTool(
      {tool, "scan", "127.0.0.1:" + std::to_string(ports[0]), "--json"});
  wall = run.wall;
  return run.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  std::string tool = (here / "../tools/zentor-tool").lexically_normal().string();
  std::string sim = (here / "../sim/zentor-sim").lexically_normal().string();
  bool silent_scan = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tool" && i + 1 < argc) {
      tool = argv[++i];
    } else if (arg == "--sim" && i + 1 < argc) {
      sim = argv[++i];
    } else if (arg == "--silent-scan") {
      silent_scan = true;
    } else {
      std::fprintf(stderr, "Usage: fleet_bench [--tool PATH] [--sim PATH] [--silent-scan]\n");
      return 64;
    }
  }
  const fs::path folder =
      fs::temp_directory_path() / ("zentor_fleet_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  WriteImageZpk((folder / "fleet.zpk").string());

  // Modules of the file's family, which the tool writes without asking.
  std::vector<std::string> sim_argv = {sim,      "--address", "127.0.0.1",   "--port",
                                       "0",      "--cpms",    std::to_string(kCpms),
                                       "--ident", "FLEET V1.00"};
  for (int m = 0; m < kModulesPerCpm; ++m) {
    sim_argv.insert(sim_argv.end(), {"--module", "0:" + std::to_string(m)});
  }
  BenchChildOptions sim_options;
  sim_options.capture_output = true;
  std::vector<int> ports;
  int result = 0;
  {
    BenchChild server(sim_argv, sim_options);
    if (!StartSim(server, kCpms, ports)) {
      std::fprintf(stderr, "fleet_bench: the simulator did not start\n");
      return 2;
    }
    std::ofstream plan(folder / "plan.csv");
    plan << "cpm,rack,pos,firmware\n";
    for (int m = 0; m < kModulesPerCpm; ++m) {
      for (const int port : ports) plan << "127.0.0.1:" << port << ",0," << m << ",fleet.zpk\n";
    }
    plan.close();

    const ToolRun run = RunTool({tool, "flash", "--plan", (folder / "plan.csv").string(),
                                 "--report", (folder / "report.jsonl").string(), "--log",
                                 (folder / "zentor.log").string()});
    const size_t written = CountLines(folder / "report.jsonl", "\"result\":\"written\"");
    const uint64_t blocks = (kImageSize + kBlockSize - 1) / kBlockSize;
    const double module_floor = static_cast<double>(ModuleFloorMs(blocks)) / 1000.0;
    const double cpm_floor = kModulesPerCpm * module_floor;
    const double loop = kCpms * kModulesPerCpm * module_floor;
    const bool wall_ok = run.wall <= kWallTargetFactor * cpm_floor;
    const bool cpu_ok = run.cpu <= kCpuTargetShare * run.wall;
    const bool rss_ok = run.rss_kib <= kRssTargetKiB;
    std::printf("plan             : %d CPMs x %d modules, %zu bytes each (%llu blocks)\n", kCpms,
                kModulesPerCpm, kImageSize, static_cast<unsigned long long>(blocks));
    std::printf("result           : exit %d, %zu of %d targets written\n", run.status, written,
                kCpms * kModulesPerCpm);
    std::printf("floor, one CPM   : %.3f s (4 x %.3f s)\n", cpm_floor, module_floor);
    std::printf("wall, the plan   : %.3f s (%.4f x floor, target <= %.2f) %s\n", run.wall,
                run.wall / cpm_floor, kWallTargetFactor, wall_ok ? "ok" : "MISSED");
    std::printf("loop of 32 runs  : %.3f s (32 x %.3f s), %.1f x the plan's wall\n", loop,
                module_floor, loop / run.wall);
    std::printf("cpu, the tool    : %.3f s (%.3f %% of wall, target <= %.0f %%) %s\n", run.cpu,
                100.0 * run.cpu / run.wall, 100.0 * kCpuTargetShare, cpu_ok ? "ok" : "MISSED");
    std::printf("peak RSS         : %.1f MB (target <= %ld MB) %s\n",
                static_cast<double>(run.rss_kib) / 1024.0, kRssTargetKiB / 1024,
                rss_ok ? "ok" : "MISSED");
    if (run.status != 0 || written != static_cast<size_t>(kCpms * kModulesPerCpm)) result = 2;
    if (result == 0 && !(wall_ok && cpu_ok && rss_ok)) result = 1;
  }

  const double reads = kScanModules * static_cast<double>(IdentFloorMs()) / 1000.0;
  for (const bool silent : silent_scan ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    double wall = 0;
    if (!Scan(tool, sim, silent, wall)) {
      std::fprintf(stderr, "fleet_bench: the scan failed\n");
      result = 2;
      continue;
    }
    const double empty_share = (wall - reads) / wall;
    std::printf("scan, 81 slots   : %.3f s with empty slots %s; 4 identification reads %.3f s; "
                "empty slots %.1f %% of the scan, %.0f ms each\n",
                wall, silent ? "unanswered" : "answered without data", reads, 100.0 * empty_share,
                1000.0 * (wall - reads) / (kScanSlots - kScanModules));
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
