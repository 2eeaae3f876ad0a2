#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_calls_posix.h"
#include "tests/serial/pty_support.h"

namespace zentor {
namespace {

using std::chrono::milliseconds;
using testing::PtyPair;
using testing::ScopedEnv;

struct PathCase {
  const char* port;
  const char* variable;
  const char* value;     // nullptr: variable unset
  const char* expected;  // nullptr: no device for this name
};

TEST(SerialDevicePath, MapsComPortsToTerminalsOrTheirVariable) {
  const PathCase cases[] = {
      {"COM1", "ZENTOR_COM1", nullptr, "/dev/ttyS0"},
      {"COM6", "ZENTOR_COM6", nullptr, "/dev/ttyS5"},
      {"COM3", "ZENTOR_COM3", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM2", "ZENTOR_COM2", "", "/dev/ttyS1"},
      // Another port's variable does not leak into this one.
      {"COM4", "ZENTOR_COM1", "/dev/ttyUSB0", "/dev/ttyS3"},
      {"COM0", "ZENTOR_COM0", "/dev/ttyUSB0", nullptr},
      {"COM7", "ZENTOR_COM7", "/dev/ttyUSB0", nullptr},
      {"COM10", "ZENTOR_COM1", nullptr, nullptr},
      {"com1", "ZENTOR_COM1", nullptr, nullptr},
      {"LPT1", "ZENTOR_COM1", nullptr, nullptr},
      {"", "ZENTOR_COM1", nullptr, nullptr},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.port);
    ScopedEnv env(c.variable, c.value);
    const std::optional<std::string> path = SerialDevicePath(c.port);
    if (c.expected == nullptr) {
      EXPECT_FALSE(path.has_value());
    } else {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, c.expected);
    }
  }
}

struct LineCase {
  uint32_t baud;
  speed_t speed;
  char parity;
  int stop_code;
};

TEST(MakeLineSettings, RawEightBitsWithTheAskedParityAndRate) {
  const LineCase cases[] = {
      {1200, B1200, 'E', 0},   {2400, B2400, 'N', 0},     {4800, B4800, 'E', 0},
      {9600, B9600, 'N', 0},   {19200, B19200, 'E', 0},   {38400, B38400, 'N', 0},
      {57600, B57600, 'E', 0}, {115200, B115200, 'N', 2},
  };
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | IXOFF | INPCK;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cflag = CS7 | PARODD | CSTOPB | CRTSCTS;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.baud);
    termios t{};
    ASSERT_TRUE(MakeLineSettings(cooked, c.baud, 8, c.parity, c.stop_code, false, false, &t));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity == 'E');
    EXPECT_EQ(t.c_cflag & PARODD, 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop_code == 2);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  }
  termios t{};
  ASSERT_TRUE(MakeLineSettings(cooked, 9600, 8, 'E', 0, true, true, &t));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
}

TEST(MakeLineSettings, RefusesValuesOutsideTheTable) {
  termios t{};
  EXPECT_FALSE(MakeLineSettings(t, 9650, 8, 'E', 0, false, false, &t));
  EXPECT_FALSE(MakeLineSettings(t, 230400, 8, 'E', 0, false, false, &t));
  EXPECT_FALSE(MakeLineSettings(t, 9600, 9, 'E', 0, false, false, &t));
  EXPECT_FALSE(MakeLineSettings(t, 9600, 8, 'X', 0, false, false, &t));
  EXPECT_FALSE(MakeLineSettings(t, 9600, 8, 'E', 1, false, false, &t));
}

class BlockSerialOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    env_.emplace("ZENTOR_COM1", pty_.path().c_str());
    port_.SetRtsToggle(true);
    ASSERT_TRUE(port_.Open("COM1")) << port_.LastError();
    ASSERT_TRUE(port_.Configure(9600, 8, 'E', 0, false, false)) << port_.LastError();
  }

  PtyPair pty_;
  std::optional<ScopedEnv> env_;
  SerialDevice port_;
};

TEST_F(BlockSerialOnPty, OpensTheTerminalNamedByTheVariableAndConfiguresIt) {
  EXPECT_EQ(port_.DevicePath(), pty_.path());
  // A pseudo-terminal has no RS-485 mode: RTS is switched around each send.
  EXPECT_EQ(port_.rts_mode(), RtsMode::kSoftware);
  for (uint32_t baud : {9600u, 115200u}) {
    ASSERT_TRUE(port_.Configure(baud, 8, 'N', 0, false, false));
    termios seen{};
    ASSERT_TRUE(pty_.Settings(&seen));
    EXPECT_EQ(cfgetospeed(&seen), baud == 9600u ? B9600 : B115200);
    EXPECT_EQ(seen.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(seen.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(seen.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(seen.c_lflag & (ICANON | ECHO), 0u);
  }
  EXPECT_FALSE(port_.Configure(9650, 8, 'E', 0, false, false));
  EXPECT_EQ(port_.LastError(), EINVAL);
}

TEST_F(BlockSerialOnPty, SendsAndReceivesExactCounts) {
  const std::vector<uint8_t> frame = {0x10, 0x00, 0x7E, 0x69, 0xE7, 0x16};
  EXPECT_TRUE(port_.CanWrite(milliseconds(100)));
  EXPECT_EQ(port_.Write(frame), frame.size());
  EXPECT_EQ(pty_.Read(frame.size(), milliseconds(1000)), frame);

  EXPECT_EQ(port_.WaitingData(), 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port_.CanRead(milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(25));

  pty_.Write({1, 2, 3, 4, 5});
  ASSERT_TRUE(port_.CanRead(milliseconds(1000)));
  for (int i = 0; i < 100 && port_.WaitingData() < 5; ++i)
    std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(port_.WaitingData(), 5u);
  std::vector<uint8_t> area(3);
  EXPECT_EQ(port_.Read(area), 3u);
  EXPECT_EQ(area, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(port_.WaitingData(), 2u);

  // A read of more than is waiting waits for the rest to arrive.
  std::thread late([this] {
    std::this_thread::sleep_for(milliseconds(20));
    pty_.Write({6, 7});
  });
  std::vector<uint8_t> rest(4);
  EXPECT_EQ(port_.Read(rest), 4u);
  late.join();
  EXPECT_EQ(rest, (std::vector<uint8_t>{4, 5, 6, 7}));
}

TEST_F(BlockSerialOnPty, PurgeDiscardsWaitingInput) {
  pty_.Write({9, 9, 9});
  ASSERT_TRUE(port_.CanRead(milliseconds(1000)));
  port_.Purge();
  EXPECT_EQ(port_.WaitingData(), 0u);
  EXPECT_FALSE(port_.CanRead(milliseconds(10)));
}

TEST_F(BlockSerialOnPty, ClosedPortFailsEveryTransfer) {
  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
  const std::vector<uint8_t> bytes = {1, 2};
  std::vector<uint8_t> area(2);
  EXPECT_EQ(port_.Write(bytes), 0u);
  EXPECT_FALSE(port_.CanWrite(milliseconds(10)));
  EXPECT_FALSE(port_.CanRead(milliseconds(10)));
  EXPECT_EQ(port_.WaitingData(), 0u);
  EXPECT_EQ(port_.Read(area), 0u);
  EXPECT_FALSE(port_.Configure(9600, 8, 'E', 0, false, false));
}

// Stands in for the modem-line calls on a pseudo-terminal: records each one,
// plays a driver with or without RS-485 mode, and passes writes and drains on
// to the terminal so the bytes arrive.
class RecordingLineCalls final : public SerialSystemCalls {
 public:
  bool GetRs485(int, serial_rs485* mode) override {
    if (!has_rs485) return false;
    *mode = rs485;
    return true;
  }
  bool SetRs485(int, const serial_rs485& mode) override {
    calls.push_back((mode.flags & SER_RS485_ENABLED) != 0 ? "rs485 on" : "rs485 off");
    if (!has_rs485) return false;
    rs485 = mode;
    return true;
  }
  bool SetRts(int, bool raised) override {
    calls.push_back(raised ? "raise" : "lower");
    return true;
  }
  ssize_t Write(int fd, const uint8_t* bytes, size_t count) override {
    calls.push_back("write " + std::to_string(count));
    if (fail_writes) {
      errno = EIO;
      return -1;
    }
    return ::write(fd, bytes, count);
  }
  bool Drain(int fd) override {
    calls.push_back("drain");
    return ::tcdrain(fd) == 0;
  }
  void Pause(std::chrono::microseconds duration) override {
    calls.push_back("pause");
    pauses.push_back(duration);
  }

  bool has_rs485 = false;
  bool fail_writes = false;
  serial_rs485 rs485{};
  std::vector<std::string> calls;
  std::vector<std::chrono::microseconds> pauses;
};

using Calls = std::vector<std::string>;

class RtsOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    env_.emplace("ZENTOR_COM1", pty_.path().c_str());
  }
  // Opens and configures the port as the serial link does.
  void Open(bool toggle) {
    port_.SetRtsToggle(toggle);
    ASSERT_TRUE(port_.Open("COM1")) << port_.LastError();
    ASSERT_TRUE(port_.Configure(9600, 8, 'E', 0, false, false)) << port_.LastError();
  }
  // Sends a frame and returns the calls the send made.
  Calls Send() {
    lines_.calls.clear();
    EXPECT_EQ(port_.Write(frame_), lines_.fail_writes ? 0u : frame_.size());
    return lines_.calls;
  }

  PtyPair pty_;
  std::optional<ScopedEnv> env_;
  RecordingLineCalls lines_;
  SerialDevice port_{lines_};
  const std::vector<uint8_t> frame_ = {0x10, 0x02, 0x00, 0x49, 0x4B, 0x16};
};

TEST_F(RtsOnPty, WithoutDriverModeRtsIsRaisedForEachSendAndLoweredAfterTheDrain) {
  Open(true);
  EXPECT_EQ(port_.rts_mode(), RtsMode::kSoftware);
  // Low while receiving, also after the line settings, which may raise it.
  EXPECT_EQ(lines_.calls, (Calls{"lower", "lower"}));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Send(), (Calls{"raise", "pause", "write 6", "drain", "pause", "lower"}));
    EXPECT_EQ(pty_.Read(frame_.size(), milliseconds(1000)), frame_);
  }
  // Each pause lasts at least one character at 9600 baud (10 bits).
  for (const auto pause : lines_.pauses) EXPECT_GE(pause.count(), 10 * 1000000 / 9600);
}

TEST_F(RtsOnPty, FailedWriteStillLowersRts) {
  Open(true);
  lines_.fail_writes = true;
  EXPECT_EQ(Send(), (Calls{"raise", "pause", "write 6", "drain", "pause", "lower"}));
  EXPECT_EQ(port_.LastError(), EIO);
}

TEST_F(RtsOnPty, DriverModeSwitchesRtsItselfAndIsPutBackOnClose) {
  lines_.has_rs485 = true;
  Open(true);
  EXPECT_EQ(port_.rts_mode(), RtsMode::kDriver);
  EXPECT_EQ(lines_.rs485.flags & (SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND |
                                  SER_RS485_RTS_AFTER_SEND),
            static_cast<__u32>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND));
  EXPECT_EQ(Send(), (Calls{"write 6"}));
  port_.Close();
  EXPECT_EQ(lines_.calls.back(), "rs485 off");
  EXPECT_EQ(lines_.rs485.flags & SER_RS485_ENABLED, 0u);
}

TEST_F(RtsOnPty, DriverThatDropsItsModeOnConfigurationFallsBackToSoftware) {
  lines_.has_rs485 = true;
  port_.SetRtsToggle(true);
  ASSERT_TRUE(port_.Open("COM1"));
  EXPECT_EQ(port_.rts_mode(), RtsMode::kDriver);
  lines_.rs485.flags = 0;
  ASSERT_TRUE(port_.Configure(9600, 8, 'E', 0, false, false));
  EXPECT_EQ(port_.rts_mode(), RtsMode::kSoftware);
  EXPECT_EQ(Send(), (Calls{"raise", "pause", "write 6", "drain", "pause", "lower"}));
}

TEST_F(RtsOnPty, WithoutTogglingRtsIsSimplyOn) {
  lines_.has_rs485 = true;
  Open(false);
  EXPECT_EQ(port_.rts_mode(), RtsMode::kOn);
  EXPECT_EQ(lines_.calls, (Calls{"raise"}));
  EXPECT_EQ(Send(), (Calls{"write 6"}));
}

TEST(BlockSerial, PortThatCannotBeOpenedFailsQuietly) {
  char file_template[] = "/tmp/serial_not_a_tty_XXXXXX";
  const int fd = mkstemp(file_template);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    const char* path;
    int error;
  };
  const Case cases[] = {{"/nonexistent/ttyZ9", ENOENT}, {file_template, ENOTTY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv env("ZENTOR_COM2", c.path);
    SerialDevice port;
    EXPECT_FALSE(port.Open("COM2"));
    EXPECT_EQ(port.LastError(), c.error);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Configure(9600, 8, 'E', 0, false, false));
    const std::vector<uint8_t> bytes = {0x10};
    EXPECT_EQ(port.Write(bytes), 0u);
    EXPECT_FALSE(port.CanRead(milliseconds(10)));
  }
  std::remove(file_template);
  SerialDevice port;
  EXPECT_FALSE(port.Open("COM9"));
  EXPECT_EQ(port.LastError(), ENODEV);
}

}  // namespace
}  // namespace zentor
