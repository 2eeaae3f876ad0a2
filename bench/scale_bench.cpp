// zentor-tool across many CPMs at once, as a process with the real clock
// against zentor-sim on 127.0.0.1, every CPM at once by default:
// - update: 16 CPMs with 4 modules each, 2 current and 2 outdated against a
//   catalog of one file (an image of 8,000 bytes, 40 blocks): the wall time
//   against the floor of one CPM's scan (racks 0 to 4) and its two writes,
//   the tool's CPU time and peak memory;
// - plan: a flash plan of 256 CPMs with one module each (the same image)
//   against the floor of one module's write, and the peak memory.
// Floors are the waits the tunnel and the session prescribe.
//
//   scale_bench [--tool PATH] [--sim PATH] [update|plan]
//
// Without paths the programs are taken from the build tree next to this one.

#include <unistd.h>

#include <algorithm>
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

constexpr size_t kImageSize = 8000;
constexpr double kWallTargetFactor = 1.05;

struct Programs {
  std::string tool;
  std::string sim;
};

// The result of a part: 0 met, 1 a target missed, 2 the run failed.
int UpdateOfAPlant(const Programs& programs, const fs::path& folder) {
  constexpr size_t kCpms = 16;
  constexpr size_t kModules = 4;
  constexpr size_t kOutdated = 2;
  constexpr double kCpuTargetShare = 0.02;
  constexpr long kRssTargetKiB = 60 * 1024;
  const fs::path catalog = folder / "catalog";
  fs::create_directories(catalog);
  WriteImageZpk((catalog / "bench-v2.zpk").string(), "BENCH", "V2.00", kImageSize);
  // Slots 0:0 and 0:1 run the catalog's version, 0:2 and 0:3 an older one.
  BenchChildOptions sim_options;
  sim_options.capture_output = true;
  BenchChild server({programs.sim, "--address", "127.0.0.1", "--port", "0", "--cpms",
                     std::to_string(kCpms), "--module", "0:0", "--ident", "BENCH V2.00",
                     "--module", "0:1", "--ident", "BENCH V2.00", "--module", "0:2", "--ident",
                     "BENCH V1.00", "--module", "0:3", "--ident", "BENCH V1.00"},
                    sim_options);
  std::vector<int> ports;
  if (!ReadSimPorts(server, kCpms, ports)) {
    std::fprintf(stderr, "scale_bench: the simulator did not start\n");
    return 2;
  }
  std::vector<std::string> argv = {programs.tool, "update"};
  for (const int port : ports) argv.push_back("127.0.0.1:" + std::to_string(port));
  const std::string report = (folder / "update-report.jsonl").string();
  argv.insert(argv.end(), {"--catalog", catalog.string(), "--yes", "--report", report, "--log",
                           (folder / "update.log").string(), "--history",
                           (folder / "update-history.jsonl").string()});
  const ToolRun run = RunTool(argv);
  const size_t written = CountLines(report, "\"result\":\"written\"");
  const uint64_t blocks = BlocksOf(kImageSize);
  const double scan = static_cast<double>(ScanFloorMs(0, 4, kModules)) / 1000.0;
  const double write = static_cast<double>(ModuleFloorMs(blocks)) / 1000.0;
  const double floor = scan + kOutdated * write;
  const bool wall_ok = run.wall <= kWallTargetFactor * floor;
  const bool cpu_ok = run.cpu <= kCpuTargetShare * run.wall;
  const bool rss_ok = run.rss_kib <= kRssTargetKiB;
  std::printf("update           : %zu CPMs x %zu modules (%zu outdated), %zu bytes each (%llu "
              "blocks)\n",
              kCpms, kModules, kOutdated, kImageSize, static_cast<unsigned long long>(blocks));
  std::printf("result           : exit %d, %zu of %zu targets written\n", run.status, written,
              kCpms * kOutdated);
  std::printf("floor, one CPM   : %.3f s (scan %.3f s + 2 x %.3f s)\n", floor, scan, write);
  std::printf("wall, the update : %.3f s (%.4f x floor, target <= %.2f) %s\n", run.wall,
              run.wall / floor, kWallTargetFactor, wall_ok ? "ok" : "MISSED");
  std::printf("cpu, the tool    : %.3f s (%.3f %% of wall, target <= %.0f %%) %s\n", run.cpu,
              100.0 * run.cpu / run.wall, 100.0 * kCpuTargetShare, cpu_ok ? "ok" : "MISSED");
  std::printf("peak RSS         : %.1f MB (target <= %ld MB) %s\n",
              static_cast<double>(run.rss_kib) / 1024.0, kRssTargetKiB / 1024,
              rss_ok ? "ok" : "MISSED");
  if (run.status != 0 || written != kCpms * kOutdated) return 2;
  return wall_ok && cpu_ok && rss_ok ? 0 : 1;
}

int PlanOfManyCpms(const Programs& programs, const fs::path& folder) {
  constexpr size_t kCpms = 256;
  constexpr long kRssTargetKiB = 100 * 1024;
  WriteImageZpk((folder / "plan.zpk").string(), "SCALE BENCH", "V2.00", kImageSize);
  BenchChildOptions sim_options;
  sim_options.capture_output = true;
  BenchChild server({programs.sim, "--address", "127.0.0.1", "--port", "0", "--cpms",
                     std::to_string(kCpms), "--ident", "SCALE V1.00", "--module", "0:0"},
                    sim_options);
  std::vector<int> ports;
  if (!ReadSimPorts(server, kCpms, ports)) {
    std::fprintf(stderr, "scale_bench: the simulator did not start\n");
    return 2;
  }
  {
    std::ofstream plan(folder / "plan.csv");
    plan << "cpm,rack,pos,firmware\n";
    for (const int port : ports) plan << "127.0.0.1:" << port << ",0,0,plan.zpk\n";
  }
  const std::string report = (folder / "plan-report.jsonl").string();
  const ToolRun run = RunTool({programs.tool, "flash", "--plan", (folder / "plan.csv").string(),
                               "--report", report, "--log", (folder / "plan.log").string(),
                               "--history", (folder / "plan-history.jsonl").string()});
  const size_t written = CountLines(report, "\"result\":\"written\"");
  const uint64_t blocks = BlocksOf(kImageSize);
  const double floor = static_cast<double>(ModuleFloorMs(blocks)) / 1000.0;
  const bool wall_ok = run.wall <= kWallTargetFactor * floor;
  const bool rss_ok = run.rss_kib <= kRssTargetKiB;
  std::printf("plan             : %zu CPMs x 1 module, %zu bytes each (%llu blocks)\n", kCpms,
              kImageSize, static_cast<unsigned long long>(blocks));
  std::printf("result           : exit %d, %zu of %zu targets written\n", run.status, written,
              kCpms);
  std::printf("floor, one module: %.3f s\n", floor);
  std::printf("wall, the plan   : %.3f s (%.4f x floor, target <= %.2f) %s\n", run.wall,
              run.wall / floor, kWallTargetFactor, wall_ok ? "ok" : "MISSED");
  std::printf("cpu, the tool    : %.3f s (%.2f %% of wall)\n", run.cpu, 100.0 * run.cpu / run.wall);
  std::printf("peak RSS         : %.1f MB (target <= %ld MB) %s\n",
              static_cast<double>(run.rss_kib) / 1024.0, kRssTargetKiB / 1024,
              rss_ok ? "ok" : "MISSED");
  if (run.status != 0 || written != kCpms) return 2;
  return wall_ok && rss_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  Programs programs{(here / "../tools/zentor-tool").lexically_normal().string(),
                    (here / "../sim/zentor-sim").lexically_normal().string()};
  bool update = true;
  bool plan = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tool" && i + 1 < argc) {
      programs.tool = argv[++i];
    } else if (arg == "--sim" && i + 1 < argc) {
      programs.sim = argv[++i];
    } else if (arg == "update" || arg == "plan") {
      update = arg == "update";
      plan = arg == "plan";
    } else {
      std::fprintf(stderr, "Usage: scale_bench [--tool PATH] [--sim PATH] [update|plan]\n");
      return 64;
    }
  }
  const fs::path folder =
      fs::temp_directory_path() / ("zentor_scale_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  int result = 0;
  if (update) result = std::max(result, UpdateOfAPlant(programs, folder));
  if (plan) result = std::max(result, PlanOfManyCpms(programs, folder));
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
