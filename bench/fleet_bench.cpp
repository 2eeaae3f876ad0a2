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

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_child.h"
#include "bench/bench_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace zentor::bench;

constexpr int kCpms = 8;
constexpr int kModulesPerCpm = 4;
constexpr size_t kImageSize = 8000;
constexpr double kWallTargetFactor = 1.05;
constexpr double kCpuTargetShare = 0.02;
constexpr long kRssTargetKiB = 60 * 1024;
constexpr int kScanModules = 4;
constexpr int kScanSlots = 81;

// Scans racks 0 to 4 of a CPM with modules at four slots; the wall time.
bool Scan(const std::string& tool, const std::string& sim, bool silent, double& wall) {
  std::vector<std::string> argv = {sim, "--address", "127.0.0.1", "--port", "0"};
  if (silent) argv.insert(argv.end(), {"--empty-slot", "silent"});
  for (const char* slot : {"0:1", "1:5", "2:9", "4:16"}) argv.insert(argv.end(), {"--module", slot});
  BenchChildOptions options;
  options.capture_output = true;
  BenchChild server(argv, options);
  std::vector<int> ports;
  if (!ReadSimPorts(server, 1, ports)) return false;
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
  WriteImageZpk((folder / "fleet.zpk").string(), "FLEET BENCH", "V2.00", kImageSize);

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
    if (!ReadSimPorts(server, kCpms, ports)) {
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
    const size_t written =
        CountLines((folder / "report.jsonl").string(), "\"result\":\"written\"");
    const uint64_t blocks = BlocksOf(kImageSize);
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
