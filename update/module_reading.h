#pragma once

// Reading without writing: one module's identification over a link of its
// own (before a write, to skip a module that is current, and after it, to
// verify), and the scan of every slot of a CPM's racks. Nothing here sends
// the control word or a module command other than the identification
// prepare and read.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "plccom/cpm_client.h"
#include "plccom/link_services.h"
#include "update/cpm_link.h"
#include "update/flash_session.h"
#include "update/tunnel.h"

namespace zentor {

// The identification text as a module reports it, without the blanks at its
// end (the shown text carries one).
std::string WithoutTrailingBlanks(std::string text);

// (Named apart from the Read module reading of update/read_module.h, which
// the same program may use.)
struct IdentReading {
  // How the reading ended, in the flash session's terms: kCpmNotReachable,
  // kCpmNotReady, kIdentNotRead, or kSucceeded with the text.
  FlashResult result;
  std::string text;  // the identification text, trailing blanks removed
  ModuleIdent record{};

  bool ok() const { return result.ok(); }
};

// Opens the link and reads the CPM's identification and parameter blocks;
// kSucceeded with the client in *plc, or kCpmNotReachable or kCpmNotReady.
FlashResult ConnectCpm(const CpmLink& cpm, const LinkServices& links, Clock& clock,
                       std::unique_ptr<CpmClient>* plc);

// Opens the link, reads the CPM's blocks and the module's identification,
// closes the link.
IdentReading ReadModuleOnce(const CpmLink& cpm, FlashSlot slot, const LinkServices& links,
                             Clock& clock);

enum class SlotState {
  kModule,      // a whole identification record came back
  kUnreadable,  // an answer too short to hold the record
  kEmpty,       // the CPM answered without data
  kSilent,      // no answer
};

struct SlotReading {
  unsigned slot = 0;
  FlashSlot shown;  // the rack and position it is shown as
  SlotState state = SlotState::kEmpty;
  std::string text;  // kModule: the identification text, trailing blanks removed
  uint8_t layout = 0;
  size_t answer_length = 0;
};

struct ScanResult {
  // kSucceeded when every slot was read; kCpmNotReachable or kCpmNotReady
  // when the CPM could not be read, kLinkLost when it stopped answering
  // during the scan (slots holds the slots read before).
  FlashResult result;
  char cpu_type = 0;
  std::vector<SlotReading> slots;
};

// The slots of the racks, each once: rack r position 16 is the slot of rack
// r + 1 position 0, so the range holds slots first * 16 to last * 16 + 16,
// the last one shown as last:16. An Ethernet request to a slot goes out once
// (without the link's repeats), so a slot that answers nothing costs one
// answer wait; after such a slot the CPM's status is asked, and a CPM that
// no longer answers ends the scan. The callbacks, when given, get the CPU
// type once the CPM was read and every slot as it is read. stop_requested,
// when given, is asked before every slot: true ends the scan there with
// kCancelled, slots holding those read before (a read the link's own stop
// cut short is not reported as a slot).
struct ScanCallbacks {
  std::function<void(char cpu_type)> cpm_read;
  std::function<void(const SlotReading&)> slot_read;
  std::function<bool()> stop_requested;
};
ScanResult ScanRacks(const CpmLink& cpm, RackRange racks, const LinkServices& links, Clock& clock,
                     const ScanCallbacks& callbacks = {});
// The same over a link opened by open_link (a front-end's job that already
// knows its address).
ScanResult ScanRacks(const LinkOpener& open_link, RackRange racks, Clock& clock,
                     const ScanCallbacks& callbacks = {});

}  // namespace zentor
