#pragma once

// Scans many CPMs: CPMs on different channels (each Ethernet CPM, each
// serial port, the USB adapter) at the same time, up to `workers` channels
// at once, CPMs that share a channel one after the other, and the slots of
// one CPM one after the other as ScanRacks reads them. Read-only, as the
// scan of one CPM is.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "plccom/link_services.h"
#include "update/cpm_link.h"
#include "update/module_reading.h"

namespace zentor::tool {

struct CpmScan {
  CpmLink cpm;
  // Why the channel cannot serve (a serial port or the USB driver that is
  // missing); then nothing was sent and scan is empty.
  std::string problem;
  ScanResult scan;

  bool ok() const { return problem.empty() && scan.result.ok(); }
};

struct FleetScanServices {
  const LinkServices& links;
  Clock& clock;
  // Why a serial port or the USB driver cannot serve, "" when it can (asked
  // once per channel); none: every channel can.
  std::function<std::string(const CpmLink&)> link_problem;
  // Called as each CPM's scan ends, with its place in cpms; from the
  // workers' threads, never two at the same time.
  std::function<void(size_t index, const CpmScan& scan)> scanned;
};

// The channels the CPMs need.
size_t CountScanChannels(const std::vector<CpmLink>& cpms);

// The scans in the order of cpms.
std::vector<CpmScan> ScanCpms(const std::vector<CpmLink>& cpms, RackRange racks, size_t workers,
                              const FleetScanServices& services);

}  // namespace zentor::tool
