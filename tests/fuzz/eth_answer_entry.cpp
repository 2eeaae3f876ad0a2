// Answer datagrams arriving at the Ethernet link: the header checks,
// CheckAnswer, the copy into AnsData and the protocol layers that read the
// answer data. The fuzz input picks one operation and then holds the answer
// datagrams, one chunk each, handed out as the CPM's answers to the requests.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "plccom/synplccom.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/fake_clock.h"

namespace zentor::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxDatagram = 1600;  // more than the link's receive buffer
constexpr size_t kHeaderSize = 6;
constexpr size_t kReceiveArea = 1417;  // the link's receive buffer
constexpr size_t kAnswerDataAt = kHeaderSize + 7;
// Chunk control bits.
constexpr uint8_t kFixHeader = 0x01;   // echo the request number and marker
constexpr uint8_t kWithNext = 0x02;    // the next chunk arrives with this one
constexpr uint8_t kFixFrame = 0x04;    // correct FCS and ED of the frame
constexpr uint8_t kFixAddress = 0x08;  // correct DA and SA of the frame

struct Chunk {
  uint8_t control = 0;
  Bytes bytes;
};

struct Wire {
  std::deque<Chunk> chunks;
  std::deque<Bytes> incoming;
  // What arrived since the last request: a successful exchange took its
  // answer from one of these.
  std::vector<Bytes> since_send;
  uint16_t request_number = 0;
  testing::FakeClock* clock = nullptr;
  uint8_t own = kOwnAddrEth;
  uint8_t plc = 0;
};

uint8_t Sum(const Bytes& bytes, size_t from, size_t to) {
  uint8_t sum = 0;
  for (size_t i = from; i < to && i < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

void Patch(Bytes& d, uint8_t control, const Wire& wire) {
  if ((control & kFixHeader) != 0 && d.size() >= 3) {
    d[0] = static_cast<uint8_t>(wire.request_number);
    d[1] = static_cast<uint8_t>(wire.request_number >> 8);
    d[2] = 0x02;
  }
  if (d.size() <= kHeaderSize) return;
  const size_t f = kHeaderSize;
  if (d[f] == 0x10 && d.size() >= f + 6) {
    if ((control & kFixAddress) != 0) {
      d[f + 1] = wire.own;
      d[f + 2] = wire.plc;
    }
    if ((control & kFixFrame) != 0) {
      d[f + 4] = Sum(d, f + 1, f + 4);
      d[f + 5] = 0x16;
    }
  } else if (d[f] == 0x68 && d.size() >= f + 7) {
    if ((control & kFixAddress) != 0) {
      d[f + 4] = wire.own;
      d[f + 5] = wire.plc;
    }
    if ((control & kFixFrame) != 0) {
      d[f + 2] = d[f + 1];
      d[f + 3] = 0x68;
      const size_t fcs_at = f + 4 + d[f + 1];
      if (fcs_at + 1 < d.size()) {
        d[fcs_at] = Sum(d, f + 4, fcs_at);
        d[fcs_at + 1] = 0x16;
      }
    }
  }
}

class FuzzSocket final : public DatagramSocket {
 public:
  explicit FuzzSocket(Wire& wire) : wire_(wire) {}
  int Open() override { return 0; }
  int SetNonBlocking() override { return 0; }
  int Connect(const char*, uint16_t) override { return 0; }
  int PendingBytes(uint32_t* count) override {
    *count = wire_.incoming.empty() ? 0 : static_cast<uint32_t>(wire_.incoming.front().size());
    return 0;
  }
  int Send(const uint8_t* data, size_t length) override {
    FuzzCheck(length >= kHeaderSize && length <= 267, "request datagram out of bounds");
    wire_.request_number = static_cast<uint16_t>(data[0] | (data[1] << 8));
    wire_.since_send.clear();
    bool more = true;
    while (more && !wire_.chunks.empty()) {
      Chunk chunk = std::move(wire_.chunks.front());
      wire_.chunks.pop_front();
      Patch(chunk.bytes, chunk.control, wire_);
      more = (chunk.control & kWithNext) != 0;
      wire_.incoming.push_back(std::move(chunk.bytes));
    }
    return 0;
  }
  int Receive(uint8_t* buffer, size_t capacity, size_t* received) override {
    // The link's receive buffer lies inside the object, out of the sanitizer's sight.
    FuzzCheck(capacity <= kReceiveArea, "receive beyond the receive buffer");
    *received = 0;
    if (wire_.incoming.empty()) return 11;
    Bytes datagram = std::move(wire_.incoming.front());
    wire_.incoming.pop_front();
    *received = std::min(capacity, datagram.size());
    if (*received > 0) std::memcpy(buffer, datagram.data(), *received);
    datagram.resize(*received);
    wire_.since_send.push_back(std::move(datagram));
    return 0;
  }
  void WaitReadable(std::chrono::milliseconds timeout) override {
    if (wire_.incoming.empty()) wire_.clock->Advance(timeout);
  }
  void Close() override {}

 private:
  Wire& wire_;
};

// A successful exchange holds answer data that one received datagram carries
// as a whole frame: the data, then the FCS and ED.
void CheckAnswerData(const TSynPlcCom& plc, const Wire& wire) {
  FuzzCheck(plc.AnsLen <= kDataAreaSize, "AnsLen beyond the answer area");
  if (plc.AnsLen == 0) return;
  bool found = false;
  for (const Bytes& d : wire.since_send) {
    if (d.size() < kAnswerDataAt + plc.AnsLen + 2) continue;
    if (std::memcmp(d.data() + kAnswerDataAt, plc.AnsData, plc.AnsLen) == 0) found = true;
  }
  FuzzCheck(found, "answer data not taken from a received frame");
}

}  // namespace

void FuzzEthAnswer(Input input) {
  InputReader in(input);
  const uint8_t operation = in.Byte();
  const uint8_t param = in.Byte();

  testing::FakeClock clock(1000);
  Wire wire;
  wire.clock = &clock;
  while (!in.Empty()) {
    Chunk chunk;
    chunk.control = in.Byte();
    const size_t length = std::min<size_t>(in.Big16(), kMaxDatagram);
    const Input bytes = in.Take(length);
    chunk.bytes.assign(bytes.begin(), bytes.end());
    wire.chunks.push_back(std::move(chunk));
  }

  PlcComEnv env;
  env.clock = &clock;
  env.make_socket = [&wire]() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<FuzzSocket>(wire);
  };
  env.local_host_ip = [](std::string& text) {
    text = "127.0.0.1";
    return true;
  };
  env.process_messages = [] {};
  TSynOrvexL3 plc(env);
  if (plc.SetEthParams("127.0.0.1", "127.0.0.1") != 1 || plc.OpenComEth() != 1) {
    FuzzCheck(false, "the link did not open");
    return;
  }
  if ((param & 0x80) != 0) plc.PlcAddr = kBroadcastAddr;
  wire.plc = plc.PlcAddr;

  const uint32_t start = clock.TickCount();
  size_t exchanges = 1;
  switch (operation % 8) {
    case 0: {
      static constexpr uint8_t kServices[] = {0x01, 0x02, 0x09, 0x30, 0xFF, 0x03, 0x00, 0x31};
      plc.ReqLen = static_cast<uint16_t>(param % (kDataAreaSize + 1));
      for (size_t i = 0; i < plc.ReqLen; ++i) plc.ReqData[i] = static_cast<uint8_t>(i);
      if (plc.Communic(kServices[(operation >> 3) % 8])) CheckAnswerData(plc, wire);
      FuzzCheck(plc.AnsLen <= kDataAreaSize, "AnsLen beyond the answer area");
      break;
    }
    case 1:
      plc.OpenLink();
      exchanges = 3;
      break;
    case 2: {
      TIdentBlock block;
      plc.ReadIdent(block);
      exchanges = 3;
      break;
    }
    case 3: {
      // Exactly count bytes of room, so a copy past it is caught.
      const uint8_t count = param;
      std::unique_ptr<uint8_t[]> destination(new uint8_t[count == 0 ? 1 : count]);
      if (plc.ReadMemory(0x1000, count, destination.get()) == 1) CheckAnswerData(plc, wire);
      break;
    }
    case 4:
      plc.ConnectPlc();
      exchanges = 3 + 4;
      break;
    case 5: {
      const size_t length = size_t{param} * 3;
      Bytes message(length, 0xA5);
      std::vector<uint8_t> answer;
      const size_t pieces = length / 242 + 1;
      exchanges = pieces;
      if (plc.ExchangeMessage(kServiceTunnel, message, answer) == 1) {
        FuzzCheck(answer.size() <= pieces * kDataAreaSize, "more answer bytes than pieces");
      }
      break;
    }
    case 6:
      plc.SendControlWord(static_cast<uint16_t>(param * 257));
      break;
    default:
      plc.PlcAddr = kBroadcastAddr;
      wire.plc = kBroadcastAddr;
      FuzzCheck(plc.Communic(kServiceControlWord) && plc.AnsLen == 0,
                "a broadcast waits for no answer");
      break;
  }
  // One exchange: four attempts of 100 polls of 10 ms and two 10 ms pauses;
  // identification reads add three 500 ms pauses.
  const uint32_t bound_ms = static_cast<uint32_t>(exchanges) * (4 * 1000 + 2 * 10) + 3 * 500;
  FuzzCheck(clock.TickCount() - start <= bound_ms, "an exchange waited beyond its bound");
}

}  // namespace zentor::fuzz
