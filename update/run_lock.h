#pragma once

// The name of a module's run lock (base/run_lock.h): its CPM and its slot.

#include <cstdint>
#include <string>

#include "base/run_lock.h"
#include "plccom/ipv4_address.h"

namespace zentor {

// The lock's name for a module: its CPM (the link description with its
// address and port, or its serial port or USB station) and its slot number
// (rack * 16 + position, ModuleSlot), e.g. "E_127.0.0.1_61682_slot3". The
// same module gives the same name however the address was written down and
// whichever of its two names the slot was given (0:16 is 1:0).
std::string RunLockName(const std::string& link, const CpmAddressEntry& address,
                        const std::string& station, uint8_t rack, uint8_t position);

// Takes the lock of the name for a run. kBusy when another run holds it. A
// lock that cannot be made at all (kUnavailable) is also the trace line
// "{QXR} [WAR] <who> no run lock : <detail>"; a write then stops, a read may
// go on. Without locks (nullptr: a context that keeps none, as a test's
// in-process run) the outcome is kHeld with no hold.
RunLockResult TakeRunLock(RunLocks* locks, const std::string& name, const char* who);

}  // namespace zentor
