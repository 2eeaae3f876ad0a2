#pragma once

// What the benchmarks of zentor-tool against zentor-sim share: the waits a
// module's write prescribes (its floor), ready-image firmware files, the
// simulator started and its ports read, and a tool run with its wall time,
// CPU time and peak memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_child.h"

namespace zentor::bench {

inline constexpr uint64_t kBlockSize = 200;

// The waits of one identification read: two sends and the step pause.
uint64_t IdentFloorMs();
// The waits of one module's write of `blocks` blocks: the identification,
// per block one write and one status request each after a tunnel pause and
// the poll wait before the status, the wait before the closing write, its
// send, the 5000 ms wait and one status request.
uint64_t ModuleFloorMs(uint64_t blocks);
uint64_t BlocksOf(size_t image_bytes);
// The waits of the scan of racks `first` to `last` (81 slots for 0 to 4)
// with `modules` of its slots holding a module: a connect reads the CPM's
// blocks with no wait; each slot's identification read; an empty slot that
// answers without data is read once more after the step pause.
uint64_t ScanFloorMs(unsigned first, unsigned last, size_t modules);

// A ready-image firmware file (format 0x0500: header and payload are the
// image) of image_bytes named "NAME VERSION".
void WriteImageZpk(const std::string& path, const std::string& name, const std::string& version,
                   size_t image_bytes);

// Reads the port of each of the simulator's `cpms` CPMs as it reports them.
bool ReadSimPorts(BenchChild& sim, size_t cpms, std::vector<int>& ports);

struct ToolRun {
  int status = -1;
  double wall = 0;
  double cpu = 0;
  long rss_kib = 0;
};

// Runs the tool to its end, its output to /dev/null.
ToolRun RunTool(const std::vector<std::string>& argv);

// The lines of the file that hold text.
size_t CountLines(const std::string& path, const std::string& text);

}  // namespace zentor::bench
