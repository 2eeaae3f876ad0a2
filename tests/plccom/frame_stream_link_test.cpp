#include "plccom/frame_stream_link.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "tests/plccom/fake_cpm.h"
#include "tests/support/fake_clock.h"

namespace zentor {
namespace {

using testing::Bytes;

constexpr uint8_t kOwn = 0x7C;
constexpr uint8_t kStation = 5;

// A byte stream with no device behind it: what is queued is what the reads
// give, minus the bytes a short read leaves out, after the failing reads.
struct StreamScript {
  std::deque<uint8_t> queue;
  int failing_reads = 0;
  size_t short_by = 0;
  int reads = 0;
};

class ScriptedStream final : public ByteStream {
 public:
  explicit ScriptedStream(StreamScript& script) : s_(script) {}
  Status Open() override { return kStatusOk; }
  void Close() override {}
  bool HasDevice() const override { return true; }
  void PrepareSend() override {}
  bool Write(std::span<const uint8_t>) override { return true; }
  bool WaitReadable(std::chrono::milliseconds) override { return !s_.queue.empty(); }
  size_t Waiting() override { return s_.queue.size(); }
  std::optional<size_t> Read(std::span<uint8_t> area) override {
    ++s_.reads;
    if (s_.failing_reads > 0) {
      --s_.failing_reads;
      return std::nullopt;
    }
    const size_t n = std::min(area.size(), s_.queue.size()) - s_.short_by;
    std::copy_n(s_.queue.begin(), n, area.begin());
    s_.queue.clear();
    return n;
  }

 private:
  StreamScript& s_;
};

// The ways of the two links that the receive loop takes from their rules.
TEST(FrameStreamLinkTest, ReadFailuresAndShortReadsFollowTheLinksRules) {
  struct Case {
    const char* name;
    const FrameStreamRules& rules;
    int failing_reads;
    size_t short_by;
    StatusKind expected;
    int reads;
  };
  const Case cases[] = {
      // A read the driver refuses is retried at a later poll.
      {"usb failed read", kUsbRules, 1, 0, StatusKind::kOk, 2},
      // A short read is checked as it is: the frame it holds counts.
      {"usb short read", kUsbRules, 0, 1, StatusKind::kOk, 1},
      // On the serial line a short read ends the exchange.
      {"serial short read", kSerialRules, 0, 1, StatusKind::kReceiveFailed, 1},
  };
  for (const Case& c : cases) {
    testing::FakeClock clock;
    StreamScript script;
    script.failing_reads = c.failing_reads;
    script.short_by = c.short_by;
    const Bytes frame = testing::LongAnswer(kOwn, kStation, Bytes{1, 2, 3});
    script.queue.assign(frame.begin(), frame.end());
    // One byte more than the frame, which a short read leaves out.
    if (c.short_by > 0) script.queue.push_back(0xEE);
    FrameStreamLink link(std::make_unique<ScriptedStream>(script), c.rules, kOwn, kStation,
                         &clock);
    ASSERT_TRUE(link.Open().ok()) << c.name;
    Answer answer;
    EXPECT_EQ(link.Exchange(kServiceIdent, {}, answer).kind, c.expected) << c.name;
    EXPECT_EQ(script.reads, c.reads) << c.name;
    if (c.expected == StatusKind::kOk) {
      EXPECT_EQ(Bytes(answer.bytes().begin(), answer.bytes().end()), (Bytes{1, 2, 3})) << c.name;
    }
  }
}

}  // namespace
}  // namespace zentor
