// Full flash of the largest image (65,535 bytes, 328 blocks) through the
// simulator's UDP server on 127.0.0.1: the module's part of a flash session
// with the real clock, ending with the read of the module's identification
// after the write. Prints the floor (the waits the tunnel and the session
// prescribe) and that of the read after the write, the measured wall time
// and the read's own time, and the CPU time of the flashing thread (the
// simulator's thread is not counted).

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fwfile/firmware_image.h"
#include "fwfile/intel_hex_writer.h"
#include "fwfile/zpk_file.h"
#include "platform/system_link_services.h"
#include "platform/system_clock.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "sim/cpm_simulator.h"
#include "sim/udp_sim_server.h"
#include "update/flash_session.h"

namespace {

using namespace zentor;
namespace fs = std::filesystem;

constexpr size_t kImageSize = 65535;
constexpr uint8_t kRack = 1;
constexpr uint8_t kPosition = 4;
constexpr double kWallTargetFactor = 1.01;
constexpr double kCpuTargetShare = 0.02;

// Waits prescribed for one run, in milliseconds, counted here on their own
// so the benchmark does not take the figures it checks from the code it
// measures.
namespace prescribed {
constexpr uint64_t kTunnelPauseMs = 50;
constexpr uint64_t kIdentStepPauseMs = 5;
constexpr uint64_t kFirstPollWaitMs = 1000;
constexpr uint64_t kPollWaitMs = 60;
constexpr uint64_t kClosingFirstWaitMs = 5000;
constexpr uint64_t kBlockSize = 200;
}  // namespace prescribed

// Identification (two sends and the step pause), per block one write and one
// status request each after a tunnel pause and the poll wait before the
// status, then the wait before the closing write, its send, the 5000 ms wait
// and one status request.
uint64_t FloorMs(uint64_t blocks) {
  uint64_t total = 2 * prescribed::kTunnelPauseMs + prescribed::kIdentStepPauseMs;
  for (uint64_t i = 0; i < blocks; ++i) {
    total += prescribed::kTunnelPauseMs +
             (i == 0 ? prescribed::kFirstPollWaitMs : prescribed::kPollWaitMs) +
             prescribed::kTunnelPauseMs;
  }
  total += (blocks == 0 ? prescribed::kFirstPollWaitMs : prescribed::kPollWaitMs) +
           prescribed::kTunnelPauseMs;
  total += prescribed::kClosingFirstWaitMs + prescribed::kTunnelPauseMs;
  return total;
}

// The identification read: two sends and the step pause between them.
uint64_t IdentReadFloorMs() { return 2 * prescribed::kTunnelPauseMs + prescribed::kIdentStepPauseMs; }

// Follows the bar and times the read after the write, from the last control
// word (the finishing phase) to the module's text; the session itself waits
// on the system clock.
class BenchObserver final : public FlashObserver {
 public:
  void PhaseChanged(FlashPhase phase) override {
    if (phase == FlashPhase::kFinishing) finishing = std::chrono::steady_clock::now();
  }
  void ProgressAt(int64_t value) override { position = value; }
  bool ConfirmFlash(const std::string&) override { return true; }
  void ModuleNowReads(const std::string&) override { now_read = std::chrono::steady_clock::now(); }
  int64_t position = 0;
  std::chrono::steady_clock::time_point finishing;
  std::chrono::steady_clock::time_point now_read;
};

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A format 0x0400 .zpk file: 64-byte little-endian header and the HEX text.
void WriteZpk(const fs::path& path, const std::vector<uint8_t>& image) {
  const std::string payload = ImageToIntelHex(image, "\n");
  FirmwareHeader header;
  header.format_word = kFormatHex;
  header.header_length = kFirmwareHeaderSize;
  const std::string name = "BENCH-IO";
  const std::string version = "V1.00";
  std::copy(name.begin(), name.end(), header.name.begin());
  std::copy(version.begin(), version.end(), header.version.begin());
  header.payload_length = static_cast<uint32_t>(payload.size());
  const auto header_bytes = EncodeFirmwareHeader(header);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header_bytes.data()),
            static_cast<std::streamsize>(header_bytes.size()));
  out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
}

}  // namespace

int main() {
  std::vector<uint8_t> image(kImageSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 13 + 5) % 0xFB);
  const fs::path folder =
      fs::temp_directory_path() / ("zentor_flash_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path zpk = folder / "bench.zpk";
  WriteZpk(zpk, image);

  auto simulator = std::make_unique<sim::CpmSimulator>(sim::CpmConfig{}, SystemClock());
  sim::SimModuleConfig module;
  module.rack = kRack;
  module.position = kPosition;
  // The module reports the written firmware afterwards, so the write is verified.
  module.ident_after = "BENCH-IO V1.00";
  simulator->AddModule(module);
  sim::UdpSimServer server(std::move(simulator));
  if (const sim::SimStartError started = server.Start("127.0.0.1", 0); !started.ok()) {
    std::fprintf(stderr, "flash_bench: simulator did not start: %s\n", started.detail.c_str());
    return 2;
  }

  const LinkServices services = SystemLinkServices();
  OpenedLink opened = OpenLink("E", "127.0.0.1", server.port(), "0", services);
  if (opened.code != OpenCode::kOpen) {
    std::fprintf(stderr, "flash_bench: simulated CPM not reachable\n");
    return 2;
  }
  CpmClient plc(std::move(opened.link), SystemClock());
  if (!plc.ConnectPlc().ok()) {
    std::fprintf(stderr, "flash_bench: simulated CPM not reachable\n");
    return 2;
  }

  FirmwareResult<FirmwareImage> decoded = LoadFirmwareFile(zpk);
  if (!decoded.ok()) {
    std::fprintf(stderr, "flash_bench: %s\n", FirmwareErrorText(decoded.error()).c_str());
    return 2;
  }
  BenchObserver observer;
  FlashSession session(*decoded, FlashSlot{kRack, kPosition}, SystemClock(), observer);
  const uint64_t blocks = (kImageSize + prescribed::kBlockSize - 1) / prescribed::kBlockSize;
  const uint64_t floor_ms = FloorMs(blocks);
  const uint64_t read_floor_ms = IdentReadFloorMs();

  const double thread_cpu_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double process_cpu_start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall_start = std::chrono::steady_clock::now();
  const FlashResult result = session.WriteModule(plc);
  const auto wall_end = std::chrono::steady_clock::now();
  const double thread_cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread_cpu_start;
  const double process_cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_start;
  plc.Close();

  bool memory_ok = false;
  server.WithSimulator([&](sim::CpmSimulator& cpm) {
    const sim::SimModule* flashed = cpm.Module(kRack, kPosition);
    memory_ok = flashed != nullptr && flashed->closing_write_received() &&
                std::equal(image.begin(), image.end(), flashed->memory().begin());
  });
  server.Stop();
  std::error_code ec;
  fs::remove_all(folder, ec);

  const double wall = std::chrono::duration<double>(wall_end - wall_start).count();
  const double floor = static_cast<double>(floor_ms) / 1000.0;
  const double read_floor = static_cast<double>(read_floor_ms) / 1000.0;
  const double read = std::chrono::duration<double>(observer.now_read - observer.finishing).count();
  const double target = kWallTargetFactor * (floor + read_floor);
  const bool wall_ok = wall <= target;
  const bool verified = result.check == FlashCheck::kVerified;
  const bool cpu_ok = thread_cpu <= kCpuTargetShare * wall;
  std::printf("image            : %zu bytes, %llu blocks\n", kImageSize,
              static_cast<unsigned long long>(blocks));
  std::printf("result           : %s, module memory %s\n",
              FlashResultText(result, FlashSlot{kRack, kPosition}).c_str(),
              memory_ok ? "matches the image" : "DIFFERS");
  std::printf("floor            : %.3f s, and %.3f s of the read after the write\n", floor,
              read_floor);
  std::printf("wall             : %.3f s (%.4f x floor and read, target <= %.2f x = %.3f s) %s\n",
              wall, wall / (floor + read_floor), kWallTargetFactor, target,
              wall_ok ? "ok" : "MISSED");
  std::printf("read after write : %.3f s (control word and identification), %s\n", read,
              verified ? "verified" : "NOT VERIFIED");
  std::printf("cpu, flashing    : %.3f s (%.3f %% of wall, target <= %.0f %%) %s\n", thread_cpu,
              100.0 * thread_cpu / wall, 100.0 * kCpuTargetShare, cpu_ok ? "ok" : "MISSED");
  std::printf("cpu, with sim    : %.3f s (%.3f %% of wall)\n", process_cpu,
              100.0 * process_cpu / wall);
  if (!result.ok() || !memory_ok || !verified) return 2;
  return wall_ok && cpu_ok ? 0 : 1;
}
