// The Windows COM port without a device: which names reach which device, the
// line settings and time-outs it asks of the driver, and the quiet failures
// of a port that is not open. The port against a simulated CPM is in
// tests/cross.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "platform/block_serial_windows.h"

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
  TBlockSerial port;
  EXPECT_TRUE(port.EnableRTSToggle(true));
  EXPECT_FALSE(port.Config(9600, 8, 'E', 0, false, false));
  EXPECT_EQ(port.LastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  port.Purge();
  EXPECT_FALSE(port.CanWrite(milliseconds(0)));
  const std::array<uint8_t, 3> bytes = {1, 2, 3};
  EXPECT_EQ(port.SendBuffer(bytes), 0u);
  EXPECT_FALSE(port.CanRead(milliseconds(0)));
  EXPECT_EQ(port.WaitingData(), 0u);
  std::array<uint8_t, 3> area{};
  EXPECT_EQ(port.RecvBuffer(area), 0u);
  port.CloseSocket();
  EXPECT_FALSE(port.IsOpen());
}

TEST(WindowsComPort, ANameOutsideComOneToSixOpensNothing) {
  TBlockSerial port;
  for (const char* name : {"COM7", "COM0", "LPT1", ""}) {
    EXPECT_FALSE(port.Connect(name)) << name;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

}  // namespace
}  // namespace zentor
