// Peak memory of an unattended run of zentor, from start to exit code:
// starts zentor-sim on 127.0.0.1, writes a small firmware file beside a copy
// of the program, runs the flash a few times and reports each run's maximum
// resident set (wait4) against the 40 MB target.
//
//   rss_bench [--zentor PATH] [--sim PATH] [--runs N]
//
// Without paths the programs are taken from the build tree next to this one
// (../shell/zentor and ../sim/zentor-sim).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_child.h"
#include "fwfile/zpk_file.h"

namespace {

namespace fs = std::filesystem;

constexpr long kTargetKiB = 40 * 1024;
constexpr size_t kImagePayloadSize = 1000;
constexpr int kSimReadyWaitMs = 10000;

// A ready-image firmware file (format 0x0500): header and payload are the image.
void WriteSmallZpk(const std::string& path) {
  zentor::FirmwareHeader header;
  header.format_word = zentor::kFormatImage;
  header.header_length = zentor::kFirmwareHeaderSize;
  const std::string name = "RSS BENCH";
  const std::string version = "V1.00";
  std::copy(name.begin(), name.end(), header.name.begin());
  std::copy(version.begin(), version.end(), header.version.begin());
  header.payload_length = kImagePayloadSize;
  const auto header_bytes = zentor::EncodeFirmwareHeader(header);
  std::vector<unsigned char> file(header_bytes.begin(), header_bytes.end());
  for (size_t i = 0; i < kImagePayloadSize; ++i) file.push_back(static_cast<unsigned char>(i * 7));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  std::string zentor = (here / "../shell/zentor").lexically_normal().string();
  std::string sim = (here / "../sim/zentor-sim").lexically_normal().string();
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--zentor" && i + 1 < argc) {
      zentor = argv[++i];
    } else if (arg == "--sim" && i + 1 < argc) {
      sim = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "rss_bench: unknown option %s\nusage: rss_bench [--zentor PATH] "
                   "[--sim PATH] [--runs N]\n",
                   arg.c_str());
      return 2;
    }
  }

  // The log and settings lie beside the program, so the bench runs a copy.
  std::string pattern = (fs::temp_directory_path() / "rss_bench_XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const std::string program = (folder / "zentor").string();
  fs::copy_file(zentor, program);
  fs::permissions(program, fs::perms::owner_all);
  WriteSmallZpk((folder / "bench.zpk").string());

  // The simulator on loopback with a port of its own choosing.
  zentor::bench::BenchChildOptions sim_options;
  sim_options.capture_output = true;
  zentor::bench::BenchChild simulator({sim, "--address", "127.0.0.1", "--port", "0"}, sim_options);
  const std::string port = simulator.WaitForLine(
      std::regex("zentor-sim ready on 127\\.0\\.0\\.1:([0-9]+)$"), kSimReadyWaitMs);
  if (port.empty()) {
    std::fprintf(stderr, "rss_bench: zentor-sim did not get ready (%s)\n", sim.c_str());
    simulator.Stop();
    fs::remove_all(folder);
    return 1;
  }

  // An unattended run as scripts start it: no display.
  zentor::bench::BenchChildOptions options;
  options.env_drop = {"DISPLAY=", "WAYLAND_DISPLAY="};
  options.cwd = folder.string();
  const std::vector<std::string> args{program,     "/ZPK",  "bench.zpk", "/IP",
                                      "127.0.0.1", "/PORT", port,        "/RACK",
                                      "0",         "/POS",  "0",         "/AUTOMAT"};
  long worst = 0;
  bool all_ok = true;
  for (int run = 1; run <= runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    zentor::bench::BenchChild child(args, options);
    if (!child.started()) {
      std::fprintf(stderr, "rss_bench: cannot start %s\n", program.c_str());
      all_ok = false;
      break;
    }
    rusage usage{};
    const int code = child.Wait(&usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("run %d: exit code %d, %.1f s, peak RSS %ld KiB (%.1f MB)\n", run, code, seconds,
                usage.ru_maxrss, static_cast<double>(usage.ru_maxrss) / 1024.0);
    worst = std::max(worst, static_cast<long>(usage.ru_maxrss));
    if (code != 0) all_ok = false;
  }

  simulator.Stop();
  fs::remove_all(folder);

  const bool within = worst <= kTargetKiB;
  std::printf("peak RSS of an unattended run: %.1f MB (target <= 40 MB): %s\n",
              static_cast<double>(worst) / 1024.0, within ? "within target" : "OVER TARGET");
  return all_ok && within ? 0 : 1;
}
