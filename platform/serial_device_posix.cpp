#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/serial_calls_posix.h"
#include "platform/serial_device.h"
#include "platform/serial_device_state.h"

namespace zentor {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 6;
constexpr std::string_view kPortPrefix = "COM";
constexpr std::string_view kDefaultDevicePrefix = "/dev/ttyS";
constexpr std::string_view kPathVariablePrefix = "ZENTOR_COM";
// Start, eight data, parity and stop bit: a generous cost of one character.
constexpr uint32_t kBitsPerCharacter = 11;
constexpr std::chrono::milliseconds kTransferMarginMs{100};
constexpr std::chrono::milliseconds kOutputQueueCheckMs{1};

struct RateEntry {
  uint32_t baud;
  speed_t speed;
};
constexpr std::array<RateEntry, 8> kRates = {{{1200, B1200},
                                              {2400, B2400},
                                              {4800, B4800},
                                              {9600, B9600},
                                              {19200, B19200},
                                              {38400, B38400},
                                              {57600, B57600},
                                              {115200, B115200}}};

std::chrono::steady_clock::time_point Deadline(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + (timeout.count() > 0 ? timeout : timeout.zero());
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class OsLineCalls final : public SerialSystemCalls {
 public:
  bool GetRs485(int fd, serial_rs485* mode) override { return ioctl(fd, TIOCGRS485, mode) == 0; }
  bool SetRs485(int fd, const serial_rs485& mode) override {
    serial_rs485 wanted = mode;
    return ioctl(fd, TIOCSRS485, &wanted) == 0;
  }
  bool SetRts(int fd, bool raised) override {
    int rts = TIOCM_RTS;
    return ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &rts) == 0;
  }
  ssize_t Write(int fd, const uint8_t* bytes, size_t count) override {
    return write(fd, bytes, count);
  }
  bool Drain(int fd) override {
    for (;;) {
      if (tcdrain(fd) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  void Pause(std::chrono::microseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

SerialSystemCalls& SystemSerialCalls() {
  static OsLineCalls calls;
  return calls;
}

std::optional<std::string> SerialDevicePath(std::string_view port_name) {
  if (port_name.size() != kPortPrefix.size() + 1 || !port_name.starts_with(kPortPrefix)) {
    return std::nullopt;
  }
  const int number = port_name.back() - '0';
  if (number < kFirstPort || number > kLastPort) return std::nullopt;
  std::string variable(kPathVariablePrefix);
  variable += port_name.back();
  const char* configured = std::getenv(variable.c_str());
  if (configured != nullptr && configured[0] != '\0') return std::string(configured);
  std::string path(kDefaultDevicePrefix);
  path += static_cast<char>('0' + number - 1);
  return path;
}

bool MakeLineSettings(const termios& base, uint32_t baud, int data_bits, char parity,
                      int stop_bits_code, bool soft_flow, bool hard_flow, termios* out) {
  const RateEntry* rate = nullptr;
  for (const RateEntry& entry : kRates) {
    if (entry.baud == baud) rate = &entry;
  }
  if (rate == nullptr) return false;
  tcflag_t size = 0;
  switch (data_bits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;
  }
  if (parity != kParityEven && parity != kParityNone) return false;
  if (stop_bits_code != kStopBitsOne && stop_bits_code != kStopBitsTwo) return false;

  termios t = base;
  // Raw bytes in both directions: no line editing, echo, signals or translation.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CREAD | CLOCAL;
  if (parity == kParityEven) t.c_cflag |= PARENB;
  if (stop_bits_code == kStopBitsTwo) t.c_cflag |= CSTOPB;
  if (soft_flow) t.c_iflag |= IXON | IXOFF;
  if (hard_flow) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, rate->speed) != 0 || cfsetospeed(&t, rate->speed) != 0) return false;
  *out = t;
  return true;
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

  bool IsOpen() const override { return fd_ >= 0; }
  int64_t LastError() const override { return last_error_; }
  std::string DevicePath() const override { return device_path_; }
  RtsMode rts_mode() const override { return rts_mode_; }

 private:
  bool Fail();
  void ApplyRtsMode();
  bool WaitFor(short events, std::chrono::milliseconds timeout);
  size_t WriteAll(std::span<const uint8_t> bytes);
  // A bound for transferring `count` bytes at the configured rate.
  std::chrono::milliseconds TransferBound(size_t count) const;
  // The time one character takes on the line at the configured rate.
  std::chrono::microseconds CharacterTime() const;

  SerialSystemCalls& calls_;
  int fd_ = -1;
  int last_error_ = 0;
  bool rts_toggle_ = false;
  RtsMode rts_mode_ = RtsMode::kOn;
  uint32_t baud_ = 9600;
  std::string device_path_;
  // RS-485 settings found at open, put back on close when this object changed them.
  std::optional<serial_rs485> saved_rs485_;
};

SystemState::~SystemState() { Close(); }

bool SystemState::Fail() {
  last_error_ = errno;
  return false;
}

bool SystemState::SetRtsToggle(bool enable) {
  rts_toggle_ = enable;
  if (fd_ >= 0) ApplyRtsMode();
  return true;
}

void SystemState::ApplyRtsMode() {
  rts_mode_ = RtsMode::kOn;
  if (!rts_toggle_) {
    if (saved_rs485_ && calls_.SetRs485(fd_, *saved_rs485_)) saved_rs485_.reset();
    // Devices without modem lines, such as pseudo-terminals, refuse this harmlessly.
    (void)calls_.SetRts(fd_, true);
    return;
  }
  serial_rs485 current{};
  if (calls_.GetRs485(fd_, &current)) {
    serial_rs485 wanted = current;
    wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    wanted.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
    if (calls_.SetRs485(fd_, wanted)) {
      if (!saved_rs485_) saved_rs485_ = current;
      rts_mode_ = RtsMode::kDriver;
      return;
    }
  }
  // No RS-485 mode in this driver: Write switches RTS, low in between
  // so that the converter receives.
  rts_mode_ = RtsMode::kSoftware;
  (void)calls_.SetRts(fd_, false);
}

bool SystemState::Open(std::string_view port_name) {
  Close();
  last_error_ = 0;
  const std::optional<std::string> path = SerialDevicePath(port_name);
  if (!path) {
    last_error_ = ENODEV;
    return false;
  }
  device_path_ = *path;
  const int fd = open(device_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail();
  if (isatty(fd) == 0) {
    last_error_ = ENOTTY;
    close(fd);
    return false;
  }
  fd_ = fd;
  ApplyRtsMode();
  return true;
}

bool SystemState::Configure(uint32_t baud, int data_bits, char parity, int stop_bits_code,
                            bool soft_flow, bool hard_flow) {
  if (fd_ < 0) {
    last_error_ = EBADF;
    return false;
  }
  termios current{};
  if (tcgetattr(fd_, &current) != 0) return Fail();
  termios wanted{};
  if (!MakeLineSettings(current, baud, data_bits, parity, stop_bits_code, soft_flow, hard_flow,
                        &wanted)) {
    last_error_ = EINVAL;
    return false;
  }
  if (tcsetattr(fd_, TCSANOW, &wanted) != 0) return Fail();
  baud_ = baud;
  if (rts_mode_ == RtsMode::kDriver) {
    // A driver that dropped RS-485 mode while reconfiguring gets RTS
    // switched in software.
    serial_rs485 now{};
    if (!calls_.GetRs485(fd_, &now) || (now.flags & SER_RS485_ENABLED) == 0) {
      rts_mode_ = RtsMode::kSoftware;
    }
  }
  // New line settings may raise RTS (a driver raises it when the rate
  // leaves 0); between sends it stays low.
  if (rts_mode_ == RtsMode::kSoftware) (void)calls_.SetRts(fd_, false);
  return true;
}

void SystemState::Purge() {
  if (fd_ >= 0 && tcflush(fd_, TCIOFLUSH) != 0) Fail();
}

bool SystemState::WaitFor(short events, std::chrono::milliseconds timeout) {
  const auto deadline = Deadline(timeout);
  for (;;) {
    pollfd entry{fd_, events, 0};
    const int rc = poll(&entry, 1, RemainingMs(deadline));
    if (rc > 0) return (entry.revents & events) != 0;
    if (rc == 0) return false;
    if (errno != EINTR) return Fail();
  }
}

std::chrono::milliseconds SystemState::TransferBound(size_t count) const {
  const uint64_t bits = static_cast<uint64_t>(count) * kBitsPerCharacter * 1000u;
  const auto wire = std::chrono::milliseconds(static_cast<int64_t>(bits / baud_));
  return 2 * wire + kTransferMarginMs;
}

bool SystemState::CanWrite(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const auto deadline = Deadline(timeout);
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
      Fail();
      return WaitFor(POLLOUT, timeout);
    }
    if (queued <= 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kOutputQueueCheckMs);
  }
}

std::chrono::microseconds SystemState::CharacterTime() const {
  const uint64_t micros = (uint64_t{kBitsPerCharacter} * 1000000u + baud_ - 1) / baud_;
  return std::chrono::microseconds(static_cast<int64_t>(micros));
}

size_t SystemState::WriteAll(std::span<const uint8_t> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = calls_.Write(fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      Fail();
      break;
    }
    if (!WaitFor(POLLOUT, TransferBound(bytes.size() - written))) break;
  }
  return written;
}

size_t SystemState::Write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return 0;
  if (rts_mode_ != RtsMode::kSoftware) return WriteAll(bytes);
  // The converter transmits while RTS is up. It gets a character's time to
  // turn its driver on; RTS comes down only when the last byte has left the
  // port (tcdrain) and one more character's time has passed, as a driver's
  // transmit buffer may empty before its shift register does. RTS comes down
  // also after a failed write, or the converter would hold the bus.
  (void)calls_.SetRts(fd_, true);
  calls_.Pause(CharacterTime());
  const size_t written = WriteAll(bytes);
  const int write_error = last_error_;
  if (!calls_.Drain(fd_)) Fail();
  calls_.Pause(CharacterTime());
  (void)calls_.SetRts(fd_, false);
  if (written < bytes.size()) last_error_ = write_error;
  return written;
}

bool SystemState::CanRead(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  if (WaitingData() > 0) return true;
  return WaitFor(POLLIN, timeout);
}

size_t SystemState::WaitingData() {
  if (fd_ < 0) return 0;
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0) {
    Fail();
    return 0;
  }
  return waiting > 0 ? static_cast<size_t>(waiting) : 0;
}

size_t SystemState::Read(std::span<uint8_t> area) {
  if (fd_ < 0) return 0;
  size_t got = 0;
  while (got < area.size()) {
    const ssize_t n = read(fd_, area.data() + got, area.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    // With no minimum count a raw terminal reads 0 when nothing is waiting yet.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      Fail();
      break;
    }
    if (!WaitFor(POLLIN, TransferBound(area.size() - got))) break;
  }
  return got;
}

void SystemState::Close() {
  if (fd_ < 0) return;
  if (saved_rs485_) (void)calls_.SetRs485(fd_, *saved_rs485_);
  saved_rs485_.reset();
  rts_mode_ = RtsMode::kOn;
  close(fd_);
  fd_ = -1;
}

std::unique_ptr<SerialDevice::State> MakeSerialDeviceState(SerialSystemCalls& calls) {
  return std::make_unique<SystemState>(calls);
}

}  // namespace zentor
