#pragma once

// Shared doubles of the update tests: an observer that records what the
// session reports, a module stand-in that logs every loader
// message into the same timeline, and a rig that puts the real CPM client
// on the in-process simulator with a fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "sim/sim_module.h"
#include "tests/support/fake_clock.h"
#include "tests/support/throwing_socket.h"
#include "update/flash_session.h"

namespace zentor::testing {

using Timeline = std::vector<std::string>;

inline std::string Hex32(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Records every call in the timeline. The session waits on the fake clock
// itself, so waits holds the session's own waits and clock.sleeps every
// pause, the tunnel's included.
class RecordingObserver final : public FlashObserver {
 public:
  explicit RecordingObserver(Timeline& timeline) : timeline_(timeline) {}

  void PhaseChanged(FlashPhase phase) override { phases.push_back(phase); }
  void ProgressBegins(int64_t maximum) override {
    max = maximum;
    position = 0;
    visible = true;
    timeline_.push_back("max " + std::to_string(maximum));
  }
  void ProgressAt(int64_t value) override {
    position = value;
    timeline_.push_back("pos " + std::to_string(value));
  }
  void ProgressEnds() override {
    visible = false;
    timeline_.push_back("hide");
  }
  bool ConfirmFlash(const std::string& question) override {
    questions.push_back(question);
    timeline_.push_back("confirm");
    return answer_yes;
  }
  bool ConfirmWrite(const FlashConfirmation& confirmation) override {
    idents_differ = confirmation.idents_differ;
    return FlashObserver::ConfirmWrite(confirmation);
  }
  void WritingBegins(const std::string& module_text, const std::string& file_text) override {
    texts.push_back(module_text + "|" + file_text);
    timeline_.push_back("texts");
  }
  void Waiting(uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    timeline_.push_back("wait " + std::to_string(milliseconds));
    if (throw_on_wait) throw std::bad_alloc();
  }
  bool CancelRequested() override {
    ++cancel_checks;
    return cancel_when && cancel_when(timeline_);
  }

  bool answer_yes = true;
  bool throw_on_wait = false;
  // Asked at every safe point with the timeline so far.
  std::function<bool(const Timeline&)> cancel_when;
  int64_t max = -1;
  int64_t position = -1;
  bool visible = false;
  bool idents_differ = false;
  int cancel_checks = 0;
  std::vector<FlashPhase> phases;
  std::vector<uint32_t> waits;
  std::vector<std::string> questions;
  std::vector<std::string> texts;

 private:
  Timeline& timeline_;
};

// Stands at one slot of the simulated CPM: logs each loader message, answers
// from a script while one is queued and from a simulated module otherwise.
class RecordingModule final : public sim::ModuleHandler {
 public:
  RecordingModule(sim::SimModuleConfig config, Timeline& timeline)
      : module(std::move(config)), timeline_(timeline) {}

  std::vector<uint8_t> HandleMessage(std::span<const uint8_t> message, uint32_t tick) override {
    messages.emplace_back(message.begin(), message.end());
    timeline_.push_back(Describe(message));
    if (!script.empty()) {
      std::vector<uint8_t> answer = std::move(script.front());
      script.pop_front();
      return answer;
    }
    return module.HandleMessage(message, tick);
  }

  // "prepare", "ident", "status", or "write <target> <data count> <length>".
  static std::string Describe(std::span<const uint8_t> message) {
    if (message.size() < 3) return "short";
    switch (message[2]) {
      case 0x05:
        return "prepare";
      case 0x95:
        return "ident";
      case 0x14:
        return "status";
      case 0xA6: {
        if (message.size() < 9) return "write ?";
        const uint32_t target = (uint32_t{message[4]} << 24) | (uint32_t{message[5]} << 16) |
                                (uint32_t{message[6]} << 8) | message[7];
        return "write " + Hex32(target) + " " + std::to_string(message.size() - 9) + " " +
               std::to_string(message.size());
      }
      default:
        return "other";
    }
  }

  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& message : messages) {
      if (Describe(message).rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }

  sim::SimModule module;
  std::deque<std::vector<uint8_t>> script;
  std::vector<std::vector<uint8_t>> messages;

 private:
  Timeline& timeline_;
};

inline LinkServices RigServices(sim::CpmSimulator& simulator, FakeClock& clock,
                                const bool& throw_on_send) {
  LinkServices services;
  services.clock = &clock;
  auto factory = sim::InProcessSocketFactory(simulator, clock);
  services.make_socket = [factory, &throw_on_send]() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<ThrowingSocket>(factory(), throw_on_send);
  };
  return services;
}

// The link through the in-process simulator; a closed Ethernet link when it
// does not open, so the client has one either way.
inline std::unique_ptr<Link> RigLink(const LinkServices& services, OpenCode& open_result) {
  OpenedLink opened = OpenLink("E", "127.0.0.1", kDefaultEthPort, "0", services);
  open_result = opened.code;
  if (opened.link) return std::move(opened.link);
  EthSettings closed;
  return std::make_unique<EthLink>(closed, services);
}

// The real CPM client, open on the in-process simulator, with one
// recording module at its slot.
struct SimRig {
  explicit SimRig(sim::SimModuleConfig module_config = {}, sim::CpmConfig cpm = {})
      : simulator(std::move(cpm), clock),
        plc(RigLink(RigServices(simulator, clock, throw_on_send), open_result), clock) {
    const uint8_t slot = static_cast<uint8_t>(module_config.rack * 16 + module_config.position);
    auto handler = std::make_unique<RecordingModule>(std::move(module_config), timeline);
    module = handler.get();
    simulator.SetHandler(slot, std::move(handler));
    requests_at_open = simulator.requests().size();
    clock.sleeps.clear();
  }

  // Requests the CPM received after the link was opened.
  size_t RequestsSinceOpen() const { return simulator.requests().size() - requests_at_open; }

  FakeClock clock{100000};
  bool throw_on_send = false;
  Timeline timeline;
  sim::CpmSimulator simulator;
  OpenCode open_result = OpenCode::kLinkFailed;
  CpmClient plc;
  RecordingModule* module = nullptr;
  size_t requests_at_open = 0;
};

// Bytes that differ from the erased 0xFF and from their neighbours.
inline std::vector<uint8_t> PatternImage(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 251) % 0xFF);
  return image;
}

// An image as the firmware file library decodes one.
// The identification text of ImageOf's images, which the rigs' modules
// report once written, as a module reports the firmware it runs.
inline constexpr char kImageIdentText[] = "IO16-FW V1.02";

inline FirmwareImage ImageOf(std::vector<uint8_t> bytes, uint32_t start_offset = 0,
                             std::string ident_text = kImageIdentText) {
  FirmwareImage image;
  image.bytes = std::move(bytes);
  image.start_offset = start_offset;
  image.ident_text = std::move(ident_text);
  return image;
}

// Names parameterized cases after their name member.
struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& param_info) const {
    return param_info.param.name;
  }
};

}  // namespace zentor::testing
