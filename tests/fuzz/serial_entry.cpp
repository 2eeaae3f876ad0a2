// Bytes arriving at the serial link's receive path, through a serial port
// double: the answer collection, CheckAnswer and the copy into the answer.

#include <algorithm>
#include <memory>
#include <string>

#include "plccom/link_description.h"
#include "plccom/serial_port.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/fuzz/link_stream.h"
#include "tests/support/fake_clock.h"

namespace zentor::fuzz {
namespace {

constexpr size_t kReceiveArea = 270;   // the serial link's receive buffer
constexpr size_t kTransmitArea = 262;  // its transmit buffer

class FuzzPort final : public SerialPort {
 public:
  FuzzPort(LinkStream& stream, testing::FakeClock& clock) : stream_(stream), clock_(clock) {}
  bool SetRtsToggle(bool) override { return true; }
  bool Open(std::string_view) override { return true; }
  bool Configure(uint32_t, int, char, int, bool, bool) override { return true; }
  void Purge() override { stream_.queue.clear(); }
  bool CanWrite(std::chrono::milliseconds) override { return true; }
  size_t Write(std::span<const uint8_t> bytes) override {
    FuzzCheck(bytes.size() <= kTransmitArea, "request beyond the transmit area");
    stream_.Sent();
    return bytes.size();
  }
  bool CanRead(std::chrono::milliseconds timeout) override {
    stream_.Poll();
    if (stream_.queue.empty()) clock_.Advance(timeout);
    return !stream_.queue.empty();
  }
  size_t WaitingData() override { return stream_.queue.size(); }
  size_t Read(std::span<uint8_t> area) override {
    FuzzCheck(area.size() <= kReceiveArea, "read beyond the receive area");
    const std::vector<uint8_t> bytes = stream_.Take(area.size());
    std::copy(bytes.begin(), bytes.end(), area.begin());
    return bytes.size();
  }
  void Close() override {}

 private:
  LinkStream& stream_;
  testing::FakeClock& clock_;
};

}  // namespace

void FuzzSerialReceive(Input input) {
  InputReader in(input);
  const uint8_t operation = in.Byte();
  LinkStream stream(in);
  testing::FakeClock clock(1000);

  LinkServices services;
  services.clock = &clock;
  services.make_serial = [&stream, &clock]() -> std::unique_ptr<SerialPort> {
    return std::make_unique<FuzzPort>(stream, clock);
  };
  OpenedLink opened = OpenLink("COM2", "9600", 0, "2", services);
  if (opened.code != OpenCode::kOpen) {
    FuzzCheck(false, "the serial link did not open");
    return;
  }
  Link& link = *opened.link;
  const uint32_t start = clock.TickCount();
  static constexpr uint8_t kServices[] = {0xFF, 0x01, 0x02, 0x09, 0x30};
  const int exchanges = 1 + operation % 4;
  const std::vector<uint8_t> request((operation >> 2) % 8, 0);
  Answer answer;
  for (int i = 0; i < exchanges; ++i) {
    if (link.Exchange(kServices[(operation + i) % 5], request, answer).ok()) {
      CheckStreamAnswer(answer.data.data(), answer.length, stream.read_since_send);
    }
  }
  // An exchange: the pauses around the send, then at most 100 polls, each
  // waiting at most 100 ms for bytes and then 100 ms for more.
  const uint32_t bound_ms = static_cast<uint32_t>(exchanges) * (100 + 5 + 100 + 100 * 205);
  FuzzCheck(clock.TickCount() - start <= bound_ms, "an exchange waited beyond its bound");
}

}  // namespace zentor::fuzz
