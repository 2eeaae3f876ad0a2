#pragma once

// Reading what a module runs, without writing anything: open the link, read
// the CPM's identification and parameter blocks, read the module's
// identification. The same reads as `zentor-tool probe --module`, for a
// front-end that shows the module before the user picks a file.

#include <functional>
#include <string>

#include "base/clock.h"
#include "update/flash_session.h"
#include "update/tunnel.h"

namespace zentor {

struct ModuleReading {
  // kSucceeded, or where it stopped: kCpmNotReachable, kCpmNotReady,
  // kIdentNotRead, kCancelled. FlashResultText says why.
  FlashResult result;
  char cpu_type = 0;        // the CPM's type letter, once its blocks were read
  ModuleIdent ident{};      // the module's record, on success
  std::string module_text;  // ModuleIdentText of the record, on success

  bool ok() const { return result.ok(); }
};

// Sends no control word, no write and no status read; the link is closed
// again before it returns. stop_requested, when given, is asked before each
// step.
ModuleReading ReadModule(const LinkOpener& open_link, FlashSlot slot, Clock& clock,
                         const std::function<bool()>& stop_requested = {});

}  // namespace zentor
