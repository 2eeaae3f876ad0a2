// A second process for the tests of the locked file of lines: appends COUNT
// lines "TAG k" followed by a filler of FILLER bytes to FILE from THREADS
// threads, then prints "done" (or the first failure) and ends.
//
//   line_appender FILE TAG COUNT THREADS FILLER

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/locked_line_file.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: line_appender FILE TAG COUNT THREADS FILLER\n");
    return 64;
  }
  zentor::LockedLineFile file(argv[1]);
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  const int threads = std::atoi(argv[4]);
  const std::string filler(static_cast<size_t>(std::atoi(argv[5])), 'x');
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int k = next++; k < count; k = next++) {
        if (!file.AppendLine(tag + " " + std::to_string(k) + " " + filler).ok()) ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf(failures == 0 ? "done\n" : "failed\n");
  return failures == 0 ? 0 : 1;
}
