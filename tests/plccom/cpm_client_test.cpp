#include "plccom/cpm_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/plccom/plc_fixture.h"

namespace zentor {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::PutBe16;
using testing::PutBe32;

constexpr uint32_t kConfigAt = 0x1000;
constexpr uint32_t kSizeAt = 0x2000;
constexpr uint32_t kAreaAt = 0x3000;
constexpr uint32_t kSegmentAt = 0x4000;

Bytes ConfigBlockBytes() {
  Bytes block(42, 0);
  PutBe16(block, 0, 42);
  for (size_t i = 0; i < 19; ++i) PutBe16(block, 2 + 2 * i, static_cast<uint16_t>(0x0100 * i + 7));
  // The CPM keeps flags in the top four bits at offset 12; the CRC is over the
  // block with them cleared.
  PutBe16(block, 12, 0x0ABC);
  testing::SealCrc(block);
  block[12] |= 0xF0;
  return block;
}

Bytes SizeBlockBytes() {
  Bytes block(58, 0);
  PutBe32(block, 0, 0x11223344);
  for (size_t i = 0; i < 11; ++i) PutBe16(block, 4 + 2 * i, static_cast<uint16_t>(i + 1));
  PutBe32(block, 26, 0x13131313);
  PutBe16(block, 30, 14);
  PutBe32(block, 32, 0x15151515);
  PutBe16(block, 36, 16);
  PutBe32(block, 38, 0x17171717);
  PutBe32(block, 42, 0x18181818);
  PutBe32(block, 46, 0x19191919);
  PutBe16(block, 50, 0x2020);
  PutBe32(block, 52, 0x21212121);
  PutBe16(block, 56, 0x2222);
  return block;
}

Bytes EntryBlockBytes(size_t header, size_t entries) {
  Bytes block(header + 6 * entries, 0);
  if (header == 2) PutBe16(block, 0, 0xA5A5);
  for (size_t i = 0; i < entries; ++i) {
    PutBe32(block, header + 6 * i, static_cast<uint32_t>(0x01000000 * (i + 1) + i));
    PutBe16(block, header + 6 * i + 4, static_cast<uint16_t>(0x10 + i));
  }
  return block;
}

class CpmClientTest : public ::testing::Test, public testing::PlcFixture {
 protected:
  CpmClientTest() {
    SetCpu('X');
    cpm.memory[kConfigAt] = ConfigBlockBytes();
    cpm.memory[kSizeAt] = SizeBlockBytes();
    cpm.memory[kAreaAt] = EntryBlockBytes(2, 16);
    cpm.memory[kSegmentAt] = EntryBlockBytes(0, 5);
  }
  void SetCpu(char cpu) {
    testing::IdentLayout layout;
    layout.cpu_type = cpu;
    cpm.ident = testing::MakeIdentBlock(layout);
  }

  CpmClient plc{OpenEth(), clock};
  const CpmBlocks& blocks = plc.Blocks();
};

TEST_F(CpmClientTest, ConnectReadsIdentificationAndTheFourBlocks) {
  ASSERT_TRUE(plc.ConnectPlc().ok());
  EXPECT_EQ(cpm.MemoryReadAddresses(),
            (std::vector<uint32_t>{kConfigAt, kSizeAt, kAreaAt, kSegmentAt}));
  ASSERT_EQ(cpm.requests.size(), 5u);
  EXPECT_EQ(cpm.requests[1].data, (Bytes{42, 0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(cpm.requests[2].data[0], 58);
  EXPECT_EQ(cpm.requests[3].data[0], 98);
  EXPECT_EQ(cpm.requests[4].data[0], 30);

  const CpmIdentBlock& id = blocks.ident;
  EXPECT_EQ(id.length, 68);
  EXPECT_EQ(id.reserved1[0], 0xA1);
  EXPECT_EQ(plc.CpuType(), 'X');
  EXPECT_EQ(id.directory[6].address, 0x7000u);
  EXPECT_EQ(id.directory[6].size, 0x0106);
  EXPECT_EQ(id.extra.address, 0x00ABCDEFu);
  EXPECT_EQ(id.extra.size, 0x1234);
  EXPECT_EQ(id.crc, static_cast<uint16_t>((cpm.ident[66] << 8) | cpm.ident[67]));

  EXPECT_TRUE(blocks.config_valid);
  EXPECT_EQ(blocks.config.length, 42);
  EXPECT_EQ(blocks.config.values[0], 7);
  EXPECT_EQ(blocks.config.values[5], 0x0ABC) << "top four bits at offset 12 cleared";
  EXPECT_EQ(blocks.config.values[18], 0x1207);
  EXPECT_EQ(blocks.config.crc[0], cpm.memory[kConfigAt][40]);
  EXPECT_EQ(blocks.config.crc[1], cpm.memory[kConfigAt][41]);

  const CpmSizeBlock& s = blocks.size;
  EXPECT_EQ(s.field1, 0x11223344u);
  EXPECT_EQ(s.kib_sizes[0], 1u * 1024);
  EXPECT_EQ(s.kib_sizes[10], 11u * 1024);
  EXPECT_EQ(s.field13, 0x13131313u);
  EXPECT_EQ(s.field14, 14u * 1024);
  EXPECT_EQ(s.field15, 0x15151515u);
  EXPECT_EQ(s.field16, 16u * 1024);
  EXPECT_EQ(s.field17, 0x17171717u);
  EXPECT_EQ(s.field18, 0x18181818u);
  EXPECT_EQ(s.field19, 0x19191919u);
  EXPECT_EQ(s.field20, 0x2020);
  EXPECT_EQ(s.field21, 0x21212121u);
  EXPECT_EQ(s.field22, 0x2222);

  EXPECT_EQ(blocks.area.header, 0xA5A5);
  EXPECT_EQ(blocks.area.entries[0].address, 0x01000000u);
  EXPECT_EQ(blocks.area.entries[15].address, 0x1000000Fu);
  EXPECT_EQ(blocks.area.entries[15].size, 0x1F);
  EXPECT_EQ(blocks.segment.entries[4].address, 0x05000004u);
  EXPECT_EQ(blocks.segment.entries[4].size, 0x14);
}

TEST_F(CpmClientTest, CpuLetterDecidesExtraEntryAndSizeScaling) {
  struct Case {
    char cpu;
    bool extended;
    bool extra_kept;
    bool scaled;
  };
  const Case cases[] = {
      {'A', false, false, false}, {'B', false, true, false},  {'C', true, true, false},
      {'G', true, true, false},   {'D', false, false, false}, {'E', false, false, false},
      {'M', false, false, false}, {'S', false, false, false}, {'X', true, true, true}};
  for (const Case c : cases) {
    SetCpu(c.cpu);
    ASSERT_TRUE(plc.ConnectPlc().ok()) << c.cpu;
    EXPECT_EQ(plc.CpuType(), c.cpu);
    EXPECT_EQ(plc.IsExtendedCpu(), c.extended) << c.cpu;
    EXPECT_EQ(blocks.ident.extra.address, c.extra_kept ? 0x00ABCDEFu : 0u) << c.cpu;
    EXPECT_EQ(blocks.ident.extra.size, c.extra_kept ? 0x1234 : 0) << c.cpu;
    const uint32_t factor = c.scaled ? 1024 : 1;
    EXPECT_EQ(blocks.size.kib_sizes[3], 4 * factor) << c.cpu;
    EXPECT_EQ(blocks.size.field14, 14 * factor) << c.cpu;
    EXPECT_EQ(blocks.size.field16, 16 * factor) << c.cpu;
    EXPECT_EQ(blocks.size.field13, 0x13131313u) << c.cpu;
  }
}

TEST_F(CpmClientTest, NeverAnsweredIdentificationGivesUpAfterThreeAttempts) {
  cpm.answer_ident = false;
  EXPECT_EQ(plc.ConnectPlc().kind, StatusKind::kNoAnswer);
  EXPECT_EQ(cpm.CountService(kServiceIdent), 12u) << "three attempts of four sends";
  EXPECT_TRUE(cpm.MemoryReadAddresses().empty());
  std::vector<std::chrono::milliseconds> pauses;
  for (auto sleep : clock.sleeps) {
    if (sleep == 500ms) pauses.push_back(sleep);
  }
  EXPECT_EQ(pauses.size(), 3u) << "a pause after each attempt, also the third";
  EXPECT_EQ(clock.sleeps.back(), 500ms);
  EXPECT_EQ(clock.TotalSlept(), 3 * 500ms + 6 * 10ms);
}

TEST_F(CpmClientTest, BadIdentificationBlocksAreRefused) {
  struct Case {
    const char* name;
    void (*spoil)(Bytes&);
  };
  const Case cases[] = {
      {"wrong CRC", [](Bytes& b) { b[30] ^= 0x01; }},
      {"length byte above 68",
       [](Bytes& b) {
         b[0] = 69;
         b.push_back(0);
         testing::SealCrc(b);
       }},
      {"length byte beyond the answer", [](Bytes& b) { b.resize(40); }},
      // A CRC over no bytes is 0: an empty answer must not pass as a block.
      {"answer without data", [](Bytes& b) { b.clear(); }},
      {"length byte 0", [](Bytes& b) { b[0] = 0; }},
      {"length byte 2, no room for the CRC",
       [](Bytes& b) {
         b.resize(2);
         b[0] = 2;
         b[1] = 0;
       }},
  };
  for (const Case& c : cases) {
    SetCpu('X');
    c.spoil(cpm.ident);
    cpm.requests.clear();
    EXPECT_EQ(plc.ConnectPlc().kind, StatusKind::kBadAnswer) << c.name;
    EXPECT_EQ(cpm.CountService(kServiceIdent), 1u) << c.name << ": the exchange itself succeeded";
    EXPECT_TRUE(cpm.MemoryReadAddresses().empty()) << c.name;
  }
}

TEST_F(CpmClientTest, ShortIdentificationBlockTakesOnlyTheFieldsItHolds) {
  Bytes block(20, 0);
  block[0] = 20;
  block[11] = 'B';
  PutBe32(block, 18 - 2, 0);  // directory entry 0 would end at 24: not inside
  testing::SealCrc(block);
  cpm.ident = block;
  CpmIdentBlock id;
  id.directory[0].address = 0xCAFE;
  ASSERT_TRUE(plc.ReadIdent(id).ok());
  EXPECT_EQ(id.length, 20);
  EXPECT_EQ(id.cpu_type, 'B');
  EXPECT_EQ(id.directory[0].address, 0xCAFEu) << "beyond the block length stays as it was";
}

TEST_F(CpmClientTest, BadConfigBlockLeavesItZeroButConnects) {
  struct Case {
    const char* name;
    void (*spoil)(Bytes&);
  };
  const Case cases[] = {
      {"bad CRC", [](Bytes& b) { b[20] ^= 0x80; }},
      {"length 40",
       [](Bytes& b) {
         b[12] &= 0x0F;
         PutBe16(b, 0, 40);
         testing::SealCrc(b);
       }},
  };
  for (const Case& c : cases) {
    Bytes block = ConfigBlockBytes();
    c.spoil(block);
    cpm.memory[kConfigAt] = block;
    EXPECT_TRUE(plc.ConnectPlc().ok()) << c.name;
    EXPECT_FALSE(blocks.config_valid) << c.name;
    EXPECT_EQ(blocks.config.length, 0) << c.name;
    for (uint16_t value : blocks.config.values) EXPECT_EQ(value, 0) << c.name;
    EXPECT_EQ(blocks.config.crc[0] | blocks.config.crc[1], 0) << c.name;
  }
}

TEST_F(CpmClientTest, FailingAreaReadStillReadsTheSegmentBlock) {
  cpm.unanswered_reads.insert(kAreaAt);
  EXPECT_EQ(plc.ConnectPlc().kind, StatusKind::kNoAnswer);
  const auto reads = cpm.MemoryReadAddresses();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back(), kSegmentAt);
  EXPECT_EQ(blocks.segment.entries[4].address, 0x05000004u);
}

TEST_F(CpmClientTest, ReadMemoryCountsAndShortAnswers) {
  uint8_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(plc.ReadMemory(0x1234, 0, buffer).kind, StatusKind::kInvalidRequest);
  EXPECT_TRUE(cpm.requests.empty()) << "count 0 sends nothing";

  cpm.memory[0xABCDEF01] = Bytes{1, 2, 3};
  ASSERT_TRUE(plc.ReadMemory(0xABCDEF01, 6, buffer).ok());
  EXPECT_EQ(cpm.requests.back().data, (Bytes{6, 0xAB, 0xCD, 0xEF, 0x01}));
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 0, 0, 0, 0xEE, 0xEE}))
      << "a short answer zeroes the rest of the count, nothing beyond";
}

TEST_F(CpmClientTest, ControlWord) {
  EXPECT_TRUE(plc.SendControlWord(0x0041).ok());
  ASSERT_EQ(cpm.requests.size(), 1u);
  EXPECT_EQ(cpm.requests[0].service, kServiceControlWord);
  EXPECT_EQ(cpm.requests[0].data, (Bytes{0x00, 0x41}));

  // The send reports the link's status of the exchange that failed.
  cpm_answers = false;
  EXPECT_EQ(plc.SendControlWord(0x1234).kind, StatusKind::kNoAnswer);
}

TEST_F(CpmClientTest, ExchangeMessageSendsPiecesAndGathersAnswers) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{500, {242, 242, 16}}, {242, {242}}, {243, {242, 1}}, {0, {0}}};
  for (const Case& c : cases) {
    Bytes message(c.length);
    std::iota(message.begin(), message.end(), uint8_t{0});
    cpm.requests.clear();
    std::vector<uint8_t> answer;
    ASSERT_TRUE(plc.ExchangeMessage(kServiceTunnel, message, answer).ok()) << c.length;
    std::vector<size_t> pieces;
    Bytes expected;
    for (const auto& request : cpm.requests) {
      EXPECT_EQ(request.service, kServiceTunnel);
      pieces.push_back(request.data.size());
      expected.insert(expected.end(), request.data.rbegin(), request.data.rend());
    }
    EXPECT_EQ(pieces, c.pieces) << c.length;
    EXPECT_EQ(answer, expected) << c.length;
    Bytes sent;
    for (const auto& request : cpm.requests) {
      sent.insert(sent.end(), request.data.begin(), request.data.end());
    }
    EXPECT_EQ(sent, message) << c.length;
  }
}

TEST_F(CpmClientTest, ExchangeMessageFailureDropsGatheredAnswers) {
  int pieces = 0;
  script->on_send = [&](const Bytes& datagram, testing::SocketScript& s) {
    if (++pieces > 1) return;  // the second piece is never answered
    if (auto answer = cpm.Answer(datagram)) s.incoming.push_back(*answer);
  };
  std::vector<uint8_t> answer = {9, 9};
  EXPECT_FALSE(plc.ExchangeMessage(kServiceTunnel, Bytes(300, 1), answer).ok());
  EXPECT_TRUE(answer.empty());
}

// A client and its link keep no state outside themselves: clients on
// different threads each get their own CPM's answers.
TEST(CpmClientThreadsTest, ClientsSideBySideKeepTheirOwnExchanges) {
  constexpr int kClients = 4;
  constexpr int kMessages = 200;
  std::vector<int> failures(kClients, 0);
  std::vector<std::thread> threads;
  for (int n = 0; n < kClients; ++n) {
    threads.emplace_back([n, &failures] {
      const auto mark = static_cast<uint8_t>(n);
      testing::FakeClock clock;
      testing::FakeCpm cpm;
      cpm.tunnel_answer = [mark](const Bytes& piece) {
        Bytes answer = piece;
        answer.push_back(mark);
        return answer;
      };
      auto script = std::make_shared<testing::SocketScript>();
      script->clock = &clock;
      script->on_send = [&cpm](const Bytes& datagram, testing::SocketScript& s) {
        if (auto answer = cpm.Answer(datagram)) s.incoming.push_back(*answer);
      };
      LinkServices services;
      services.clock = &clock;
      services.make_socket = [script]() -> std::unique_ptr<DatagramSocket> {
        return std::make_unique<testing::ScriptedSocket>(script);
      };
      auto link = std::make_unique<EthLink>(testing::PlcFixture::Loopback(), services);
      if (!link->Open().ok()) {
        ++failures[n];
        return;
      }
      CpmClient client(std::move(link), clock);
      for (int i = 0; i < kMessages; ++i) {
        const Bytes message = {static_cast<uint8_t>(i), mark};
        std::vector<uint8_t> answer;
        if (!client.ExchangeMessage(kServiceTunnel, message, answer).ok() ||
            answer != Bytes{static_cast<uint8_t>(i), mark, mark}) {
          ++failures[n];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kClients, 0));
}

}  // namespace
}  // namespace zentor
