// Answer datagrams arriving at the Ethernet link: the header checks,
// CheckAnswer, the copy into the answer and the CPM client services that read
// the answer data. The fuzz input picks one operation and then holds the
// answer datagrams, one chunk each, handed out as the CPM's answers to the
// requests.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "plccom/cpm_client.h"
#include "plccom/eth_link.h"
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
  // While set, a status request is answered here and no chunk is used: the
  // opening of the link, for every operation but the one that fuzzes it.
  bool answer_status = false;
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
  int Connect(const CpmAddress&) override { return 0; }
  int PendingBytes(uint32_t* count) override {
    *count = wire_.incoming.empty() ? 0 : static_cast<uint32_t>(wire_.incoming.front().size());
    return 0;
  }
  int Send(const uint8_t* data, size_t length) override {
    FuzzCheck(length >= kHeaderSize && length <= 267, "request datagram out of bounds");
    wire_.request_number = static_cast<uint16_t>(data[0] | (data[1] << 8));
    wire_.since_send.clear();
    if (wire_.answer_status && length >= kHeaderSize + 1 && data[kHeaderSize] == 0x10) {
      Bytes status = {data[0], data[1], 0x02, 0x00, 0x00, 0x06, 0x10, wire_.own, wire_.plc, 0x00,
                      static_cast<uint8_t>(wire_.own + wire_.plc), 0x16};
      wire_.incoming.push_back(std::move(status));
      return 0;
    }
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

// The link with the last answer it gave kept for the checks.
class RecordingLink final : public Link {
 public:
  explicit RecordingLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}
  Status Open() override { return inner_->Open(); }
  void Close() override { inner_->Close(); }
  Status Exchange(uint8_t service, std::span<const uint8_t> request, Answer& answer) override {
    const Status status = inner_->Exchange(service, request, answer);
    last = answer;
    return status;
  }
  LinkKind Kind() const override { return inner_->Kind(); }
  const TrafficCounters& Counters() const override { return inner_->Counters(); }

  Answer last;

 private:
  std::unique_ptr<Link> inner_;
};

// A successful exchange holds answer data that one received datagram carries
// as a whole frame: the data, then the FCS and ED.
void CheckAnswerData(std::span<const uint8_t> data, const Wire& wire) {
  FuzzCheck(data.size() <= kDataAreaSize, "answer beyond the answer area");
  if (data.empty()) return;
  bool found = false;
  for (const Bytes& d : wire.since_send) {
    if (d.size() < kAnswerDataAt + data.size() + 2) continue;
    if (std::memcmp(d.data() + kAnswerDataAt, data.data(), data.size()) == 0) found = true;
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

  const int chosen = operation % 8;
  // The broadcast station waits for no answers; the last operation checks that.
  if ((param & 0x80) != 0 || chosen == 7) wire.plc = kBroadcastAddr;
  LinkServices services;
  services.clock = &clock;
  services.make_socket = [&wire]() -> std::unique_ptr<DatagramSocket> {
    return std::make_unique<FuzzSocket>(wire);
  };
  EthSettings settings;
  settings.plc_addr = wire.plc;
  auto owned_link = std::make_unique<RecordingLink>(std::make_unique<EthLink>(settings, services));
  RecordingLink& link = *owned_link;
  CpmClient plc(std::move(owned_link), clock);

  if (chosen != 1) {
    wire.answer_status = true;
    const bool opened = link.Open().ok();
    wire.answer_status = false;
    if (!opened) {
      FuzzCheck(false, "the link did not open");
      return;
    }
  }
  const uint32_t start = clock.TickCount();
  size_t exchanges = 1;
  Answer answer;
  switch (chosen) {
    case 0: {
      static constexpr uint8_t kServices[] = {0x01, 0x02, 0x09, 0x30, 0xFF, 0x03, 0x00, 0x31};
      Bytes request(param % (kDataAreaSize + 1));
      for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i);
      if (link.Exchange(kServices[(operation >> 3) % 8], request, answer).ok()) {
        CheckAnswerData(answer.bytes(), wire);
      }
      FuzzCheck(answer.length <= kDataAreaSize, "answer beyond the answer area");
      break;
    }
    case 1:
      // The opening itself: three status requests with their repeats.
      link.Open();
      exchanges = 3;
      break;
    case 2: {
      CpmIdentBlock block;
      plc.ReadIdent(block);
      exchanges = 3;
      break;
    }
    case 3: {
      // Exactly count bytes of room, so a copy past it is caught.
      const uint8_t count = param;
      std::unique_ptr<uint8_t[]> destination(new uint8_t[count == 0 ? 1 : count]);
      if (plc.ReadMemory(0x1000, count, destination.get()).ok()) {
        const std::span<const uint8_t> got = link.last.bytes();
        CheckAnswerData(got, wire);
        // The answer as far as the count goes, zeros for the rest.
        const size_t copied = std::min<size_t>(got.size(), count);
        FuzzCheck(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(copied),
                             destination.get()) &&
                      std::all_of(destination.get() + copied, destination.get() + count,
                                  [](uint8_t b) { return b == 0; }),
                  "memory read not copied as answered");
      }
      break;
    }
    case 4:
      plc.ConnectPlc();
      exchanges = 3 + 4;
      break;
    case 5: {
      const size_t length = size_t{param} * 3;
      Bytes message(length, 0xA5);
      std::vector<uint8_t> reply;
      const size_t pieces = length / 242 + 1;
      exchanges = pieces;
      if (plc.ExchangeMessage(kServiceTunnel, message, reply).ok()) {
        FuzzCheck(reply.size() <= pieces * kDataAreaSize, "more answer bytes than pieces");
      }
      break;
    }
    case 6:
      plc.SendControlWord(static_cast<uint16_t>(param * 257));
      break;
    default:
      FuzzCheck(link.Exchange(kServiceControlWord, {}, answer).ok() && answer.length == 0,
                "a broadcast waits for no answer");
      break;
  }
  // One exchange: four attempts of 100 polls of 10 ms and two 10 ms pauses;
  // identification reads add three 500 ms pauses.
  const uint32_t bound_ms = static_cast<uint32_t>(exchanges) * (4 * 1000 + 2 * 10) + 3 * 500;
  FuzzCheck(clock.TickCount() - start <= bound_ms, "an exchange waited beyond its bound");
}

}  // namespace zentor::fuzz
