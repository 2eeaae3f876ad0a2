#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "plccom/cpm_client.h"
#include "shell/run_state.h"
#include "update/flash_ui.h"

namespace zentor {

// Writes the firmware of one .zpk file into the module at rack/position
// behind an open, checked CPM link. The outcome is state.ResultCode (0 or 4),
// the result box (unless unattended) and the log lines; the caller closes the
// link. A file that yields no image of this run sends nothing to the CPM and
// is reported as a failed write. Anything thrown inside is reported first and
// then passed on. clock paces the tunnel's short pauses; the longer waits go
// through ui.WaitProcessingMessages.
void FlashModule(FlashUi& ui, CpmClient& plc, uint8_t rack, const std::string& firmware_path,
                 uint8_t position, RunState& state, Clock& clock);

}  // namespace zentor
