#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentor::sim {
namespace {

SimParseResult Parse(std::vector<std::string> args, SimOptions* options) {
  std::vector<const char*> argv{"zentor-sim"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseSimOptions(static_cast<int>(argv.size()), argv.data(), options);
}

SimOptions Parsed(std::vector<std::string> args) {
  SimOptions options;
  const SimParseResult parsed = Parse(std::move(args), &options);
  EXPECT_EQ(parsed.outcome, ParseOutcome::kRun) << parsed.detail;
  return options;
}

std::vector<int> Slots(const CpmOptions& cpm) {
  std::vector<int> slots;
  for (const SimModuleConfig& m : cpm.modules) slots.push_back(m.rack * 16 + m.position);
  return slots;
}

std::vector<int> Ports(const SimOptions& options) {
  std::vector<int> ports;
  for (const CpmOptions& cpm : options.cpms) ports.push_back(cpm.port);
  return ports;
}

TEST(SimOptions, OneCpmWithoutCpmBlocks) {
  const SimOptions plain = Parsed({});
  ASSERT_EQ(plain.cpms.size(), 1u);
  EXPECT_EQ(plain.cpms[0].port, kSimDefaultPort);
  EXPECT_EQ(Slots(plain.cpms[0]), std::vector<int>{0});
  EXPECT_EQ(plain.cpms[0].cpm.empty_slot, EmptySlotAnswer::kEmptyAnswer);

  const SimOptions one =
      Parsed({"--port", "0", "--ident", "A", "--module", "1:4", "--ident-after", "B", "--module",
              "0:2", "--empty-slot", "silent", "--record", "r.jsonl", "--serial"});
  ASSERT_EQ(one.cpms.size(), 1u);
  const CpmOptions& cpm = one.cpms[0];
  EXPECT_EQ(cpm.transport, SimTransport::kSerial);
  EXPECT_EQ(cpm.cpm.empty_slot, EmptySlotAnswer::kSilent);
  EXPECT_EQ(one.record_path, "r.jsonl");
  ASSERT_EQ(Slots(cpm), (std::vector<int>{20, 2}));
  EXPECT_EQ(cpm.modules[0].ident_text, "A");
  EXPECT_EQ(cpm.modules[0].ident_after, "B");
  EXPECT_EQ(cpm.modules[1].ident_text, "A");
  EXPECT_EQ(cpm.modules[1].ident_after, std::nullopt);
}

TEST(SimOptions, CpmBlocksStartFromTheCommonOptions) {
  const SimOptions options = Parsed(
      {"--port", "0",        "--ident",   "OLD",       "--fault",  "drop-answer",  "--module",
       "0:1",    "--cpm",    "--cpm",     "--station", "3",        "--empty-slot", "silent",
       "--seed", "9",        "--fault",   "bad-fcs",   "--ident",  "NEW",          "--module",
       "0:2",    "--expect", "0:1=a.bin", "--cpm",     "--module", "0:3",          "--ident-after",
       "V2",     "--dump",   "0:3=c.bin", "--verbose"});
  ASSERT_EQ(options.cpms.size(), 3u);
  EXPECT_TRUE(options.verbose);
  const CpmOptions& first = options.cpms[0];
  const CpmOptions& second = options.cpms[1];
  const CpmOptions& third = options.cpms[2];
  EXPECT_EQ(Ports(options), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Slots(first), std::vector<int>{1});
  EXPECT_EQ(Slots(second), (std::vector<int>{1, 2}));
  EXPECT_EQ(Slots(third), (std::vector<int>{1, 3}));
  EXPECT_EQ(first.cpm.station, 0);
  EXPECT_EQ(second.cpm.station, 3);
  EXPECT_EQ(third.cpm.station, 0);
  EXPECT_EQ(first.cpm.empty_slot, EmptySlotAnswer::kEmptyAnswer);
  EXPECT_EQ(second.cpm.empty_slot, EmptySlotAnswer::kSilent);
  EXPECT_EQ(second.cpm.seed, 9u);
  EXPECT_EQ(third.cpm.seed, 1u);
  EXPECT_EQ(first.cpm.faults.size(), 1u);
  EXPECT_EQ(second.cpm.faults.size(), 2u);
  // A block's own module options before its first --module are its defaults;
  // the common module keeps the common ones.
  EXPECT_EQ(second.modules[0].ident_text, "OLD");
  EXPECT_EQ(second.modules[1].ident_text, "NEW");
  EXPECT_EQ(third.modules[1].ident_text, "OLD");
  EXPECT_EQ(third.modules[1].ident_after, "V2");
  EXPECT_EQ(second.expects.size(), 1u);
  EXPECT_TRUE(first.expects.empty());
  EXPECT_EQ(third.dumps.size(), 1u);
}

TEST(SimOptions, PortsFollowTheCommonPortUnlessGiven) {
  EXPECT_EQ(Ports(Parsed({"--port", "40000", "--cpms", "3"})),
            (std::vector<int>{40000, 40001, 40002}));
  EXPECT_EQ(Ports(Parsed({"--port", "40000", "--cpm", "--cpm", "--port", "50000", "--cpm"})),
            (std::vector<int>{40000, 50000, 40002}));
  EXPECT_EQ(Ports(Parsed({"--cpms", "2", "--port", "0"})), (std::vector<int>{0, 0}));
  // One port on two addresses is two endpoints.
  EXPECT_EQ(Ports(Parsed(
                {"--cpm", "--port", "5000", "--cpm", "--port", "5000", "--address", "127.0.0.2"})),
            (std::vector<int>{5000, 5000}));
  const SimOptions alike = Parsed({"--cpms", "2", "--module", "0:1", "--module", "0:2"});
  ASSERT_EQ(alike.cpms.size(), 2u);
  EXPECT_EQ(Slots(alike.cpms[1]), (std::vector<int>{1, 2}));
}

TEST(SimOptions, RefusesWhatCannotBeServed) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"--cpm", "--cpms", "2"}, "--cpm and --cpms do not go together"},
      {{"--cpms", "2", "--cpm"}, "--cpm and --cpms do not go together"},
      {{"--cpms", "0"}, "--cpms needs a number from 1 to 256"},
      {{"--cpms", "257"}, "--cpms needs a number from 1 to 256"},
      {{"--cpm=2"}, "--cpm takes no value"},
      {{"--port", "65535", "--cpms", "2"}, "cpm 2: port 65536 beyond 65535"},
      {{"--port", "40000", "--cpm", "--cpm", "--port", "40000"}, "two CPMs on 127.0.0.1:40000"},
      {{"--dump", "0:0=x.bin", "--cpm", "--cpm"}, "two --dump write x.bin"},
      {{"--module", "0:1", "--dump", "0:1=x.bin", "--module", "0:2", "--dump", "0:2=x.bin"},
       "two --dump write x.bin"},
      {{"--module", "0:1", "--cpm", "--module", "0:1"}, "two modules at slot 1"},
      {{"--cpm", "--module", "0:1", "--cpm", "--expect", "0:1=x.bin"},
       "cpm 2: --expect names 0:1, where no module is"},
      {{"--cpm", "--serial-split", "40", "--cpm", "--serial"},
       "cpm 1: the --serial-... options need --serial"},
      {{"--empty-slot", "loud"}, "--empty-slot needs empty or silent"},
      {{"--record"}, "--record needs FILE"},
      {{"--ident-after"}, "--ident-after needs TEXT"},
  };
  for (const Case& c : cases) {
    SimOptions options;
    const SimParseResult parsed = Parse(c.args, &options);
    EXPECT_EQ(parsed.outcome, ParseOutcome::kError) << c.reason;
    EXPECT_NE(parsed.detail.find(c.reason), std::string::npos) << parsed.detail;
  }
}

// The words CLI11 would read otherwise: an empty value given with "=" is the
// option's value (not the next word), and "--" is an unknown option, not the
// end of the options.
TEST(SimOptions, EmptyInlineValueAndDoubleDashKeepTheirMeaning) {
  const SimOptions options = Parsed({"--ident=", "--port", "0", "--ident-after", "--cpm"});
  ASSERT_EQ(options.cpms.size(), 1u);
  EXPECT_EQ(options.cpms[0].port, 0);
  EXPECT_EQ(options.cpms[0].modules[0].ident_text, "");
  EXPECT_EQ(options.cpms[0].modules[0].ident_after, "--cpm");

  // What comes first is refused first.
  struct Refused {
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::string detail;
  };
  const Refused cases[] = {
      {{"--", "--port", "0"}, ParseOutcome::kError, "unknown option --"},
      {{"--verbose=", "--port", "0"}, ParseOutcome::kError, "option --verbose takes no value"},
      {{"--cpms", "0", "--bogus"}, ParseOutcome::kError,
       "option --cpms needs a number from 1 to 256"},
      {{"--bogus=1", "--help"}, ParseOutcome::kError, "unknown option --bogus"},
      {{"--help", "--bogus"}, ParseOutcome::kHelp, ""},
  };
  for (const Refused& c : cases) {
    SimOptions refused;
    const SimParseResult parsed = Parse(c.args, &refused);
    EXPECT_EQ(parsed.outcome, c.outcome) << c.detail;
    EXPECT_EQ(parsed.detail, c.detail);
  }
}

}  // namespace
}  // namespace zentor::sim
