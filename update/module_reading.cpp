#include "update/module_reading.h"

#include <memory>
#include <utility>

#include "plccom/cpm_client.h"
#include "plccom/frame.h"
#include "plccom/link_description.h"
#include "update/module_messages.h"

namespace zentor {
namespace {

constexpr unsigned kPositionsPerRack = 16;

FlashResult Ended(FlashOutcome outcome, FlashStep step, Status status = kStatusOk) {
  FlashResult result;
  result.outcome = outcome;
  result.step = step;
  result.status = status;
  return result;
}

}  // namespace

namespace {

FlashResult ConnectOpened(OpenedLink opened, Clock& clock, std::unique_ptr<CpmClient>* plc) {
  if (opened.code != OpenCode::kOpen || !opened.link) {
    FlashResult result = Ended(FlashOutcome::kCpmNotReachable, FlashStep::kOpen, opened.status);
    result.open_code = opened.code == OpenCode::kOpen ? OpenCode::kLinkFailed : opened.code;
    return result;
  }
  *plc = std::make_unique<CpmClient>(std::move(opened.link), clock);
  const Status connected = (*plc)->ConnectPlc();
  if (!connected.ok()) return Ended(FlashOutcome::kCpmNotReady, FlashStep::kConnect, connected);
  return FlashResult{};
}

}  // namespace

FlashResult ConnectCpm(const CpmLink& cpm, const LinkServices& links, Clock& clock,
                       std::unique_ptr<CpmClient>* plc) {
  return ConnectOpened(OpenCpmLink(cpm, links), clock, plc);
}

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

IdentReading ReadModuleOnce(const CpmLink& cpm, FlashSlot slot, const LinkServices& links,
                             Clock& clock) {
  IdentReading reading;
  std::unique_ptr<CpmClient> plc;
  reading.result = ConnectCpm(cpm, links, clock, &plc);
  if (!reading.ok()) return reading;
  size_t answer_length = 0;
  const Status read =
      ReadModuleIdent(*plc, clock, slot.rack, slot.position, reading.record, &answer_length);
  plc->Close();
  if (!read.ok()) {
    reading.result = Ended(FlashOutcome::kIdentNotRead, FlashStep::kIdentification, read);
    reading.result.answer_length = answer_length;
    return reading;
  }
  reading.text = WithoutTrailingBlanks(ModuleIdentText(reading.record));
  return reading;
}

ScanResult ScanRacks(const CpmLink& cpm, RackRange racks, const LinkServices& links, Clock& clock,
                     const ScanCallbacks& callbacks) {
  return ScanRacks([&cpm, &links] { return OpenCpmLink(cpm, links); }, racks, clock, callbacks);
}

ScanResult ScanRacks(const LinkOpener& open_link, RackRange racks, Clock& clock,
                     const ScanCallbacks& callbacks) {
  ScanResult scan;
  std::unique_ptr<CpmClient> plc;
  scan.result = ConnectOpened(open_link(), clock, &plc);
  if (!scan.result.ok()) return scan;
  scan.cpu_type = plc->CpuType();
  if (callbacks.cpm_read) callbacks.cpm_read(scan.cpu_type);

  const unsigned first = racks.first * kPositionsPerRack;
  const unsigned last = racks.last * kPositionsPerRack + kPositionsPerRack;
  const auto stopped = [&callbacks] {
    return callbacks.stop_requested && callbacks.stop_requested();
  };
  for (unsigned slot = first; slot <= last; ++slot) {
    if (stopped()) {
      scan.result = Ended(FlashOutcome::kCancelled, FlashStep::kIdentification);
      plc->Close();
      return scan;
    }
    SlotReading reading;
    reading.slot = slot;
    reading.shown = slot == last ? FlashSlot{static_cast<uint8_t>(racks.last),
                                             static_cast<uint8_t>(kPositionsPerRack)}
                                 : FlashSlot{static_cast<uint8_t>(slot / kPositionsPerRack),
                                             static_cast<uint8_t>(slot % kPositionsPerRack)};
    ModuleIdent ident{};
    size_t answer_length = 0;
    plc->link().SetSingleAttempt(true);
    const Status read = ReadModuleIdent(*plc, clock, reading.shown.rack, reading.shown.position,
                                        ident, &answer_length);
    plc->link().SetSingleAttempt(false);
    reading.answer_length = answer_length;
    if (read.ok()) {
      reading.state = SlotState::kModule;
      reading.layout = ident[0];
      reading.text = WithoutTrailingBlanks(ModuleIdentText(ident));
    } else if (read.kind == StatusKind::kBadAnswer) {
      reading.state = answer_length == 0 ? SlotState::kEmpty : SlotState::kUnreadable;
    } else {
      reading.state = SlotState::kSilent;
    }
    if (reading.state == SlotState::kSilent && stopped()) {
      // The link gave up on the read because of the stop: the slot was not read.
      scan.result = Ended(FlashOutcome::kCancelled, FlashStep::kIdentification);
      plc->Close();
      return scan;
    }
    if (reading.state == SlotState::kSilent) {
      // A slot without a module, or a CPM that stopped answering: its own
      // status request tells them apart.
      Answer answer;
      const Status alive = plc->link().Exchange(kServiceFdlStatus, {}, answer);
      if (!alive.ok()) {
        scan.result = Ended(FlashOutcome::kLinkLost, FlashStep::kIdentification, alive);
        plc->Close();
        return scan;
      }
    }
    if (callbacks.slot_read) callbacks.slot_read(reading);
    scan.slots.push_back(std::move(reading));
  }
  plc->Close();
  return scan;
}

}  // namespace zentor
