#include "platform/block_serial_windows.h"

#include <array>
#include <thread>

namespace zentor {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 6;
constexpr std::string_view kPortPrefix = "COM";
// The device namespace reaches every COM port, also those above 9.
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\COM";
// Queue sizes asked of the driver; the longest frame is 260 bytes.
constexpr DWORD kQueueBytes = 4096;
// Start, eight data, parity and stop bit: a generous cost of one character.
constexpr uint32_t kBitsPerCharacter = 11;
constexpr std::chrono::milliseconds kTransferMarginMs{100};
constexpr std::chrono::milliseconds kQueueCheckMs{1};
constexpr DWORD kPurgeAll = PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

constexpr std::array<uint32_t, 8> kRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

std::chrono::steady_clock::time_point Deadline(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + (timeout.count() > 0 ? timeout : timeout.zero());
}

// Milliseconds one character takes on the wire, rounded up.
DWORD CharacterMs(uint32_t baud) {
  return static_cast<DWORD>((kBitsPerCharacter * 1000u + baud - 1) / baud);
}

}  // namespace

std::optional<std::wstring> ComDevicePath(std::string_view port_name) {
  if (port_name.size() != kPortPrefix.size() + 1 || !port_name.starts_with(kPortPrefix)) {
    return std::nullopt;
  }
  const int number = port_name.back() - '0';
  if (number < kFirstPort || number > kLastPort) return std::nullopt;
  std::wstring path(kDevicePrefix);
  path += static_cast<wchar_t>(L'0' + number);
  return path;
}

bool MakeDcb(const DCB& base, uint32_t baud, int data_bits, char parity, int stop_bits_code,
             bool soft_flow, bool hard_flow, bool rts_toggle, DCB* out) {
  bool known_rate = false;
  for (uint32_t rate : kRates) known_rate = known_rate || rate == baud;
  if (!known_rate || data_bits < 5 || data_bits > 8) return false;
  if (parity != kParityEven && parity != kParityNone) return false;
  if (stop_bits_code != kStopBitsOne && stop_bits_code != kStopBitsTwo) return false;

  DCB dcb = base;
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = baud;
  dcb.ByteSize = static_cast<BYTE>(data_bits);
  dcb.Parity = parity == kParityEven ? EVENPARITY : NOPARITY;
  dcb.fParity = parity == kParityEven ? TRUE : FALSE;
  dcb.StopBits = stop_bits_code == kStopBitsTwo ? TWOSTOPBITS : ONESTOPBIT;
  // Raw bytes: nothing replaced, dropped or stopped on an error.
  dcb.fBinary = TRUE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutxCtsFlow = hard_flow ? TRUE : FALSE;
  if (hard_flow) {
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  } else {
    dcb.fRtsControl = rts_toggle ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
  }
  dcb.fOutX = soft_flow ? TRUE : FALSE;
  dcb.fInX = soft_flow ? TRUE : FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.XonChar = kXon;
  dcb.XoffChar = kXoff;
  dcb.XonLim = static_cast<WORD>(kQueueBytes / 4);
  dcb.XoffLim = static_cast<WORD>(kQueueBytes / 4);
  *out = dcb;
  return true;
}

COMMTIMEOUTS ComTimeouts(uint32_t baud) {
  COMMTIMEOUTS timeouts{};
  // MAXDWORD with no total: ReadFile returns at once with what is there.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 2 * CharacterMs(baud);
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kTransferMarginMs.count());
  return timeouts;
}

TBlockSerial::~TBlockSerial() { CloseSocket(); }

bool TBlockSerial::Fail() {
  last_error_ = GetLastError();
  return false;
}

bool TBlockSerial::EnableRTSToggle(bool enable) {
  rts_toggle_ = enable;
  if (!IsOpen()) return true;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb)) return Fail();
  if (!hard_flow_) dcb.fRtsControl = enable ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
  return ApplyLine(dcb, hard_flow_);
}

bool TBlockSerial::ApplyLine(DCB dcb, bool hard_flow) {
  rts_mode_ = RtsMode::kOn;
  if (!hard_flow && dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
    if (SetCommState(handle_, &dcb)) {
      rts_mode_ = RtsMode::kDriverToggle;
      return true;
    }
    // No toggle in this driver: RTS low between sends, raised around each.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle_, &dcb)) return Fail();
    rts_mode_ = RtsMode::kSoftwareToggle;
    return true;
  }
  if (!SetCommState(handle_, &dcb)) return Fail();
  return true;
}

bool TBlockSerial::Connect(std::string_view port_name) {
  CloseSocket();
  last_error_ = 0;
  const std::optional<std::wstring> path = ComDevicePath(port_name);
  if (!path) {
    last_error_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  device_path_ = *path;
  HANDLE handle = CreateFileW(device_path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  handle_ = handle;
  // Queue sizes are a request; a driver may keep its own.
  (void)SetupComm(handle_, kQueueBytes, kQueueBytes);
  COMMTIMEOUTS timeouts = ComTimeouts(baud_);
  if (!SetCommTimeouts(handle_, &timeouts)) {
    Fail();
    CloseSocket();
    return false;
  }
  return true;
}

bool TBlockSerial::Config(uint32_t baud, int data_bits, char parity, int stop_bits_code,
                          bool soft_flow, bool hard_flow) {
  if (!IsOpen()) {
    last_error_ = ERROR_INVALID_HANDLE;
    return false;
  }
  DCB current{};
  current.DCBlength = sizeof current;
  if (!GetCommState(handle_, &current)) return Fail();
  DCB wanted{};
  if (!MakeDcb(current, baud, data_bits, parity, stop_bits_code, soft_flow, hard_flow, rts_toggle_,
               &wanted)) {
    last_error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (!ApplyLine(wanted, hard_flow)) return false;
  hard_flow_ = hard_flow;
  baud_ = baud;
  COMMTIMEOUTS timeouts = ComTimeouts(baud_);
  if (!SetCommTimeouts(handle_, &timeouts)) return Fail();
  return true;
}

void TBlockSerial::Purge() {
  if (IsOpen() && !PurgeComm(handle_, kPurgeAll)) Fail();
}

std::optional<size_t> TBlockSerial::Queued(bool input) {
  DWORD errors = 0;
  COMSTAT status{};
  // Also clears a line error (parity, overrun), which would otherwise stop I/O.
  if (!ClearCommError(handle_, &errors, &status)) {
    Fail();
    return std::nullopt;
  }
  return static_cast<size_t>(input ? status.cbInQue : status.cbOutQue);
}

std::chrono::milliseconds TBlockSerial::TransferBound(size_t count) const {
  const uint64_t bits = static_cast<uint64_t>(count) * kBitsPerCharacter * 1000u;
  const auto wire = std::chrono::milliseconds(static_cast<int64_t>(bits / baud_));
  return 2 * wire + kTransferMarginMs;
}

bool TBlockSerial::CanWrite(std::chrono::milliseconds timeout) {
  if (!IsOpen()) return false;
  const auto deadline = Deadline(timeout);
  for (;;) {
    const std::optional<size_t> queued = Queued(false);
    if (!queued) return false;
    if (*queued == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kQueueCheckMs);
  }
}

size_t TBlockSerial::SendBuffer(std::span<const uint8_t> bytes) {
  if (!IsOpen()) return 0;
  const bool software_rts = rts_mode_ == RtsMode::kSoftwareToggle;
  if (software_rts && !EscapeCommFunction(handle_, SETRTS)) Fail();
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(bytes.size() - written);
    if (!WriteFile(handle_, bytes.data() + written, wanted, &count, nullptr)) {
      Fail();
      break;
    }
    if (count == 0) break;  // the write timeout ran out
    written += count;
  }
  if (software_rts) {
    // RTS stays up until the last character has left: the queue empties
    // first, then the transmitter sends the character it holds.
    (void)CanWrite(TransferBound(bytes.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(CharacterMs(baud_)));
    if (!EscapeCommFunction(handle_, CLRRTS)) Fail();
  }
  return written;
}

bool TBlockSerial::WaitForInput(std::chrono::milliseconds timeout) {
  const auto deadline = Deadline(timeout);
  for (;;) {
    const std::optional<size_t> queued = Queued(true);
    if (!queued) return false;
    if (*queued > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kQueueCheckMs);
  }
}

bool TBlockSerial::CanRead(std::chrono::milliseconds timeout) {
  if (!IsOpen()) return false;
  return WaitForInput(timeout);
}

size_t TBlockSerial::WaitingData() {
  if (!IsOpen()) return 0;
  return Queued(true).value_or(0);
}

size_t TBlockSerial::RecvBuffer(std::span<uint8_t> area) {
  if (!IsOpen()) return 0;
  size_t got = 0;
  while (got < area.size()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(area.size() - got);
    if (!ReadFile(handle_, area.data() + got, wanted, &count, nullptr)) {
      Fail();
      break;
    }
    if (count > 0) {
      got += count;
      continue;
    }
    if (!WaitForInput(TransferBound(area.size() - got))) break;
  }
  return got;
}

void TBlockSerial::CloseSocket() {
  if (!IsOpen()) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  rts_mode_ = RtsMode::kOn;
  hard_flow_ = false;
}

}  // namespace zentor
