#include "sim/sim_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fwfile/zpk_file.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/zpk_builder.h"

namespace zentor::sim {
namespace {

using testing::Bytes;
using testing::WriteBlock;
using zentor::testing::MakeZpk;

constexpr uint8_t kAddr02 = 0x82;  // rack 0, position 2
const Bytes kStatusRead{0xF2, kAddr02, 0x14};
const Bytes kPrepare{0xF2, kAddr02, 0x05, 0x7E};
const Bytes kIdentRead{0xF2, kAddr02, 0x95};
const Bytes kClosingWrite{0xF2, 0x82, 0xA6, 0x04, 0x80, 0x01, 0x00, 0x00, 0xA1};

TEST(ModuleWire, Crc8MatchesTheWorkedValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(ModuleCrc8Bitwise({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}),
            0x21);
  EXPECT_EQ(ModuleCrc8Bitwise(std::span(kClosingWrite).subspan(1, 7)), 0xA1);
  EXPECT_EQ(ModuleCrc8Bitwise({}), 0xFF);
}

TEST(ModuleWire, AddressByteHasEvenParity) {
  const std::pair<uint8_t, uint8_t> rows[] = {{0x00, 0x00}, {0x01, 0x81}, {0x02, 0x82},
                                              {0x03, 0x03}, {0x10, 0x90}, {0x43, 0xC3},
                                              {0x4C, 0xCC}, {0x7F, 0xFF}};
  for (auto [slot, byte] : rows) EXPECT_EQ(SlotAddressByte(slot), byte) << int{slot};
}

class ModuleTest : public ::testing::Test {
 protected:
  static SimModuleConfig Config() {
    SimModuleConfig config;
    config.position = 2;
    return config;
  }
  Bytes Send(const Bytes& message) { return module.HandleMessage(message, ++tick); }
  uint8_t Status() {
    const Bytes answer = Send(kStatusRead);
    EXPECT_EQ(answer.size(), 3u);
    return answer.size() == 3 ? answer[2] : 0xFF;
  }
  uint32_t tick = 0;
  SimModule module{Config()};
};

TEST_F(ModuleTest, WriteBlocksLandAtTargetMinusBase) {
  const Bytes first(200, 0x11);
  const Bytes last{1, 2, 3};
  EXPECT_EQ(Send(WriteBlock(kAddr02, 0x80000000, first)), Bytes{0xE5});
  EXPECT_EQ(Send(WriteBlock(kAddr02, 0x80000000 + 0xFFFD, last)), Bytes{0xE5});
  const auto memory = module.memory();
  ASSERT_EQ(memory.size(), 0x10000u);
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 200), first);
  EXPECT_EQ(memory[200], 0xFF);
  EXPECT_EQ(Bytes(memory.end() - 3, memory.end()), last);
  EXPECT_EQ(module.blocks_written(), 2u);
  ASSERT_EQ(module.writes().size(), 2u);
  EXPECT_EQ(module.writes()[1].target, 0x8000FFFDu);
  EXPECT_EQ(module.writes()[1].data_count, 3u);
  EXPECT_FALSE(module.closing_write_received());
}

TEST_F(ModuleTest, RefusesBadWritesWithANak) {
  Bytes bad_crc = WriteBlock(kAddr02, 0x80000000, {1, 2, 3});
  bad_crc.back() ^= 0x01;
  Bytes bad_length = WriteBlock(kAddr02, 0x80000000, {1, 2, 3});
  bad_length[3] = 8;
  const struct {
    const char* name;
    Bytes message;
  } cases[] = {
      {"CRC", bad_crc},
      {"length byte", bad_length},
      {"below the image base", WriteBlock(kAddr02, 0x7FFFFFFF, {1})},
      {"past the memory end", WriteBlock(kAddr02, 0x8000FFFF, {1, 2})},
      {"far target", WriteBlock(kAddr02, 0x00001000, {1})},
      {"empty block to an image address", WriteBlock(kAddr02, 0x80000000, {})},
      {"too short", Bytes{0xF2, kAddr02, 0xA6, 0x04, 0x80, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(Send(c.message), Bytes{0x15}) << c.name;
  EXPECT_EQ(module.blocks_written(), 0u);
  for (uint8_t b : module.memory()) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(module.writes().size(), std::size(cases));
}

TEST_F(ModuleTest, ClosingWriteIsRecordedAndReported) {
  int reports = 0;
  module.on_closing_write = [&reports](const SimModule& m) {
    ++reports;
    EXPECT_TRUE(m.closing_write_received());
  };
  EXPECT_EQ(Send(WriteBlock(kAddr02, 0x80000000, {9})), Bytes{0xE5});
  EXPECT_EQ(Send(kClosingWrite), Bytes{0xE5});
  EXPECT_TRUE(module.closing_write_received());
  EXPECT_EQ(module.closing_writes(), 1u);
  EXPECT_EQ(reports, 1);
  // A new image block starts a new run.
  EXPECT_EQ(Send(WriteBlock(kAddr02, 0x80000000, {9})), Bytes{0xE5});
  EXPECT_FALSE(module.closing_write_received());
}

TEST_F(ModuleTest, BusyForConfiguredPollsAndRefusesWritesMeanwhile) {
  module.config().busy_polls_after_block = 2;
  module.config().busy_polls_after_close = 3;
  module.config().status_bits = 0x01;
  EXPECT_EQ(Status(), 0x01);
  Send(WriteBlock(kAddr02, 0x80000000, {1}));
  EXPECT_EQ(Send(WriteBlock(kAddr02, 0x80000001, {2})), Bytes{0x15});
  EXPECT_EQ(Status(), 0x21);
  EXPECT_EQ(Status(), 0x21);
  EXPECT_EQ(Status(), 0x01);
  EXPECT_EQ(Send(kClosingWrite), Bytes{0xE5});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(), 0x21);
  EXPECT_EQ(Status(), 0x01);
  EXPECT_EQ(module.status_reads(), 8u);
  Send(WriteBlock(kAddr02, 0x80000000, {1}));
  module.config().accept_writes_while_busy = true;
  EXPECT_EQ(Send(WriteBlock(kAddr02, 0x80000001, {2})), Bytes{0xE5});
  EXPECT_EQ(module.memory()[1], 2);
}

TEST_F(ModuleTest, IdentificationNeedsPrepareAndPlacesTextByLayout) {
  EXPECT_TRUE(Send(kIdentRead).empty());
  EXPECT_EQ(Send(kPrepare), Bytes{0xE5});
  struct Case {
    uint8_t layout;
    size_t text_at;  // in the answer: 2 + record offset
  };
  for (const Case& c : {Case{0x01, 6}, Case{0x10, 8}}) {
    module.config().layout_code = c.layout;
    module.config().ident_text = "IO16 V2.01";
    const Bytes answer = Send(kIdentRead);
    ASSERT_EQ(answer.size(), 48u);
    EXPECT_EQ(answer[2], c.layout);
    EXPECT_EQ(std::string(answer.begin() + static_cast<ptrdiff_t>(c.text_at),
                          answer.begin() + static_cast<ptrdiff_t>(c.text_at) + 10),
              "IO16 V2.01");
    EXPECT_EQ(answer[c.text_at + 10], 0);
  }
  // A text longer than the record is cut at its end.
  module.config().ident_text = std::string(60, 'x');
  const Bytes answer = Send(kIdentRead);
  ASSERT_EQ(answer.size(), 48u);
  EXPECT_EQ(answer.back(), 'x');
}

TEST_F(ModuleTest, NewIdentificationOnlyAfterAnAcceptedClosingWrite) {
  module.config().ident_text = "IO16 V1.00";
  module.config().ident_after = "IO16 V2.00";
  const auto text = [this] {
    Send(kPrepare);
    const Bytes answer = Send(kIdentRead);
    return answer.size() == 48 ? std::string(answer.begin() + 6, answer.begin() + 16) : "";
  };
  std::string seen_by_report;
  module.on_closing_write = [&seen_by_report](const SimModule& m) {
    seen_by_report = m.config().ident_text;
  };
  EXPECT_EQ(text(), "IO16 V1.00");
  EXPECT_EQ(Send(WriteBlock(kAddr02, 0x80000000, {1})), Bytes{0xE5});
  EXPECT_EQ(text(), "IO16 V1.00");
  // A refused closing write leaves the old firmware running.
  module.config().nak_on_close = true;
  EXPECT_EQ(Send(kClosingWrite), Bytes{0x15});
  EXPECT_EQ(text(), "IO16 V1.00");
  module.config().nak_on_close = false;
  EXPECT_EQ(Send(kClosingWrite), Bytes{0xE5});
  EXPECT_EQ(seen_by_report, "IO16 V2.00");
  EXPECT_EQ(text(), "IO16 V2.00");
  // The new firmware stays after a restart, like the memory.
  module.Restart();
  EXPECT_EQ(text(), "IO16 V2.00");
}

// What the identification becomes after an accepted closing write when no
// --ident-after names it: a whole .zpk file written from address 0 names its
// own firmware; any other image leaves the text; kKept always does; kGone
// answers no identification read any more.
TEST(ModuleAfterWrite, IdentificationByDefaultKeptOrGone) {
  const Bytes zpk = MakeZpk(kFormatImage, "AI8 ANALOG", "V1.10", 0, std::string(100, 'z'));
  struct Case {
    const char* name;
    IdentAfterWrite after;
    bool whole_zpk;
    const char* seen;
  };
  for (const Case& c : {Case{"zpk image", IdentAfterWrite::kFirmware, true, "AI8 ANALOG V1.10"},
                        Case{"other image", IdentAfterWrite::kFirmware, false, "IO16 V1.00"},
                        Case{"kept", IdentAfterWrite::kKept, true, "IO16 V1.00"},
                        Case{"gone", IdentAfterWrite::kGone, true, "(none)"}}) {
    SCOPED_TRACE(c.name);
    SimModuleConfig config;
    config.position = 2;
    config.ident_text = "IO16 V1.00";
    config.after_write = c.after;
    SimModule module(config);
    uint32_t tick = 0;
    const auto send = [&](const Bytes& message) { return module.HandleMessage(message, ++tick); };
    const auto text = [&] {
      send(kPrepare);
      const Bytes answer = send(kIdentRead);
      if (answer.size() != 48) return std::string("(none)");
      const auto begin = answer.begin() + 6;
      return std::string(begin, std::find(begin, answer.end(), '\0'));
    };
    EXPECT_EQ(text(), "IO16 V1.00");
    const Bytes image = c.whole_zpk ? zpk : Bytes(300, 0x5A);
    for (size_t at = 0; at < image.size(); at += 200) {
      const Bytes block(image.begin() + static_cast<ptrdiff_t>(at),
                        image.begin() + static_cast<ptrdiff_t>(std::min(image.size(), at + 200)));
      ASSERT_EQ(send(WriteBlock(kAddr02, 0x80000000 + static_cast<uint32_t>(at), block)),
                Bytes{0xE5});
    }
    EXPECT_EQ(text(), "IO16 V1.00") << "the old firmware runs until the closing write";
    ASSERT_EQ(send(kClosingWrite), Bytes{0xE5});
    EXPECT_EQ(text(), c.seen);
  }
}

TEST_F(ModuleTest, RestartForgetsVolatileStateButKeepsMemory) {
  module.config().busy_polls_after_block = 5;
  Send(kPrepare);
  Send(WriteBlock(kAddr02, 0x80000010, {0xAB}));
  module.Restart();
  EXPECT_EQ(Status(), 0x00);
  EXPECT_TRUE(Send(kIdentRead).empty());
  EXPECT_EQ(module.memory()[0x10], 0xAB);
}

// Module faults, each against the message that shows it.
TEST(ModuleFaults, ShowOnDemand) {
  struct Case {
    const char* name;
    void (*set)(SimModuleConfig&);
    void (*check)(SimModule&);
  };
  const Case cases[] = {
      {"NAK on block 2", [](SimModuleConfig& c) { c.nak_on_block = 2; },
       [](SimModule& m) {
         EXPECT_EQ(m.HandleMessage(WriteBlock(0x82, 0x80000000, {1}), 0), Bytes{0xE5});
         EXPECT_EQ(m.HandleMessage(WriteBlock(0x82, 0x80000001, {2}), 0), Bytes{0x15});
         EXPECT_EQ(m.HandleMessage(WriteBlock(0x82, 0x80000002, {3}), 0), Bytes{0xE5});
         EXPECT_EQ(m.memory()[1], 0xFF);
       }},
      {"NAK byte",
       [](SimModuleConfig& c) {
         c.nak_on_block = 1;
         c.nak_byte = 0x00;
       },
       [](SimModule& m) {
         EXPECT_EQ(m.HandleMessage(WriteBlock(0x82, 0x80000000, {1}), 0), Bytes{0x00});
       }},
      {"NAK on close", [](SimModuleConfig& c) { c.nak_on_close = true; },
       [](SimModule& m) {
         EXPECT_EQ(m.HandleMessage(kClosingWrite, 0), Bytes{0x15});
         EXPECT_FALSE(m.closing_write_received());
       }},
      {"busy forever in blocks", [](SimModuleConfig& c) { c.busy_forever_blocks = true; },
       [](SimModule& m) {
         EXPECT_EQ(m.HandleMessage(kStatusRead, 0)[2], 0x00);
         m.HandleMessage(WriteBlock(0x82, 0x80000000, {1}), 0);
         for (int i = 0; i < 100; ++i) ASSERT_EQ(m.HandleMessage(kStatusRead, 0)[2], 0x20);
       }},
      {"busy forever after close", [](SimModuleConfig& c) { c.busy_forever_after_close = true; },
       [](SimModule& m) {
         m.HandleMessage(WriteBlock(0x82, 0x80000000, {1}), 0);
         EXPECT_EQ(m.HandleMessage(kStatusRead, 0)[2], 0x00);
         m.HandleMessage(kClosingWrite, 0);
         for (int i = 0; i < 100; ++i) ASSERT_EQ(m.HandleMessage(kStatusRead, 0)[2], 0x20);
       }},
      {"silent after 2", [](SimModuleConfig& c) { c.silent_after_messages = 2; },
       [](SimModule& m) {
         EXPECT_EQ(m.HandleMessage(kPrepare, 0).size(), 1u);
         EXPECT_EQ(m.HandleMessage(kIdentRead, 0).size(), 48u);
         EXPECT_TRUE(m.HandleMessage(kStatusRead, 0).empty());
         EXPECT_TRUE(m.HandleMessage(WriteBlock(0x82, 0x80000000, {1}), 0).empty());
         EXPECT_EQ(m.blocks_written(), 0u);
       }},
      {"short identification", [](SimModuleConfig& c) { c.ident_answer_length = 47; },
       [](SimModule& m) {
         m.HandleMessage(kPrepare, 0);
         EXPECT_EQ(m.HandleMessage(kIdentRead, 0).size(), 47u);
       }},
      {"short status", [](SimModuleConfig& c) { c.status_answer_length = 2; },
       [](SimModule& m) {
         EXPECT_EQ(m.HandleMessage(kStatusRead, 0), (Bytes{0x82, 0x14}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimModuleConfig config;
    config.position = 2;
    c.set(config);
    SimModule module(config);
    c.check(module);
  }
}

}  // namespace
}  // namespace zentor::sim
