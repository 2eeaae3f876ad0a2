// The Windows COM port without a device: which names reach which device, the
// line settings and time-outs it asks of the driver, what it does with RTS
// around a send (against a driver played in memory), and the quiet failures
// of a port that is not open. The port against a simulated CPM is in
// tests/cross.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_calls_windows.h"

namespace zentor {
namespace {

using std::chrono::milliseconds;

TEST(ComDevicePath, OnlyComOneToSixReachADevice) {
  const std::array<std::pair<const char*, const wchar_t*>, 11> cases = {{
      {"COM1", L"\\\\.\\COM1"},
      {"COM6", L"\\\\.\\COM6"},
      {"COM3", L"\\\\.\\COM3"},
      {"COM0", nullptr},
      {"COM7", nullptr},
      {"COM10", nullptr},
      {"com1", nullptr},
      {"LPT1", nullptr},
      {"COM", nullptr},
      {"", nullptr},
      {"\\\\.\\COM1", nullptr},
  }};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const std::optional<std::wstring> path = ComDevicePath(name);
    if (expected == nullptr) {
      EXPECT_FALSE(path.has_value());
    } else {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, expected);
    }
  }
}

// A control block as a driver may leave it: 7 bits, odd parity, both kinds
// of flow control, character replacement and abort on errors.
DCB UsedDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 300;
  dcb.ByteSize = 7;
  dcb.Parity = ODDPARITY;
  dcb.StopBits = ONE5STOPBITS;
  dcb.fParity = TRUE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = TRUE;
  dcb.fDsrSensitivity = TRUE;
  dcb.fOutX = TRUE;
  dcb.fInX = TRUE;
  dcb.fErrorChar = TRUE;
  dcb.fNull = TRUE;
  dcb.fAbortOnError = TRUE;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fBinary = FALSE;
  return dcb;
}

struct LineCase {
  uint32_t baud;
  char parity;
  int stop_code;
  bool rts_toggle;
  BYTE want_parity;
  BYTE want_stop_bits;
  DWORD want_rts;
};

TEST(MakeDcb, RawLineWithTheAskedRateParityStopBitsAndRts) {
  const LineCase cases[] = {
      {1200, 'E', 0, true, EVENPARITY, ONESTOPBIT, RTS_CONTROL_TOGGLE},
      {9600, 'E', 0, true, EVENPARITY, ONESTOPBIT, RTS_CONTROL_TOGGLE},
      {19200, 'N', 0, false, NOPARITY, ONESTOPBIT, RTS_CONTROL_ENABLE},
      {115200, 'N', 2, true, NOPARITY, TWOSTOPBITS, RTS_CONTROL_TOGGLE},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.baud);
    DCB dcb{};
    ASSERT_TRUE(
        MakeDcb(UsedDcb(), c.baud, 8, c.parity, c.stop_code, false, false, c.rts_toggle, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, c.want_parity);
    EXPECT_EQ(dcb.fParity != 0, c.parity == 'E');
    EXPECT_EQ(dcb.StopBits, c.want_stop_bits);
    EXPECT_EQ(dcb.fRtsControl, c.want_rts);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fDsrSensitivity);
    EXPECT_FALSE(dcb.fOutX || dcb.fInX);
    EXPECT_FALSE(dcb.fErrorChar || dcb.fNull || dcb.fAbortOnError);
  }
}

TEST(MakeDcb, FlowControlAsAsked) {
  DCB soft{};
  ASSERT_TRUE(MakeDcb(UsedDcb(), 9600, 8, 'E', 0, true, false, true, &soft));
  EXPECT_TRUE(soft.fOutX && soft.fInX);
  EXPECT_NE(soft.XonChar, soft.XoffChar);
  EXPECT_FALSE(soft.fOutxCtsFlow);
  EXPECT_EQ(soft.fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
  // Hardware flow control owns RTS; no toggling then.
  DCB hard{};
  ASSERT_TRUE(MakeDcb(UsedDcb(), 9600, 8, 'E', 0, false, true, true, &hard));
  EXPECT_TRUE(hard.fOutxCtsFlow);
  EXPECT_EQ(hard.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  EXPECT_FALSE(hard.fOutX || hard.fInX);
}

TEST(MakeDcb, RefusesValuesOutsideTheTable) {
  struct Refused {
    uint32_t baud;
    int bits;
    char parity;
    int stop_code;
  };
  const Refused cases[] = {
      {9650, 8, 'E', 0}, {0, 8, 'E', 0},    {921600, 8, 'E', 0}, {9600, 4, 'E', 0},
      {9600, 9, 'E', 0}, {9600, 8, 'O', 0}, {9600, 8, 'e', 0},   {9600, 8, 'E', 1},
  };
  const DCB used = UsedDcb();
  for (const Refused& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " " << c.bits << c.parity << c.stop_code);
    DCB dcb = used;
    EXPECT_FALSE(MakeDcb(used, c.baud, c.bits, c.parity, c.stop_code, false, false, false, &dcb));
    EXPECT_EQ(dcb.BaudRate, used.BaudRate) << "left as it was";
  }
}

TEST(ComTimeouts, ReadsReturnAtOnceAndWritesAreBoundedByTheRate) {
  for (uint32_t baud : {1200u, 9600u, 115200u}) {
    SCOPED_TRACE(baud);
    const COMMTIMEOUTS t = ComTimeouts(baud);
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    // At least twice one 11-bit character per byte, plus a margin.
    EXPECT_GE(t.WriteTotalTimeoutMultiplier * baud, 2u * 11u * 1000u);
    EXPECT_LE(t.WriteTotalTimeoutMultiplier, 2u * (11u * 1000u / baud + 1u));
    EXPECT_GT(t.WriteTotalTimeoutConstant, 0u);
  }
}

TEST(WindowsComPort, APortThatIsNotOpenFailsQuietly) {
  SerialDevice port;
  EXPECT_TRUE(port.SetRtsToggle(true));
  EXPECT_FALSE(port.Configure(9600, 8, 'E', 0, false, false));
  EXPECT_EQ(port.LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  port.Purge();
  EXPECT_FALSE(port.CanWrite(milliseconds(0)));
  const std::array<uint8_t, 3> bytes = {1, 2, 3};
  EXPECT_EQ(port.Write(bytes), 0u);
  EXPECT_FALSE(port.CanRead(milliseconds(0)));
  EXPECT_EQ(port.WaitingData(), 0u);
  std::array<uint8_t, 3> area{};
  EXPECT_EQ(port.Read(area), 0u);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

TEST(WindowsComPort, ANameOutsideComOneToSixOpensNothing) {
  SerialDevice port;
  for (const char* name : {"COM7", "COM0", "LPT1", ""}) {
    EXPECT_FALSE(port.Open(name)) << name;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

// A COM driver played in memory. It records the calls that matter for RTS,
// refuses RTS_CONTROL_TOGGLE unless it has one, empties its output queue a
// query after a write, and lets one piece of input arrive per queue query
// that finds the input queue empty.
class FakeComDriver final : public SerialSystemCalls {
 public:
  DWORD open_error = 0;  // Open fails with it when set
  bool state_fails = false;
  bool has_toggle = true;
  bool write_fails = false;
  bool timeouts_fail = false;
  std::deque<std::vector<uint8_t>> arriving;
  std::vector<std::string> calls;
  std::wstring opened;
  COMMTIMEOUTS timeouts{};
  DCB state{};

  HANDLE Open(const wchar_t* path) override {
    opened = path;
    if (open_error != 0) {
      error_ = open_error;
      return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(kHandle);
  }
  void Close(HANDLE) override { calls.push_back("close"); }
  bool SetQueueSizes(HANDLE, DWORD, DWORD) override { return true; }
  bool GetState(HANDLE, DCB* dcb) override {
    if (state_fails) {
      error_ = ERROR_INVALID_FUNCTION;
      return false;
    }
    *dcb = state;
    return true;
  }
  bool SetState(HANDLE, const DCB& dcb) override {
    if (dcb.fRtsControl == RTS_CONTROL_TOGGLE && !has_toggle) {
      calls.push_back("state refused");
      error_ = ERROR_INVALID_PARAMETER;
      return false;
    }
    calls.push_back("state rts " + std::to_string(dcb.fRtsControl));
    state = dcb;
    return true;
  }
  bool SetTimeouts(HANDLE, const COMMTIMEOUTS& t) override {
    if (timeouts_fail) {
      error_ = ERROR_GEN_FAILURE;
      return false;
    }
    timeouts = t;
    return true;
  }
  bool Purge(HANDLE, DWORD) override { return true; }
  bool QueueCounts(HANDLE, COMSTAT* counts) override {
    calls.push_back("queue");
    if (input_.empty() && !arriving.empty()) {
      input_ = arriving.front();
      arriving.pop_front();
    }
    *counts = COMSTAT{};
    counts->cbInQue = static_cast<DWORD>(input_.size());
    counts->cbOutQue = output_;
    output_ = 0;  // sent by the next query
    return true;
  }
  bool Write(HANDLE, const uint8_t*, DWORD count, DWORD* written) override {
    if (write_fails) {
      calls.push_back("write failed");
      error_ = ERROR_GEN_FAILURE;
      return false;
    }
    calls.push_back("write " + std::to_string(count));
    output_ = count;
    *written = count;
    return true;
  }
  bool Read(HANDLE, uint8_t* area, DWORD count, DWORD* read) override {
    const size_t taken = std::min<size_t>(count, input_.size());
    std::copy_n(input_.begin(), taken, area);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(taken));
    *read = static_cast<DWORD>(taken);
    return true;
  }
  bool SetRts(HANDLE, bool raised) override {
    calls.push_back(raised ? "rts up" : "rts down");
    return true;
  }
  DWORD LastError() override { return error_; }
  // Pauses for real (a few milliseconds at most here), so that a wait for
  // input that never comes polls at its pace and not in a tight loop.
  void Pause(std::chrono::microseconds duration) override {
    calls.push_back("pause " + std::to_string(duration.count()));
    std::this_thread::sleep_for(duration);
  }

 private:
  static constexpr uintptr_t kHandle = 0x7C0;
  DWORD error_ = 0;
  DWORD output_ = 0;
  std::vector<uint8_t> input_;
};

const std::array<uint8_t, 6> kStatusRequest = {0x10, 0x00, 0x7E, 0x69, 0xE7, 0x16};
// One character at 9600 baud: 11 bits, in microseconds, rounded up.
const std::string kCharacterPause = "pause 1146";
const std::string kQueuePause = "pause 1000";

struct RtsCase {
  const char* name;
  bool toggle_asked;
  bool driver_has_toggle;
  RtsMode mode;
  std::vector<std::string> config_calls;
  std::vector<std::string> send_calls;
};

TEST(WindowsComPort, RtsAroundASendAsTheDriverAllows) {
  const std::string disable = "state rts " + std::to_string(RTS_CONTROL_DISABLE);
  const std::string enable = "state rts " + std::to_string(RTS_CONTROL_ENABLE);
  const std::string toggle = "state rts " + std::to_string(RTS_CONTROL_TOGGLE);
  const RtsCase cases[] = {
      {"driver toggles", true, true, RtsMode::kDriver, {toggle}, {"write 6"}},
      {"not asked for", false, false, RtsMode::kOn, {enable}, {"write 6"}},
      {"raised here",
       true,
       false,
       RtsMode::kSoftware,
       {"state refused", disable},
       {"rts up", kCharacterPause, "write 6", "queue", kQueuePause, "queue", kCharacterPause,
        "rts down"}},
  };
  for (const RtsCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComDriver driver;
    driver.has_toggle = c.driver_has_toggle;
    SerialDevice port(driver);
    port.SetRtsToggle(c.toggle_asked);
    ASSERT_TRUE(port.Open("COM3"));
    EXPECT_EQ(driver.opened, L"\\\\.\\COM3");
    ASSERT_TRUE(port.Configure(9600, 8, 'E', 0, false, false)) << port.LastError();
    EXPECT_EQ(port.rts_mode(), c.mode);
    EXPECT_EQ(driver.calls, c.config_calls);
    EXPECT_EQ(driver.state.Parity, EVENPARITY);
    driver.calls.clear();
    EXPECT_EQ(port.Write(kStatusRequest), kStatusRequest.size());
    EXPECT_EQ(driver.calls, c.send_calls);
  }
}

TEST(WindowsComPort, RtsComesDownAfterAFailedWrite) {
  FakeComDriver driver;
  driver.has_toggle = false;
  SerialDevice port(driver);
  port.SetRtsToggle(true);
  ASSERT_TRUE(port.Open("COM1"));
  ASSERT_TRUE(port.Configure(9600, 8, 'E', 0, false, false));
  driver.write_fails = true;
  driver.calls.clear();
  EXPECT_EQ(port.Write(kStatusRequest), 0u);
  EXPECT_EQ(port.LastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  ASSERT_FALSE(driver.calls.empty());
  EXPECT_EQ(driver.calls.front(), "rts up");
  EXPECT_EQ(driver.calls.back(), "rts down");
}

TEST(WindowsComPort, TimeoutsFollowTheRate) {
  FakeComDriver driver;
  SerialDevice port(driver);
  ASSERT_TRUE(port.Open("COM2"));
  EXPECT_EQ(driver.timeouts.WriteTotalTimeoutMultiplier,
            ComTimeouts(9600).WriteTotalTimeoutMultiplier);
  ASSERT_TRUE(port.Configure(1200, 8, 'N', 0, false, false));
  EXPECT_EQ(driver.timeouts.WriteTotalTimeoutMultiplier,
            ComTimeouts(1200).WriteTotalTimeoutMultiplier);
  EXPECT_EQ(driver.timeouts.ReadIntervalTimeout, MAXDWORD);
  // A refused rate changes nothing.
  EXPECT_FALSE(port.Configure(9650, 8, 'N', 0, false, false));
  EXPECT_EQ(driver.state.BaudRate, 1200u);
}

TEST(WindowsComPort, AFailedTimeoutSettingClosesThePortAndKeepsTheReason) {
  FakeComDriver driver;
  driver.timeouts_fail = true;
  SerialDevice port(driver);
  EXPECT_FALSE(port.Open("COM4"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.LastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"close"}));
}

TEST(WindowsComPort, ReadsAnAnswerThatArrivesInPieces) {
  FakeComDriver driver;
  driver.arriving = {{0x10, 0x7E}, {0x00, 0x00}, {0x7E, 0x16}};
  SerialDevice port(driver);
  ASSERT_TRUE(port.Open("COM5"));
  ASSERT_TRUE(port.CanRead(milliseconds(1000)));
  EXPECT_EQ(port.WaitingData(), 2u);
  std::array<uint8_t, 6> answer{};
  ASSERT_EQ(port.Read(answer), answer.size());
  EXPECT_EQ(answer, (std::array<uint8_t, 6>{0x10, 0x7E, 0x00, 0x00, 0x7E, 0x16}));
  // Nothing more comes: a read gives what there is once its bound has passed.
  std::array<uint8_t, 1> more{};
  EXPECT_EQ(port.Read(more), 0u);
  EXPECT_FALSE(port.CanRead(milliseconds(0)));
}

// What zentor-tool says before it uses a serial link whose port cannot
// serve, by what the driver answers; a port that serves is closed again.
TEST(ComPortCheck, APortThatCannotServeIsNamedInAUsersWords) {
  struct Case {
    int port;
    DWORD open_error;
    bool state_fails;
    std::string said;
  };
  const Case cases[] = {
      {2, 0, false, ""},
      {2, ERROR_FILE_NOT_FOUND, false,
       "COM2 does not exist on this computer (Device Manager lists the serial ports under "
       "\"Ports (COM & LPT)\")"},
      {6, ERROR_PATH_NOT_FOUND, false, "COM6 does not exist on this computer"},
      {1, ERROR_ACCESS_DENIED, false, "COM1 is in use by another program"},
      {1, ERROR_SHARING_VIOLATION, false, "COM1 is in use by another program"},
      {3, ERROR_GEN_FAILURE, false, "COM3 cannot be opened: "},
      {4, 0, true, "COM4 is not a serial port (it has no line settings)"},
      {7, 0, false, "COM7 is not a serial port name (COM1 to COM6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    FakeComDriver driver;
    driver.open_error = c.open_error;
    driver.state_fails = c.state_fails;
    const std::string said = ComPortProblem(c.port, driver);
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    }
    if (c.port <= 6) {
      EXPECT_EQ(driver.opened, L"\\\\.\\COM" + std::to_wstring(c.port));
    }
    // Whatever it found, a port it opened is closed again.
    const bool opened = c.port <= 6 && c.open_error == 0;
    EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "close"), opened ? 1 : 0);
  }
  FakeComDriver failing;
  failing.open_error = ERROR_GEN_FAILURE;
  EXPECT_NE(ComPortProblem(3, failing).find("(31)"), std::string::npos) << "the error number";
}

}  // namespace
}  // namespace zentor
