#pragma once

// Link services wired to a scripted socket, a fake clock and a fake CPM, so
// link and client tests run without I/O or real waiting.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/trace.h"
#include "plccom/eth_link.h"
#include "plccom/link_services.h"
#include "tests/plccom/fake_cpm.h"
#include "tests/plccom/scripted_socket.h"
#include "tests/support/fake_clock.h"

namespace zentor::testing {

class PlcFixture {
 public:
  PlcFixture()
      : script(std::make_shared<SocketScript>()),
        capture_([this](std::string_view line) { traces.emplace_back(line); }) {
    script->clock = &clock;
    script->on_send = [this](const Bytes& datagram, SocketScript& s) {
      if (!cpm_answers) return;
      if (auto answer = cpm.Answer(datagram)) s.incoming.push_back(*answer);
    };
  }

  // The system's words for an error number, as the links get them; empty:
  // the number alone.
  std::function<std::string(int64_t)> error_text;

  LinkServices Services() {
    LinkServices services;
    services.clock = &clock;
    services.make_socket = [this]() -> std::unique_ptr<DatagramSocket> {
      ++script->sockets_made;
      return std::make_unique<ScriptedSocket>(script);
    };
    services.error_text = error_text;
    return services;
  }

  static EthSettings Loopback(uint8_t plc_addr = 0x00) {
    EthSettings settings;
    settings.plc_addr = plc_addr;
    return settings;
  }

  // An Ethernet link to the fake CPM, open, with the opening traffic forgotten.
  std::unique_ptr<EthLink> OpenEth(EthSettings settings = Loopback()) {
    auto link = std::make_unique<EthLink>(std::move(settings), Services());
    const Status status = link->Open();
    EXPECT_TRUE(status.ok()) << StatusText(status);
    Forget();
    return link;
  }

  void Forget() {
    script->sent.clear();
    script->wait_slices.clear();
    cpm.requests.clear();
    clock.sleeps.clear();
    traces.clear();
  }

  // The request number of the last datagram sent.
  uint16_t LastRequestNumber() const {
    const Bytes& sent = script->sent.back();
    return static_cast<uint16_t>(sent[0] | (sent[1] << 8));
  }

  FakeClock clock;
  std::shared_ptr<SocketScript> script;
  FakeCpm cpm;
  bool cpm_answers = true;
  std::vector<std::string> traces;

 private:
  ScopedTraceCapture capture_;
};

}  // namespace zentor::testing
