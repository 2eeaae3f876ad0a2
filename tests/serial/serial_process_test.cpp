// zentor-sim --serial and zentor-tool probe as processes, over a pseudo-terminal.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace zentor {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;

// The probe's COM1 is the pseudo-terminal at path.
ChildOptions ComPortAt(const std::string& path) {
  ChildOptions options;
  options.env_set = {"ZENTOR_COM1=" + path};
  return options;
}

constexpr std::string_view kReadyPrefix = "zentor-sim serial on ";

// Starts the simulator on a pseudo-terminal and returns the path it prints.
std::string StartSerialSim(ChildProcess& sim) {
  const std::string line = sim.ReadLine();
  if (line.rfind(kReadyPrefix, 0) != 0) return "";
  return line.substr(kReadyPrefix.size());
}

TEST(SerialProcess, ProbeReadsTheCpmOverTheSerialLine) {
  struct Case {
    std::vector<std::string> sim_faults;
  };
  // Plain answers, and answers in two pieces with a pause between them.
  const Case cases[] = {{{}}, {{"--serial-split", "160", "--serial-split-at", "5"}}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {ZENTOR_SIM_PATH, "--serial", "--station", "5", "--cpu", "C"};
    args.insert(args.end(), c.sim_faults.begin(), c.sim_faults.end());
    ChildProcess sim(args);
    const std::string path = StartSerialSim(sim);
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    ChildProcess probe({ZENTOR_TOOL_PATH, "probe", "COM1", "9600", "61682", "5"}, ComPortAt(path));
    EXPECT_EQ(probe.Wait(), 0) << probe.err();
    EXPECT_NE(probe.out().find("CPU type         : C"), std::string::npos) << probe.out();
    EXPECT_NE(probe.out().find("config block     : valid"), std::string::npos) << probe.out();
  }
}

TEST(SerialProcess, ProbeOfAStationThatIsNotThereFails) {
  ChildProcess sim({ZENTOR_SIM_PATH, "--serial", "--station", "5", "--serial-bad-check"});
  const std::string path = StartSerialSim(sim);
  ASSERT_FALSE(path.empty());
  ChildProcess probe({ZENTOR_TOOL_PATH, "probe", "COM1", "115200", "61682", "5"}, ComPortAt(path));
  EXPECT_EQ(probe.Wait(), 2);
  EXPECT_NE(probe.err().find("the CPM at COM1:115200:5 answered, but its identification and "
                             "parameter blocks could not be read"),
            std::string::npos)
      << probe.err();
  EXPECT_TRUE(probe.out().empty()) << probe.out();
}

TEST(SerialProcess, HelpDocumentsTheSerialOptionsAndStrayOnesAreRefused) {
  ChildProcess help({ZENTOR_SIM_PATH, "--help"});
  EXPECT_EQ(help.Wait(), 0);
  for (const char* option : {"--serial ", "--serial-split MS", "--serial-split-at N",
                             "--serial-slow MS", "--serial-bad-check", "zentor-sim serial on"}) {
    EXPECT_NE(help.out().find(option), std::string::npos) << option;
  }
  const std::vector<std::vector<std::string>> bad = {
      {ZENTOR_SIM_PATH, "--serial-split", "40"},
      {ZENTOR_SIM_PATH, "--serial-bad-check"},
      {ZENTOR_SIM_PATH, "--serial", "--serial-slow", "x"},
      {ZENTOR_SIM_PATH, "--serial=1"},
  };
  for (const auto& args : bad) {
    ChildProcess sim(args);
    EXPECT_EQ(sim.Wait(), 64) << args[1];
    EXPECT_NE(sim.err().find("zentor-sim: "), std::string::npos) << sim.err();
  }
}

}  // namespace
}  // namespace zentor
