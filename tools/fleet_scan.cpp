#include "tools/fleet_scan.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace zentor::tool {
namespace {

// The places in cpms of each channel's CPMs, channels in the order of their
// first CPM.
std::vector<std::vector<size_t>> Channels(const std::vector<CpmLink>& cpms) {
  std::vector<std::vector<size_t>> channels;
  std::map<std::string, size_t> index;
  for (size_t k = 0; k < cpms.size(); ++k) {
    const auto [it, fresh] = index.try_emplace(cpms[k].ChannelKey(), channels.size());
    if (fresh) channels.emplace_back();
    channels[it->second].push_back(k);
  }
  return channels;
}

}  // namespace

size_t CountScanChannels(const std::vector<CpmLink>& cpms) { return Channels(cpms).size(); }

std::vector<CpmScan> ScanCpms(const std::vector<CpmLink>& cpms, RackRange racks, size_t workers,
                              const FleetScanServices& services) {
  const std::vector<std::vector<size_t>> channels = Channels(cpms);
  std::vector<CpmScan> scans(cpms.size());
  for (size_t k = 0; k < cpms.size(); ++k) scans[k].cpm = cpms[k];
  std::atomic<size_t> next_channel{0};
  std::mutex told;
  const auto work = [&] {
    for (size_t c; (c = next_channel.fetch_add(1)) < channels.size();) {
      const std::vector<size_t>& channel = channels[c];
      const std::string problem =
          services.link_problem ? services.link_problem(cpms[channel.front()]) : std::string();
      for (const size_t k : channel) {
        CpmScan& scan = scans[k];
        scan.problem = problem;
        if (problem.empty()) scan.scan = ScanRacks(cpms[k], racks, services.links, services.clock);
        if (services.scanned) {
          std::lock_guard<std::mutex> lock(told);
          services.scanned(k, scan);
        }
      }
    }
  };
  const size_t wanted = std::min(std::max<size_t>(workers, 1), channels.size());
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (size_t w = 0; w < wanted; ++w) {
    // A system that grants fewer threads works with those it grants.
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) work();
  for (std::thread& thread : threads) thread.join();
  return scans;
}

}  // namespace zentor::tool
