// The USB link against the driver library double (libftd2xx.so from
// sim/d2xx_double, found through LD_LIBRARY_PATH). The double logs every
// call to the file named by ZENTOR_D2XX_LOG; the tests read that log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d2xx_loader.h"
#include "platform/system_link_services.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "plccom/usb_stream.h"
#include "sim/sim_module.h"
#ifdef ZENTOR_TOOL_PATH
#include "tests/support/child_process.h"
#endif
#include "tests/support/env_var.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process_id.h"
#include "update/module_messages.h"

namespace zentor {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

constexpr milliseconds kProbeWait{500};
constexpr milliseconds kPollSleep{5};

class UsbLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    log_path_ = std::filesystem::path(::testing::TempDir()) /
                ("usb_link_" + name + "_" + std::to_string(testing::ProcessId()) + ".log");
    std::filesystem::remove(log_path_);
    testing::SetEnvVar("ZENTOR_D2XX_LOG", log_path_.string().c_str());
    testing::UnsetEnvVar("ZENTOR_D2XX_DOUBLE");
  }
  void TearDown() override {
    ProcessD2xxLibrary().Unload();
    testing::UnsetEnvVar("ZENTOR_D2XX_LOG");
    testing::UnsetEnvVar("ZENTOR_D2XX_DOUBLE");
    std::filesystem::remove(log_path_);
  }

  void Configure(const char* text) { testing::SetEnvVar("ZENTOR_D2XX_DOUBLE", text); }

  LinkServices Services() {
    LinkServices services = SystemLinkServices();
    services.clock = &clock_;
    return services;
  }
  // A closed USB link for station 5.
  std::unique_ptr<Link> Station5() {
    UsbSettings settings;
    settings.plc_addr = 5;
    return MakeUsbLink(settings, Services());
  }
  // The USB link for the station, open.
  std::unique_ptr<Link> Open(const char* station) {
    OpenedLink opened = OpenLink("U", "", 0, station, Services());
    EXPECT_EQ(opened.code, OpenCode::kOpen) << StatusText(opened.status);
    return std::move(opened.link);
  }

  Lines Log() const {
    Lines lines;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Forgets the calls and sleeps so far; LogSinceMark() shows only later calls.
  void Mark() {
    mark_ = Log().size();
    clock_.sleeps.clear();
  }
  Lines LogSinceMark() const {
    Lines lines = Log();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(mark_));
    return lines;
  }
  static size_t CountPrefix(const Lines& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  static bool Contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  testing::FakeClock clock_;
  std::filesystem::path log_path_;
  size_t mark_ = 0;
};

// What ConfigUsb and ProbeUsb do on adapter i whose far end stays silent, and
// the close that follows: station 5, probe frame 10 05 7E 69 EC 16.
Lines SilentAdapterCalls(int i) {
  const std::string n = std::to_string(i);
  return {
      "FT_Open " + n,
      "FT_GetDeviceInfo " + n,
      "FT_ResetDevice " + n,
      "FT_GetLatencyTimer " + n,
      "FT_SetLatencyTimer " + n + " 3",
      "FT_SetDataCharacteristics " + n + " 8 0 2",
      "FT_SetFlowControl " + n + " 0 0 0",
      "FT_SetBaudRate " + n + " 921600",
      "FT_Purge " + n + " 3",
      "FT_Write " + n + " 10057E69EC16",
      "FT_GetQueueStatus " + n + " 0",
      "FT_Write " + n + " 10057E69EC16",
      "FT_GetQueueStatus " + n + " 0",
      "FT_Close " + n,
  };
}

TEST_F(UsbLinkTest, NoAdapterGivesDeviceNotFound) {
  Configure("adapters=0");
  auto link = Station5();
  EXPECT_EQ(link->Open(), (Status{StatusKind::kNoDevice, 2}));
  EXPECT_EQ(Log(), (Lines{"load", "FT_ListDevices 0"}));
}

TEST_F(UsbLinkTest, ListFailureStatusIsReturnedUnchanged) {
  Configure("adapters=2;liststatus=4");
  auto link = Station5();
  EXPECT_EQ(link->Open(), (Status{StatusKind::kDriverFailed, 4}));
  EXPECT_EQ(CountPrefix(Log(), "FT_Open"), 0u);
}

TEST_F(UsbLinkTest, AdaptersThatAllFailTheProbeAreEachTriedAndClosedInOrder) {
  Configure("adapters=3;probe=");
  auto link = Station5();
  EXPECT_EQ(link->Open(), (Status{StatusKind::kNoDeviceAnswered, 3}));

  Lines expected = {"load", "FT_ListDevices 3"};
  for (int i = 0; i < 3; ++i) {
    const Lines calls = SilentAdapterCalls(i);
    expected.insert(expected.end(), calls.begin(), calls.end());
  }
  EXPECT_EQ(Log(), expected);
  // Two probe passes per adapter, each waiting 500 ms.
  EXPECT_EQ(clock_.sleeps, std::vector<milliseconds>(6, kProbeWait));
  // No adapter was kept: an exchange reaches no driver call.
  Answer answer;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kNotOpen);
  EXPECT_EQ(Log(), expected);
}

TEST_F(UsbLinkTest, FailedOpenAndFailedDeviceInfoSkipToTheNextAdapter) {
  Configure("adapters=3;probe=2;openfail=0;infofail=1;station=5");
  auto link = Station5();
  EXPECT_TRUE(link->Open().ok());
  const Lines log = Log();
  const Lines head(log.begin(), log.begin() + 7);
  EXPECT_EQ(head, (Lines{"load", "FT_ListDevices 3", "FT_Open 0", "FT_Open 1", "FT_GetDeviceInfo 1",
                         "FT_Close 1", "FT_Open 2"}));
  EXPECT_FALSE(Contains(log, "FT_Close 0"));
  EXPECT_FALSE(Contains(log, "FT_Close 2"));
}

TEST_F(UsbLinkTest, LatencyTimerIsSetOnlyWhenItCouldBeRead) {
  Configure("latencyfail=0;station=5");
  auto link = Station5();
  // The rest of the settings still follow, and the adapter is kept.
  EXPECT_TRUE(link->Open().ok());
  const Lines log = Log();
  EXPECT_TRUE(Contains(log, "FT_GetLatencyTimer 0"));
  EXPECT_FALSE(Contains(log, "FT_SetLatencyTimer 0 3"));
  EXPECT_TRUE(Contains(log, "FT_SetDataCharacteristics 0 8 0 2"));
  EXPECT_TRUE(Contains(log, "FT_SetBaudRate 0 921600"));
}

TEST_F(UsbLinkTest, FailedPurgeEndsTheProbeBeforeAnyWrite) {
  // Both adapters have a CPM behind them; the first cannot purge its queues.
  Configure("adapters=2;probe=0,1;purgefail=0;station=5");
  auto link = Station5();
  EXPECT_TRUE(link->Open().ok());
  const Lines log = Log();
  const auto close0 = std::find(log.begin(), log.end(), "FT_Close 0");
  ASSERT_NE(close0, log.end());
  const Lines adapter0(log.begin(), close0);
  EXPECT_EQ(adapter0.back(), "FT_Purge 0 3");
  EXPECT_EQ(CountPrefix(adapter0, "FT_Write 0"), 0u);
  EXPECT_TRUE(Contains(log, "FT_Write 1 10057E69EC16"));
  EXPECT_FALSE(Contains(log, "FT_Close 1"));
  EXPECT_EQ(clock_.sleeps, std::vector<milliseconds>(2, kProbeWait)) << "adapter 1 only";
}

TEST_F(UsbLinkTest, AdapterAnsweringOnlyTheFirstProbePassIsNotKept) {
  Configure("adapters=2;probe=1;firstpassonly=0;station=5");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  const Lines log = Log();
  // Adapter 0: the first pass reads the six-byte answer, the second finds nothing.
  EXPECT_EQ(CountPrefix(log, "FT_Read 0 6 6"), 1u);
  EXPECT_TRUE(Contains(log, "FT_Close 0"));
  EXPECT_FALSE(Contains(log, "FT_Close 1"));

  // Exchanges go to adapter 1, the one kept.
  Mark();
  Answer answer;
  EXPECT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  const Lines exchange = LogSinceMark();
  ASSERT_FALSE(exchange.empty());
  EXPECT_EQ(exchange.front().rfind("FT_Write 1 ", 0), 0u) << exchange.front();
}

struct ProbeReplyCase {
  const char* name;
  const char* config;
  bool kept;
};

class UsbProbeReplyTest : public UsbLinkTest,
                          public ::testing::WithParamInterface<ProbeReplyCase> {};

TEST_P(UsbProbeReplyTest, AnySixByteAnswerIsAcceptedAndNothingElse) {
  Configure(GetParam().config);
  auto link = Station5();
  EXPECT_EQ(link->Open().ok(), GetParam().kept);
  EXPECT_EQ(CountPrefix(Log(), "FT_Close 0"), GetParam().kept ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UsbProbeReplyTest,
    ::testing::Values(ProbeReplyCase{"ArbitraryBytes", "probereply=DEADBEEF0102", true},
                      ProbeReplyCase{"Zeros", "probereply=000000000000", true},
                      ProbeReplyCase{"CpmShortFrame", "station=5", true},
                      ProbeReplyCase{"Acknowledgement", "probereply=E5", false},
                      ProbeReplyCase{"TwoBytes", "probereply=1005", false},
                      ProbeReplyCase{"SevenBytes", "probereply=107E0500831600", false},
                      // Six bytes queued, fewer delivered by the read.
                      ProbeReplyCase{"ShortRead", "station=5;shortread=5", false}),
    [](const ::testing::TestParamInfo<ProbeReplyCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(UsbLinkTest, BroadcastSendsAndSucceedsWithoutWaiting) {
  Configure("probereply=107E7F00FD16");
  auto link = Open("127");
  ASSERT_NE(link, nullptr);
  Mark();
  Answer answer;
  answer.length = 17;
  EXPECT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  EXPECT_EQ(answer.length, 0);
  // FC 0x64 for the broadcast; FCS 7F + 7C + 64 + 01 = 0x60.
  EXPECT_EQ(LogSinceMark(), (Lines{"FT_Write 0 680404687F7C64016016"}));
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(UsbLinkTest, RefusedAnswerEndsTheExchangeAtOnce) {
  Configure("garble=0;station=5");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  Mark();
  Answer answer;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kBadAnswer);
  EXPECT_EQ(answer.length, 0);
  const Lines calls = LogSinceMark();
  // Write; the queue shows the answer, shows it again unchanged, one read; no more polls.
  ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0].rfind("FT_Write 0 68040468057C6C01", 0), 0u);
  EXPECT_EQ(calls[1].rfind("FT_GetQueueStatus 0 ", 0), 0u);
  EXPECT_EQ(calls[2], calls[1]);
  EXPECT_EQ(calls[3].rfind("FT_Read 0 ", 0), 0u);
  EXPECT_EQ(clock_.sleeps, std::vector<milliseconds>{kPollSleep});
}

TEST_F(UsbLinkTest, SilentCpmGivesUpAfterOneHundredPolls) {
  // The probe is answered, but no CPM with station 5 serves the requests.
  Configure("probereply=107E05008316;station=9");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  Mark();
  Answer answer;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kNoAnswer);
  EXPECT_EQ(CountPrefix(LogSinceMark(), "FT_GetQueueStatus 0 0"), 100u);
  EXPECT_EQ(CountPrefix(LogSinceMark(), "FT_Read"), 0u);
  EXPECT_EQ(clock_.sleeps, std::vector<milliseconds>(100, kPollSleep));
}

TEST_F(UsbLinkTest, AnswerArrivingInPiecesIsReadOnceWhole) {
  Configure("chunk=7;station=5");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  Mark();
  Answer answer;
  ASSERT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  // The 68-byte identification block: LE 71, 77 bytes on the wire.
  EXPECT_EQ(answer.length, 68);
  const Lines calls = LogSinceMark();
  EXPECT_EQ(CountPrefix(calls, "FT_Read"), 1u);
  EXPECT_TRUE(Contains(calls, "FT_Read 0 77 77"));
  // 11 polls until all 77 bytes are there, one more that sees no change.
  EXPECT_EQ(clock_.sleeps.size(), 11u);
}

TEST_F(UsbLinkTest, QueuedCountAboveTheReceiveAreaIsReadOnlyUpToIt) {
  Configure("trail=300;station=5");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  Mark();
  Answer answer;
  ASSERT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  EXPECT_EQ(answer.length, 68);
  const Lines calls = LogSinceMark();
  EXPECT_TRUE(Contains(calls, "FT_GetQueueStatus 0 377"));
  EXPECT_TRUE(Contains(calls, "FT_Read 0 270 270"));
}

TEST_F(UsbLinkTest, CloseUnloadsTheLibraryAndTheNextOpenLoadsItAgain) {
  Configure("station=5");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(ProcessD2xxLibrary().IsLoaded());
  link->Close();
  EXPECT_FALSE(ProcessD2xxLibrary().IsLoaded());
  Answer answer;
  EXPECT_EQ(link->Exchange(kServiceIdent, {}, answer).kind, StatusKind::kNotOpen);
  ASSERT_TRUE(link->Open().ok());
  EXPECT_TRUE(link->Exchange(kServiceIdent, {}, answer).ok());
  link->Close();
  link.reset();

  Lines marks;
  for (const std::string& line : Log()) {
    if (line == "load" || line == "unload" || line == "FT_Close 0") marks.push_back(line);
  }
  EXPECT_EQ(marks, (Lines{"load", "FT_Close 0", "unload", "load", "FT_Close 0", "unload"}));
}

TEST_F(UsbLinkTest, FailedOpenClosesTheLinkAndUnloadsTheLibrary) {
  Configure("adapters=0");
  const OpenedLink opened = OpenLink("u", "", 0, "5", Services());
  EXPECT_EQ(opened.code, OpenCode::kLinkFailed);
  EXPECT_EQ(opened.status, (Status{StatusKind::kNoDevice, 2}));
  EXPECT_EQ(opened.link, nullptr);
  EXPECT_FALSE(ProcessD2xxLibrary().IsLoaded());
  EXPECT_EQ(Log(), (Lines{"load", "FT_ListDevices 0", "unload"}));
}

TEST_F(UsbLinkTest, ConnectPlcReadsIdentificationAndParameterBlocks) {
  Configure("adapters=2;probe=1;station=5");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  CpmClient plc(std::move(link), clock_);
  ASSERT_TRUE(plc.ConnectPlc().ok());
  EXPECT_EQ(plc.CpuType(), 'B');
  EXPECT_TRUE(plc.Blocks().config_valid);
  // Identification plus four parameter blocks, one request each at least.
  EXPECT_GE(plc.link().Counters().requests_sent, 5u);
}

TEST_F(UsbLinkTest, ExchangeMessageReadsModuleIdentThroughTheTunnel) {
  Configure("station=5");
  auto link = Open("5");
  ASSERT_NE(link, nullptr);
  CpmClient plc(std::move(link), clock_);
  std::vector<uint8_t> answer;
  ASSERT_TRUE(plc.ExchangeMessage(kServiceTunnel, BuildIdentPrepare(0, 1), answer).ok());
  answer.clear();
  ASSERT_TRUE(plc.ExchangeMessage(kServiceTunnel, BuildIdentRead(0, 1), answer).ok());

  sim::SimModuleConfig module;
  module.rack = 0;
  module.position = 1;
  const std::vector<uint8_t> record = sim::SimModule(module).IdentRecord();
  ASSERT_GE(answer.size(), 2 + record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), answer.begin() + 2));
}

#ifdef ZENTOR_TOOL_PATH
// The companion tool over USB, with the real clock: two adapters, only the
// second with a CPM behind it (about two seconds of probing).
TEST_F(UsbLinkTest, ToolProbeReadsIdentificationThroughFirstAnsweringAdapter) {
  Configure("adapters=2;probe=1");
  testing::ChildOptions options;
  options.stderr_to_stdout = true;
  const testing::ChildResult run = testing::RunChild(
      {ZENTOR_TOOL_PATH, "probe", "U", "-", "0", "5", "--module", "0:1"}, std::move(options));
  const std::string& output = run.out;
  EXPECT_EQ(run.exit_code, 0) << output;
  EXPECT_NE(output.find("CPU type         : B"), std::string::npos) << output;
  EXPECT_NE(output.find("\"ZSIM-IO16 V1.00 \""), std::string::npos) << output;
  const Lines log = Log();
  EXPECT_TRUE(Contains(log, "FT_Close 0"));
  EXPECT_TRUE(Contains(log, "FT_SetBaudRate 1 921600"));
  EXPECT_EQ(log.back(), "unload");
}
#endif

}  // namespace
}  // namespace zentor
