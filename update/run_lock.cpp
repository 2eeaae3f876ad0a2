#include "update/run_lock.h"

#include "base/trace.h"
#include "plccom/eth_link.h"
#include "plccom/ipv4_address.h"
#include "update/module_messages.h"

namespace zentor {
namespace {

bool IsEthernet(const std::string& link) {
  return !link.empty() && (link[0] == 'E' || link[0] == 'e');
}

// Letters, digits, dots and dashes stay; anything else becomes '_', so that
// the name is one harmless file name whatever the texts hold.
std::string NamePart(const std::string& text) {
  std::string part;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    part += plain ? c : '_';
  }
  return part.empty() ? "_" : part;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string RunLockName(const std::string& link, const CpmAddressEntry& address,
                        const std::string& station, uint8_t rack, uint8_t position) {
  std::string cpm;
  if (IsEthernet(link)) {
    cpm = "E_" + (address.address ? address.address->Text() : NamePart(address.text)) + "_" +
          std::to_string(address.port == 0 ? kDefaultEthPort : address.port);
  } else {
    cpm = NamePart(Upper(link)) + "_s" + NamePart(station);
  }
  // The slot number, not the rack and position as typed: 0:16 and 1:0 are
  // one module and must be one lock.
  return cpm + "_slot" + std::to_string(ModuleSlot(rack, position));
}

RunLockResult TakeRunLock(RunLocks* locks, const std::string& name, const char* who) {
  if (locks == nullptr) return {RunLockOutcome::kHeld, nullptr, {}};
  RunLockResult taken = locks->TryAcquire(name);
  if (taken.outcome == RunLockOutcome::kUnavailable) {
    TraceF("{QXR} [WAR] %s no run lock : %s", who, taken.detail.c_str());
  }
  return taken;
}

}  // namespace zentor
