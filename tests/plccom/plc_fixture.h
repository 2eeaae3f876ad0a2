#pragma once

// A communication object wired to a scripted socket, a fake clock and a fake
// CPM, so link and layer tests run without I/O or real waiting.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/trace.h"
#include "plccom/synplccom.h"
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

  PlcComEnv Env() {
    PlcComEnv env;
    env.clock = &clock;
    env.make_socket = [this]() -> std::unique_ptr<DatagramSocket> {
      ++script->sockets_made;
      return std::make_unique<ScriptedSocket>(script);
    };
    env.local_host_ip = [this](std::string& text) {
      if (!local_ip_found) return false;
      text = local_ip;
      return true;
    };
    env.process_messages = [this] { ++messages_processed; };
    return env;
  }

  // Opens an Ethernet link to the fake CPM and forgets the opening traffic.
  template <typename Plc>
  void Open(Plc& plc) {
    ASSERT_EQ(plc.OpenCom("E", "127.0.0.1", 0, "0"), 0);
    script->sent.clear();
    script->wait_slices.clear();
    cpm.requests.clear();
    clock.sleeps.clear();
    traces.clear();
  }

  FakeClock clock;
  std::shared_ptr<SocketScript> script;
  FakeCpm cpm;
  bool cpm_answers = true;
  bool local_ip_found = true;
  std::string local_ip = "127.0.0.1";
  int messages_processed = 0;
  std::vector<std::string> traces;

 private:
  ScopedTraceCapture capture_;
};

}  // namespace zentor::testing
