#pragma once

// Shared doubles of the update tests: a FlashUi that records what the
// sequence does with the window, a module stand-in that logs every loader
// message into the same timeline, and a rig that puts the real CPM client
// on the in-process simulator with a fake clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fwfile/intel_hex_writer.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "sim/cpm_simulator.h"
#include "sim/inprocess_socket.h"
#include "sim/sim_module.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_files.h"
#include "tests/support/zpk_builder.h"
#include "update/flash_ui.h"

namespace zentor::testing {

using Timeline = std::vector<std::string>;

inline std::string Hex32(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Records every call in the timeline; waits move the fake clock without
// counting as sleeps, so clock.sleeps holds only the tunnel's own pauses.
class RecordingUi final : public FlashUi {
 public:
  struct Result {
    std::string text;
    std::string caption;
    ResultIcon icon;
  };

  RecordingUi(Timeline& timeline, FakeClock& clock) : timeline_(timeline), clock_(clock) {}

  void SetProgressMax(int64_t maximum) override {
    max = maximum;
    timeline_.push_back("max " + std::to_string(maximum));
  }
  void SetProgressPosition(int64_t value) override {
    position = value;
    timeline_.push_back("pos " + std::to_string(value));
  }
  void StepProgress(int64_t delta) override {
    position += delta;
    timeline_.push_back("step " + std::to_string(delta));
  }
  void ShowProgress() override {
    visible = true;
    timeline_.push_back("show");
  }
  void HideProgress() override {
    visible = false;
    timeline_.push_back("hide");
  }
  std::string Caption() override { return kCaption; }
  bool ConfirmYesNo(const std::string& text, const std::string& caption) override {
    questions.push_back(text);
    question_captions.push_back(caption);
    timeline_.push_back("confirm");
    return answer_yes;
  }
  void ShowResult(const std::string& text, const std::string& caption, ResultIcon icon) override {
    results.push_back({text, caption, icon});
    timeline_.push_back("result " + text);
  }
  void WaitProcessingMessages(uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    timeline_.push_back("wait " + std::to_string(milliseconds));
    clock_.Advance(std::chrono::milliseconds(milliseconds));
    if (throw_on_wait) throw std::bad_alloc();
  }

  static constexpr const char* kCaption = "Zentor 1.0.3.16";
  bool answer_yes = true;
  bool throw_on_wait = false;
  int64_t max = -1;
  int64_t position = -1;
  bool visible = false;
  std::vector<uint32_t> waits;
  std::vector<std::string> questions;
  std::vector<std::string> question_captions;
  std::vector<Result> results;

 private:
  Timeline& timeline_;
  FakeClock& clock_;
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

// Passes every call to the in-process socket; Send throws while armed, as a
// failing platform layer might.
class ThrowingSocket final : public DatagramSocket {
 public:
  ThrowingSocket(std::unique_ptr<DatagramSocket> inner, const bool& armed)
      : inner_(std::move(inner)), armed_(armed) {}
  int Open() override { return inner_->Open(); }
  int SetNonBlocking() override { return inner_->SetNonBlocking(); }
  int Connect(const char* ipv4_text, uint16_t port) override {
    return inner_->Connect(ipv4_text, port);
  }
  int PendingBytes(uint32_t* count) override { return inner_->PendingBytes(count); }
  int Send(const uint8_t* data, size_t length) override {
    if (armed_) throw std::runtime_error("send failed");
    return inner_->Send(data, length);
  }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    return inner_->Receive(buffer, capacity, received);
  }
  void WaitReadable(std::chrono::milliseconds timeout) override { inner_->WaitReadable(timeout); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<DatagramSocket> inner_;
  const bool& armed_;
};

inline LinkServices RigServices(sim::CpmSimulator& simulator, FakeClock& clock,
                                const bool& throw_on_send) {
  LinkServices services;
  services.clock = &clock;
  auto factory = sim::InProcessSocketFactory(simulator, clock);
  services.make_socket = [factory, &throw_on_send]() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<ThrowingSocket>(factory(), throw_on_send);
  };
  services.local_host_ip = [](std::string& ip) {
    ip = "127.0.0.1";
    return true;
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

// ---- Firmware files written the way a vendor tool would lay them out
// (MakeZpk in tests/support/zpk_builder.h, HEX payloads by ImageToIntelHex). ----

// Bytes that differ from the erased 0xFF and from their neighbours.
inline std::vector<uint8_t> PatternImage(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 251) % 0xFF);
  return image;
}

// Names parameterized cases after their name member.
struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& param_info) const {
    return param_info.param.name;
  }
};

// A fresh folder for one test's firmware and log files.
class TempFolder : public TempDir {
 public:
  TempFolder() : TempDir("zentor_update") {}
};

}  // namespace zentor::testing
