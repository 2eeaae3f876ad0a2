// Peak memory of an unattended run of zentor, from start to exit code:
// starts zentor-sim on 127.0.0.1, writes a small firmware file beside a copy
// of the program, runs the flash a few times and reports each run's maximum
// resident set (wait4) against the 40 MB target.
//
//   rss_bench [--zentor PATH] [--sim PATH] [--runs N]
//
// Without paths the programs are taken from the build tree next to this one
// (../shell/zentor and ../sim/zentor-sim).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr long kTargetKiB = 40 * 1024;
constexpr size_t kImagePayloadSize = 1000;
constexpr int kReadyTimeoutMs = 10000;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A ready-image firmware file (format 0x0500): header and payload are the image.
void WriteSmallZpk(const std::string& path) {
  std::vector<unsigned char> file(64, 0);
  file[1] = 0x05;
  file[2] = 64;
  const char name[] = "RSS BENCH";
  std::memcpy(&file[4], name, sizeof name - 1);
  std::memcpy(&file[20], "V1.00", 5);
  for (size_t i = 0; i < 4; ++i)
    file[44 + i] = static_cast<unsigned char>(kImagePayloadSize >> (8 * i));
  for (size_t i = 0; i < kImagePayloadSize; ++i) file.push_back(static_cast<unsigned char>(i * 7));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Starts the simulator and returns its port (0 on failure).
int StartSimulator(const std::string& sim, pid_t* pid, int* out_fd) {
  std::vector<std::string> argv{sim, "--address", "127.0.0.1", "--port", "0"};
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  auto argp = Pointers(argv);
  const int spawned = posix_spawn(pid, sim.c_str(), &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  *out_fd = pipe_fds[0];
  if (spawned != 0) return 0;
  std::string output;
  const std::regex ready("zentor-sim ready on 127\\.0\\.0\\.1:([0-9]+)");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{*out_fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(*out_fd, buffer, sizeof buffer);
    if (got <= 0) return 0;
    output.append(buffer, static_cast<size_t>(got));
    std::smatch match;
    if (std::regex_search(output, match, ready)) return std::stoi(match[1]);
  }
  return 0;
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

  pid_t sim_pid = -1;
  int sim_out = -1;
  const int port = StartSimulator(sim, &sim_pid, &sim_out);
  if (port == 0) {
    std::fprintf(stderr, "rss_bench: zentor-sim did not get ready (%s)\n", sim.c_str());
    if (sim_pid > 0) ::kill(sim_pid, SIGTERM);
    fs::remove_all(folder);
    return 1;
  }

  // An unattended run as scripts start it: no display, C locale.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  std::vector<std::string> args{
      program, "/ZPK", "bench.zpk", "/IP", "127.0.0.1", "/PORT", std::to_string(port),
      "/RACK", "0",    "/POS",      "0",   "/AUTOMAT"};
  long worst = 0;
  bool all_ok = true;
  for (int run = 1; run <= runs; ++run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto argp = Pointers(args);
    auto envp = Pointers(env);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      std::fprintf(stderr, "rss_bench: cannot start %s\n", program.c_str());
      all_ok = false;
      break;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::printf("run %d: exit code %d, %.1f s, peak RSS %ld KiB (%.1f MB)\n", run, code, seconds,
                usage.ru_maxrss, static_cast<double>(usage.ru_maxrss) / 1024.0);
    worst = std::max(worst, static_cast<long>(usage.ru_maxrss));
    if (code != 0) all_ok = false;
  }

  ::kill(sim_pid, SIGTERM);
  ::waitpid(sim_pid, nullptr, 0);
  ::close(sim_out);
  fs::remove_all(folder);

  const bool within = worst <= kTargetKiB;
  std::printf("peak RSS of an unattended run: %.1f MB (target <= 40 MB): %s\n",
              static_cast<double>(worst) / 1024.0, within ? "within target" : "OVER TARGET");
  return all_ok && within ? 0 : 1;
}
