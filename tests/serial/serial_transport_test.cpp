#include "sim/serial_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/serial_calls_posix.h"
#include "tests/serial/pty_support.h"

namespace zentor::sim {
namespace {
using zentor::SerialDevice;

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Worked request frames: the FDL status request and the identification request.
const Bytes kStatusRequest = {0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16};
const Bytes kIdentRequest = {0x68, 0x04, 0x04, 0x68, 0x00, 0x7D, 0x6C, 0x01, 0xEA, 0x16};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(FrameAssembler, CutsStreamsIntoFramesWhateverThePieces) {
  const Bytes stream =
      Concat({{0x00, 0x16}, kIdentRequest, {0x68, 0x05, 0x07, 0x68}, kStatusRequest});
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameAssembler assembler;
    std::vector<Bytes> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      for (Bytes& f : assembler.Feed(std::span<const uint8_t>(stream.data() + at, n))) {
        frames.push_back(std::move(f));
      }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], kIdentRequest);
    EXPECT_EQ(frames[1], kStatusRequest);
    EXPECT_EQ(assembler.Pending(), 0u);
  }
}

TEST(ShapeAnswer, PiecesAndCorruption) {
  const Bytes answer = {0x10, 0x7D, 0x00, 0x08, 0x85, 0x16};
  SerialFaults none;
  auto plain = ShapeAnswer(answer, none);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].bytes, answer);

  SerialFaults split;
  split.split = true;
  split.split_first_bytes = 2;
  auto two = ShapeAnswer(answer, split);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].bytes, (Bytes{0x10, 0x7D}));
  EXPECT_EQ(two[0].pause_after, split.split_pause);
  EXPECT_EQ(two[1].bytes, (Bytes{0x00, 0x08, 0x85, 0x16}));
  EXPECT_EQ(two[1].pause_after.count(), 0);

  SerialFaults slow;
  slow.slow = true;
  auto bytes = ShapeAnswer(answer, slow);
  ASSERT_EQ(bytes.size(), answer.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i].bytes, Bytes{answer[i]});
    EXPECT_EQ(bytes[i].pause_after, i + 1 < bytes.size() ? slow.slow_gap : milliseconds(0));
  }

  SerialFaults bad;
  bad.bad_check = true;
  auto corrupted = ShapeAnswer(answer, bad);
  ASSERT_EQ(corrupted.size(), 1u);
  Bytes expected = answer;
  expected[4] = 0x7A;
  EXPECT_EQ(corrupted[0].bytes, expected);
  EXPECT_NE(ShapeAnswer({0xE5}, bad)[0].bytes, Bytes{0xE5});
  EXPECT_TRUE(ShapeAnswer({}, split).empty());
}

// The transport on its own, with a fixed answer, seen through the real port class.
class TransportOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    transport_ = std::make_unique<SerialTransport>([this](std::span<const uint8_t> frame) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.emplace_back(frame.begin(), frame.end());
      return std::vector<Bytes>{answer_};
    });
    const sim::SimStartError started = transport_->Open();
    ASSERT_TRUE(started.ok()) << started.detail;
    env_.emplace("ZENTOR_COM1", transport_->TerminalPath().c_str());
    ASSERT_TRUE(port_.Open("COM1"));
    ASSERT_TRUE(port_.Configure(115200, 8, 'E', 0, false, false));
    ASSERT_TRUE(transport_->Start());
  }
  void TearDown() override {
    if (transport_) transport_->Stop();
  }

  // Sends a request and records the waiting count every millisecond until
  // the whole answer is there or a second has passed.
  std::vector<size_t> Exchange(const Bytes& request, Bytes* answer) {
    EXPECT_EQ(port_.Write(request), request.size());
    std::vector<size_t> counts;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(1000);
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t n = port_.WaitingData();
      if (counts.empty() || counts.back() != n) counts.push_back(n);
      if (n >= answer_.size()) break;
      std::this_thread::sleep_for(milliseconds(1));
    }
    answer->assign(port_.WaitingData(), 0);
    port_.Read(*answer);
    return counts;
  }

  std::mutex mutex_;
  std::vector<Bytes> received_;
  Bytes answer_ = {0x68, 0x05, 0x05, 0x68, 0x7D, 0x00, 0x08, 0xAA, 0xBB, 0x0A, 0x16};
  std::unique_ptr<SerialTransport> transport_;
  std::optional<testing::ScopedEnv> env_;
  SerialDevice port_;
};

TEST_F(TransportOnPty, AnswersEachBareFrame) {
  Bytes answer;
  Exchange(kIdentRequest, &answer);
  EXPECT_EQ(answer, answer_);
  Exchange(kStatusRequest, &answer);
  EXPECT_EQ(answer, answer_);
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0], kIdentRequest);
  EXPECT_EQ(received_[1], kStatusRequest);
}

TEST_F(TransportOnPty, SplitAnswerStandsStillBetweenItsPieces) {
  SerialFaults faults;
  faults.split = true;
  faults.split_first_bytes = 4;
  faults.split_pause = milliseconds(60);
  transport_->SetFaults(faults);
  Bytes answer;
  const std::vector<size_t> counts = Exchange(kIdentRequest, &answer);
  EXPECT_EQ(answer, answer_);
  EXPECT_NE(std::find(counts.begin(), counts.end(), 4u), counts.end());
}

TEST_F(TransportOnPty, SlowAnswerGrowsTheQueueStepByStep) {
  SerialFaults faults;
  faults.slow = true;
  faults.slow_gap = milliseconds(10);
  transport_->SetFaults(faults);
  Bytes answer;
  const std::vector<size_t> counts = Exchange(kIdentRequest, &answer);
  EXPECT_EQ(answer, answer_);
  // The count rose through several intermediate values, not at once.
  EXPECT_GE(counts.size(), 5u);
}

TEST_F(TransportOnPty, BadCheckInvertsTheChecksum) {
  SerialFaults faults;
  faults.bad_check = true;
  transport_->SetFaults(faults);
  Bytes answer;
  Exchange(kIdentRequest, &answer);
  Bytes expected = answer_;
  expected[9] = static_cast<uint8_t>(~expected[9]);
  EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace zentor::sim
