#include "tools/module_reading.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "plccom/cpm_client.h"
#include "plccom/forwarding_socket.h"
#include "plccom/frame.h"
#include "plccom/link_description.h"
#include "update/module_messages.h"

namespace zentor::tool {
namespace {

constexpr unsigned kPositionsPerRack = 16;

FlashResult Ended(FlashOutcome outcome, FlashStep step, Status status = kStatusOk) {
  FlashResult result;
  result.outcome = outcome;
  result.step = step;
  result.status = status;
  return result;
}

// Lets each request of the Ethernet link go out once while armed: a repeat
// of a request that got no answer is refused at once, so the exchange ends
// after one answer wait. Any datagram that arrives ends the request, so a
// late answer still lets the link repeat.
struct OneAttemptGate {
  bool armed = false;
  bool awaiting = false;  // a request went out and nothing came back yet
  bool cut = false;       // a repeat was refused since the gate was armed

  void Arm() {
    armed = true;
    awaiting = false;
    cut = false;
  }
};

class OneAttemptSocket final : public ForwardingSocket {
 public:
  OneAttemptSocket(std::unique_ptr<DatagramSocket> inner, std::shared_ptr<OneAttemptGate> gate)
      : ForwardingSocket(std::move(inner)), gate_(std::move(gate)) {}

  int Send(const uint8_t* data, size_t length) override {
    if (gate_->armed && gate_->awaiting) {
      gate_->cut = true;
      return ETIMEDOUT;
    }
    gate_->awaiting = true;
    return ForwardingSocket::Send(data, length);
  }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    const int error = ForwardingSocket::Receive(buffer, capacity, received);
    if (error == 0) gate_->awaiting = false;
    return error;
  }

 private:
  std::shared_ptr<OneAttemptGate> gate_;
};

}  // namespace

FlashResult ConnectCpm(const CpmLink& cpm, const LinkServices& links, Clock& clock,
                       std::unique_ptr<CpmClient>* plc) {
  OpenedLink opened = OpenCpmLink(cpm, links);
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

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

ModuleReading ReadModuleOnce(const CpmLink& cpm, FlashSlot slot, const LinkServices& links,
                             Clock& clock) {
  ModuleReading reading;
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
  ScanResult scan;
  LinkServices gated = links;
  const auto gate = std::make_shared<OneAttemptGate>();
  if (cpm.kind == CpmLinkKind::kEthernet && links.make_socket) {
    gated.make_socket = [make = links.make_socket, gate]() -> std::unique_ptr<DatagramSocket> {
      std::unique_ptr<DatagramSocket> inner = make();
      if (!inner) return nullptr;
      return std::make_unique<OneAttemptSocket>(std::move(inner), gate);
    };
  }
  std::unique_ptr<CpmClient> plc;
  scan.result = ConnectCpm(cpm, gated, clock, &plc);
  if (!scan.result.ok()) return scan;
  scan.cpu_type = plc->CpuType();
  if (callbacks.cpm_read) callbacks.cpm_read(scan.cpu_type);

  const unsigned first = racks.first * kPositionsPerRack;
  const unsigned last = racks.last * kPositionsPerRack + kPositionsPerRack;
  for (unsigned slot = first; slot <= last; ++slot) {
    SlotReading reading;
    reading.slot = slot;
    reading.shown = slot == last ? FlashSlot{static_cast<uint8_t>(racks.last),
                                             static_cast<uint8_t>(kPositionsPerRack)}
                                 : FlashSlot{static_cast<uint8_t>(slot / kPositionsPerRack),
                                             static_cast<uint8_t>(slot % kPositionsPerRack)};
    ModuleIdent ident{};
    size_t answer_length = 0;
    gate->Arm();
    const Status read = ReadModuleIdent(*plc, clock, reading.shown.rack, reading.shown.position,
                                        ident, &answer_length);
    gate->armed = false;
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

}  // namespace zentor::tool
