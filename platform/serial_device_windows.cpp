#include <array>
#include <thread>

#include "platform/serial_calls_windows.h"
#include "platform/serial_device.h"
#include "platform/serial_device_state.h"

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
constexpr std::chrono::microseconds kQueueCheckUs{1000};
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

class SystemCalls final : public SerialSystemCalls {
 public:
  HANDLE Open(const wchar_t* path) override {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  void Close(HANDLE port) override { CloseHandle(port); }
  bool SetQueueSizes(HANDLE port, DWORD input_bytes, DWORD output_bytes) override {
    return SetupComm(port, input_bytes, output_bytes) != 0;
  }
  bool GetState(HANDLE port, DCB* dcb) override { return GetCommState(port, dcb) != 0; }
  bool SetState(HANDLE port, const DCB& dcb) override {
    DCB copy = dcb;
    return SetCommState(port, &copy) != 0;
  }
  bool SetTimeouts(HANDLE port, const COMMTIMEOUTS& timeouts) override {
    COMMTIMEOUTS copy = timeouts;
    return SetCommTimeouts(port, &copy) != 0;
  }
  bool Purge(HANDLE port, DWORD flags) override { return PurgeComm(port, flags) != 0; }
  bool QueueCounts(HANDLE port, COMSTAT* counts) override {
    DWORD errors = 0;
    return ClearCommError(port, &errors, counts) != 0;
  }
  bool Write(HANDLE port, const uint8_t* bytes, DWORD count, DWORD* written) override {
    return WriteFile(port, bytes, count, written, nullptr) != 0;
  }
  bool Read(HANDLE port, uint8_t* area, DWORD count, DWORD* read) override {
    return ReadFile(port, area, count, read, nullptr) != 0;
  }
  bool SetRts(HANDLE port, bool raised) override {
    return EscapeCommFunction(port, raised ? SETRTS : CLRRTS) != 0;
  }
  DWORD LastError() override { return GetLastError(); }
  void Pause(std::chrono::microseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

SerialSystemCalls& SystemSerialCalls() {
  static SystemCalls calls;
  return calls;
}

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

class SystemState final : public SerialDevice::State {
 public:
  explicit SystemState(SerialSystemCalls& calls) : calls_(calls) {}
  ~SystemState() override;
  SystemState(const SystemState&) = delete;
  SystemState& operator=(const SystemState&) = delete;

  bool SetRtsToggle(bool enable) override;
  bool Open(std::string_view port_name) override;
  bool Configure(uint32_t baud, int data_bits, char parity, int stop_bits_code, bool soft_flow,
                 bool hard_flow) override;
  void Purge() override;
  bool CanWrite(std::chrono::milliseconds timeout) override;
  size_t Write(std::span<const uint8_t> bytes) override;
  bool CanRead(std::chrono::milliseconds timeout) override;
  size_t WaitingData() override;
  size_t Read(std::span<uint8_t> area) override;
  void Close() override;

  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  int64_t LastError() const override { return last_error_; }
  // The device path is plain ASCII (\\.\COMn).
  std::string DevicePath() const override {
    return std::string(device_path_.begin(), device_path_.end());
  }
  RtsMode rts_mode() const override { return rts_mode_; }

 private:
  bool Fail();
  // Sets the line with the RTS mode asked for; a driver that refuses the
  // toggle gets RTS under this object's control instead.
  bool ApplyLine(DCB dcb, bool hard_flow);
  // Bytes in the receive (input) or transmit (output) queue; nullopt on failure.
  std::optional<size_t> Queued(bool input);
  bool WaitForInput(std::chrono::milliseconds timeout);
  size_t WriteAll(std::span<const uint8_t> bytes);
  // A bound for transferring `count` bytes at the configured rate.
  std::chrono::milliseconds TransferBound(size_t count) const;
  // The time one character takes on the line at the configured rate.
  std::chrono::microseconds CharacterTime() const;

  SerialSystemCalls& calls_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD last_error_ = 0;
  bool rts_toggle_ = false;
  bool hard_flow_ = false;
  RtsMode rts_mode_ = RtsMode::kOn;
  uint32_t baud_ = 9600;
  std::wstring device_path_;
};

SystemState::~SystemState() { Close(); }

bool SystemState::Fail() {
  last_error_ = calls_.LastError();
  return false;
}

bool SystemState::SetRtsToggle(bool enable) {
  rts_toggle_ = enable;
  if (!IsOpen()) return true;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!calls_.GetState(handle_, &dcb)) return Fail();
  if (!hard_flow_) dcb.fRtsControl = enable ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
  return ApplyLine(dcb, hard_flow_);
}

bool SystemState::ApplyLine(DCB dcb, bool hard_flow) {
  rts_mode_ = RtsMode::kOn;
  if (!hard_flow && dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
    if (calls_.SetState(handle_, dcb)) {
      rts_mode_ = RtsMode::kDriver;
      return true;
    }
    // No toggle in this driver: RTS low between sends, so that the converter
    // receives, and raised around each one by Write.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!calls_.SetState(handle_, dcb)) return Fail();
    rts_mode_ = RtsMode::kSoftware;
    return true;
  }
  if (!calls_.SetState(handle_, dcb)) return Fail();
  return true;
}

bool SystemState::Open(std::string_view port_name) {
  Close();
  last_error_ = 0;
  const std::optional<std::wstring> path = ComDevicePath(port_name);
  if (!path) {
    last_error_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  device_path_ = *path;
  HANDLE handle = calls_.Open(device_path_.c_str());
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  handle_ = handle;
  // Queue sizes are a request; a driver may keep its own.
  (void)calls_.SetQueueSizes(handle_, kQueueBytes, kQueueBytes);
  if (!calls_.SetTimeouts(handle_, ComTimeouts(baud_))) {
    Fail();
    const DWORD error = last_error_;
    Close();
    last_error_ = error;
    return false;
  }
  return true;
}

bool SystemState::Configure(uint32_t baud, int data_bits, char parity, int stop_bits_code,
                            bool soft_flow, bool hard_flow) {
  if (!IsOpen()) {
    last_error_ = ERROR_INVALID_HANDLE;
    return false;
  }
  DCB current{};
  current.DCBlength = sizeof current;
  if (!calls_.GetState(handle_, &current)) return Fail();
  DCB wanted{};
  if (!MakeDcb(current, baud, data_bits, parity, stop_bits_code, soft_flow, hard_flow, rts_toggle_,
               &wanted)) {
    last_error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (!ApplyLine(wanted, hard_flow)) return false;
  hard_flow_ = hard_flow;
  baud_ = baud;
  if (!calls_.SetTimeouts(handle_, ComTimeouts(baud_))) return Fail();
  return true;
}

void SystemState::Purge() {
  if (IsOpen() && !calls_.Purge(handle_, kPurgeAll)) Fail();
}

std::optional<size_t> SystemState::Queued(bool input) {
  COMSTAT counts{};
  // Also clears a line error (parity, overrun), which would otherwise stop I/O.
  if (!calls_.QueueCounts(handle_, &counts)) {
    Fail();
    return std::nullopt;
  }
  return static_cast<size_t>(input ? counts.cbInQue : counts.cbOutQue);
}

std::chrono::milliseconds SystemState::TransferBound(size_t count) const {
  const uint64_t bits = static_cast<uint64_t>(count) * kBitsPerCharacter * 1000u;
  const auto wire = std::chrono::milliseconds(static_cast<int64_t>(bits / baud_));
  return 2 * wire + kTransferMarginMs;
}

std::chrono::microseconds SystemState::CharacterTime() const {
  return std::chrono::microseconds(kBitsPerCharacter * 1000000u / baud_ + 1);
}

bool SystemState::CanWrite(std::chrono::milliseconds timeout) {
  if (!IsOpen()) return false;
  const auto deadline = Deadline(timeout);
  for (;;) {
    const std::optional<size_t> queued = Queued(false);
    if (!queued) return false;
    if (*queued == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    calls_.Pause(kQueueCheckUs);
  }
}

size_t SystemState::WriteAll(std::span<const uint8_t> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(bytes.size() - written);
    if (!calls_.Write(handle_, bytes.data() + written, wanted, &count)) {
      Fail();
      break;
    }
    if (count == 0) break;  // the write timeout ran out
    written += count;
  }
  return written;
}

size_t SystemState::Write(std::span<const uint8_t> bytes) {
  if (!IsOpen()) return 0;
  if (rts_mode_ != RtsMode::kSoftware) return WriteAll(bytes);
  // The converter transmits while RTS is up. It gets a character's time to
  // turn its driver on; RTS comes down only when the output queue is empty
  // and one more character's time has passed, as the transmitter still sends
  // the character it holds. RTS comes down also after a failed write, or the
  // converter would hold the bus.
  if (!calls_.SetRts(handle_, true)) Fail();
  calls_.Pause(CharacterTime());
  const size_t written = WriteAll(bytes);
  const DWORD write_error = last_error_;
  (void)CanWrite(TransferBound(bytes.size()));
  calls_.Pause(CharacterTime());
  if (!calls_.SetRts(handle_, false)) Fail();
  if (written < bytes.size()) last_error_ = write_error;
  return written;
}

bool SystemState::WaitForInput(std::chrono::milliseconds timeout) {
  const auto deadline = Deadline(timeout);
  for (;;) {
    const std::optional<size_t> queued = Queued(true);
    if (!queued) return false;
    if (*queued > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    calls_.Pause(kQueueCheckUs);
  }
}

bool SystemState::CanRead(std::chrono::milliseconds timeout) {
  if (!IsOpen()) return false;
  return WaitForInput(timeout);
}

size_t SystemState::WaitingData() {
  if (!IsOpen()) return 0;
  return Queued(true).value_or(0);
}

size_t SystemState::Read(std::span<uint8_t> area) {
  if (!IsOpen()) return 0;
  size_t got = 0;
  while (got < area.size()) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(area.size() - got);
    if (!calls_.Read(handle_, area.data() + got, wanted, &count)) {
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

void SystemState::Close() {
  if (!IsOpen()) return;
  calls_.Close(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  rts_mode_ = RtsMode::kOn;
  hard_flow_ = false;
}

std::unique_ptr<SerialDevice::State> MakeSerialDeviceState(SerialSystemCalls& calls) {
  return std::make_unique<SystemState>(calls);
}

}  // namespace zentor
