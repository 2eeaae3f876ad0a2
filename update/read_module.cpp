#include "update/read_module.h"

#include <utility>

#include "plccom/cpm_client.h"

namespace zentor {
namespace {

void Fail(ModuleReading& reading, FlashOutcome outcome, FlashStep step, const Status& status) {
  reading.result.outcome =
      status.kind == StatusKind::kCancelled ? FlashOutcome::kCancelled : outcome;
  reading.result.step = step;
  reading.result.status = status;
}

}  // namespace

ModuleReading ReadModule(const LinkOpener& open_link, FlashSlot slot, Clock& clock,
                         const std::function<bool()>& stop_requested) {
  ModuleReading reading;
  const auto stopped = [&](FlashStep step) {
    if (!stop_requested || !stop_requested()) return false;
    Fail(reading, FlashOutcome::kCancelled, step, {StatusKind::kCancelled, 0});
    return true;
  };
  if (stopped(FlashStep::kOpen)) return reading;
  OpenedLink opened = open_link();
  if (opened.code != OpenCode::kOpen || !opened.link) {
    Fail(reading, FlashOutcome::kCpmNotReachable, FlashStep::kOpen, opened.status);
    reading.result.open_code = opened.code == OpenCode::kOpen ? OpenCode::kLinkFailed : opened.code;
    reading.result.message = opened.detail;
    return reading;
  }
  // The client closes the link on every way out.
  CpmClient plc(std::move(opened.link), clock);
  if (stopped(FlashStep::kConnect)) return reading;
  const Status connected = plc.ConnectPlc();
  if (!connected.ok()) {
    Fail(reading, FlashOutcome::kCpmNotReady, FlashStep::kConnect, connected);
    return reading;
  }
  reading.cpu_type = plc.CpuType();
  if (stopped(FlashStep::kIdentification)) return reading;
  size_t answer_length = 0;
  const Status identified =
      ReadModuleIdent(plc, clock, slot.rack, slot.position, reading.ident, &answer_length);
  if (!identified.ok()) {
    Fail(reading, FlashOutcome::kIdentNotRead, FlashStep::kIdentification, identified);
    reading.result.answer_length = answer_length;
    return reading;
  }
  reading.module_text = ModuleIdentText(reading.ident);
  return reading;
}

}  // namespace zentor
