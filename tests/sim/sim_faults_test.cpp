#include <gtest/gtest.h>

#include <string>

#include "sim/cpm_faults.h"
#include "sim/cpm_simulator.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/fake_clock.h"

namespace zentor::sim {
namespace {

using testing::AnswerData;
using testing::Bytes;
using testing::Datagram;
using testing::LongRequest;
using testing::WriteBlock;

const Bytes kStatusRequest{0x10, 0x00, 0x7D, 0x69, 0xE6, 0x16};
const Bytes kIdentRequest{0x68, 0x04, 0x04, 0x68, 0x00, 0x7D, 0x6C, 0x01, 0xEA, 0x16};
const Bytes kClean{0x01, 0x00, 0x02, 0x00, 0x00, 0x06, 0x10, 0x7D, 0x00, 0x00, 0x7D, 0x16};

FaultRule Rule(FaultKind kind, uint32_t param = 0) {
  FaultRule rule;
  rule.kind = kind;
  rule.param = param;
  return rule;
}

struct Sim {
  explicit Sim(std::vector<FaultRule> faults, uint32_t seed = 1)
      : sim(Config(faults, seed), clock) {}
  static CpmConfig Config(std::vector<FaultRule> faults, uint32_t seed) {
    CpmConfig config;
    config.faults = std::move(faults);
    config.seed = seed;
    return config;
  }
  std::vector<Packet> Status(uint16_t number) {
    return sim.HandleDatagram(Datagram(number, kStatusRequest));
  }
  zentor::testing::FakeClock clock;
  CpmSimulator sim;
};

// Each fault on the second status request, after a clean first exchange.
TEST(CpmFaults, EachKindChangesTheAnswerAsNamed) {
  struct Case {
    FaultKind kind;
    uint32_t param;
    std::vector<Bytes> answers;
  };
  Bytes bad_fcs = kClean;
  bad_fcs[0] = 0x02;
  bad_fcs[10] = 0x7E;
  Bytes swapped = kClean;
  swapped[0] = 0x02;
  swapped[7] = 0x00;
  swapped[8] = 0x7D;
  Bytes second = kClean;
  second[0] = 0x02;
  Bytes oversized = second;
  oversized.resize(1500, 0x00);
  const Case cases[] = {
      {FaultKind::kDropRequest, 0, {}},
      {FaultKind::kDropAnswer, 0, {}},
      {FaultKind::kRestart, 0, {}},
      {FaultKind::kDuplicateAnswer, 0, {second, second}},
      {FaultKind::kStaleAnswerFirst, 0, {kClean, second}},
      {FaultKind::kCorruptFcs, 0, {bad_fcs}},
      {FaultKind::kSwapAddresses, 0, {swapped}},
      {FaultKind::kTruncateAnswer, 0, {Bytes(second.begin(), second.begin() + 6)}},
      {FaultKind::kTruncateAnswer, 9, {Bytes(second.begin(), second.begin() + 9)}},
      {FaultKind::kOversizeAnswer, 0, {oversized}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FaultKindName(c.kind)));
    FaultRule rule = Rule(c.kind, c.param);
    rule.first = 2;
    rule.count = 1;
    Sim s({rule});
    ASSERT_EQ(s.Status(1), std::vector<Packet>{kClean});
    EXPECT_EQ(s.Status(2), c.answers);
    Bytes third = kClean;
    third[0] = 0x03;
    EXPECT_EQ(s.Status(3), std::vector<Packet>{third});
    EXPECT_EQ(s.sim.restarts(), c.kind == FaultKind::kRestart ? 1u : 0u);
  }
}

TEST(CpmFaults, OverlongFrameCarries252DataBytes) {
  Sim s({Rule(FaultKind::kOverlongFrame)});
  const auto answers = s.sim.HandleDatagram(Datagram(1, kIdentRequest));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0][7], 255);
  EXPECT_EQ(answers[0][8], 255);
  const Bytes data = AnswerData(answers[0]);
  ASSERT_EQ(data.size(), 252u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 68), s.sim.ident_block());
}

TEST(CpmFaults, DropRequestAndDropAnswerDifferInWhatTheModuleSaw) {
  for (FaultKind kind : {FaultKind::kDropRequest, FaultKind::kDropAnswer}) {
    FaultRule rule = Rule(kind);
    rule.service = 0x30;
    Sim s({rule});
    SimModuleConfig config;
    config.position = 2;
    SimModule& module = s.sim.AddModule(config);
    const Bytes request = LongRequest(0x30, WriteBlock(0x82, 0x80000000, {7}));
    EXPECT_TRUE(s.sim.HandleDatagram(Datagram(1, request)).empty());
    EXPECT_EQ(s.Status(2).size(), 1u);  // other services pass
    EXPECT_EQ(module.blocks_written(), kind == FaultKind::kDropAnswer ? 1u : 0u);
  }
}

TEST(CpmFaults, RestartLosesModuleStateAndThePreviousAnswer) {
  FaultRule rule = Rule(FaultKind::kRestart);
  rule.first = 3;
  rule.count = 1;
  FaultRule stale = Rule(FaultKind::kStaleAnswerFirst);
  stale.first = 4;
  Sim s({rule, stale});
  SimModuleConfig config;
  config.busy_polls_after_block = 100;
  SimModule& module = s.sim.AddModule(config);
  s.sim.HandleDatagram(Datagram(1, LongRequest(0x30, WriteBlock(0x00, 0x80000000, {7}))));
  s.Status(2);
  EXPECT_TRUE(s.Status(3).empty());
  // After the restart no earlier answer is known: the stale copy is this
  // answer under the number before it.
  const auto answers = s.sim.HandleDatagram(Datagram(4, LongRequest(0x30, {0xF2, 0x00, 0x14})));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0][0], 3);
  EXPECT_EQ(AnswerData(answers[1]), (Bytes{0x00, 0x14, 0x00}));
  EXPECT_EQ(module.memory()[0], 7);
}

TEST(CpmFaults, SelectionByServiceAndWindow) {
  struct Case {
    const char* name;
    int service;
    uint32_t first;
    uint32_t count;
    std::string answered;  // per status request 1..8, '1' answered
  };
  const Case cases[] = {
      {"3rd only", kAnyService, 3, 1, "11011111"},
      {"silent after 5", kAnyService, 6, 0, "11111000"},
      {"2nd and 3rd", kAnyService, 2, 2, "10011111"},
      {"other service", 0x01, 1, 0, "11111111"},
      {"this service", 0xFF, 1, 0, "00000000"},
  };
  for (const Case& c : cases) {
    FaultRule rule = Rule(FaultKind::kDropRequest);
    rule.service = c.service;
    rule.first = c.first;
    rule.count = c.count;
    Sim s({rule});
    std::string answered;
    for (uint16_t n = 1; n <= 8; ++n) answered += s.Status(n).empty() ? '0' : '1';
    EXPECT_EQ(answered, c.answered) << c.name;
  }
}

TEST(CpmFaults, ProbabilityIsDeterministicBySeed) {
  const auto pattern = [](uint32_t seed) {
    FaultRule rule = Rule(FaultKind::kDropAnswer);
    rule.probability = 0.5;
    Sim s({rule}, seed);
    std::string answered;
    for (uint16_t n = 1; n <= 200; ++n) answered += s.Status(n).empty() ? '0' : '1';
    return answered;
  };
  const std::string first = pattern(42);
  EXPECT_EQ(pattern(42), first);
  EXPECT_NE(pattern(43), first);
  const auto dropped = std::count(first.begin(), first.end(), '0');
  EXPECT_GT(dropped, 60);
  EXPECT_LT(dropped, 140);
}

TEST(ParseFaultRule, ReadsKindsAndSettings) {
  const auto rule = ParseFaultRule("drop-answer:service=0x30,nth=3,prob=0.25,param=7");
  ASSERT_TRUE(rule.ok()) << rule.error().detail;
  EXPECT_EQ(rule->kind, FaultKind::kDropAnswer);
  EXPECT_EQ(rule->service, 0x30);
  EXPECT_EQ(rule->first, 3u);
  EXPECT_EQ(rule->count, 1u);
  EXPECT_DOUBLE_EQ(rule->probability, 0.25);
  EXPECT_EQ(rule->param, 7u);
  const auto plain = ParseFaultRule("restart");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->service, kAnyService);
  EXPECT_EQ(plain->count, 0u);
  struct Bad {
    const char* text;
    FaultRuleErrorKind kind;
  };
  for (const Bad& bad : {Bad{"nonsense", FaultRuleErrorKind::kUnknownKind},
                         Bad{"drop-answer:service=256", FaultRuleErrorKind::kBadValue},
                         Bad{"bad-fcs:first=0", FaultRuleErrorKind::kBadValue},
                         Bad{"bad-fcs:prob=1.5", FaultRuleErrorKind::kBadValue},
                         Bad{"bad-fcs:nth", FaultRuleErrorKind::kNotKeyValue},
                         Bad{"bad-fcs:colour=1", FaultRuleErrorKind::kUnknownSetting},
                         Bad{"bad-fcs:colour=red", FaultRuleErrorKind::kBadValue},
                         Bad{"truncate:param=x", FaultRuleErrorKind::kBadValue}}) {
    const auto rule_of_bad = ParseFaultRule(bad.text);
    ASSERT_FALSE(rule_of_bad.ok()) << bad.text;
    EXPECT_EQ(rule_of_bad.error().kind, bad.kind) << bad.text;
    EXPECT_FALSE(rule_of_bad.error().detail.empty());
  }
}

}  // namespace
}  // namespace zentor::sim
