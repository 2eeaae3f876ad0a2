// The serial CPM on a POSIX pseudo-terminal pair.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "sim/serial_transport.h"

namespace zentor::sim {
namespace {

constexpr size_t kReadChunkSize = 512;

std::string ErrorText(const char* what) {
  std::string text(what);
  text += ": ";
  text += std::strerror(errno);
  return text;
}

}  // namespace

SerialTransport::~SerialTransport() {
  Stop();
  CloseAll();
}

void SerialTransport::CloseAll() {
  for (int* fd : {&master_fd_, &keeper_fd_, &wake_read_fd_, &wake_write_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

SimStartError SerialTransport::Open() {
  CloseAll();
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return {SimStartErrorKind::kWake, ErrorText("pipe")};
  }
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) {
    CloseAll();
    return {SimStartErrorKind::kNoTerminal, ErrorText("pseudo-terminal")};
  }
  std::array<char, 128> name{};
  if (ptsname_r(master_fd_, name.data(), name.size()) != 0) {
    CloseAll();
    return {SimStartErrorKind::kNoTerminal, ErrorText("ptsname")};
  }
  terminal_path_ = name.data();
  const int flags = fcntl(master_fd_, F_GETFL);
  if (flags < 0 || fcntl(master_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    CloseAll();
    return {SimStartErrorKind::kNoTerminal, ErrorText("fcntl")};
  }
  // Raw from the start, so nothing is echoed or translated before a client
  // configures the line itself.
  keeper_fd_ = open(terminal_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (keeper_fd_ < 0 || tcgetattr(keeper_fd_, &raw) != 0) {
    CloseAll();
    return {SimStartErrorKind::kNoTerminal, ErrorText(terminal_path_.c_str())};
  }
  cfmakeraw(&raw);
  if (tcsetattr(keeper_fd_, TCSANOW, &raw) != 0) {
    CloseAll();
    return {SimStartErrorKind::kNoTerminal, ErrorText("tcsetattr")};
  }
  return {};
}

void SerialTransport::RequestStop() {
  if (wake_write_fd_ < 0) return;
  const char byte = 1;
  // A full pipe already carries a stop request.
  (void)!write(wake_write_fd_, &byte, 1);
}

bool SerialTransport::StopRequested() const {
  pollfd entry{wake_read_fd_, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

bool SerialTransport::Pause(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) return !StopRequested();
  const auto deadline = std::chrono::steady_clock::now() + pause;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd entry{wake_read_fd_, POLLIN, 0};
    const int rc = poll(&entry, 1, static_cast<int>(left.count()));
    if (rc > 0) return false;
    if (rc < 0 && errno != EINTR) return false;
  }
}

bool SerialTransport::WriteAll(std::span<const uint8_t> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(master_fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // The client does not read: wait for room or for a stop request.
    std::array<pollfd, 2> entries{{{master_fd_, POLLOUT, 0}, {wake_read_fd_, POLLIN, 0}}};
    if (poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR) return false;
    if ((entries[1].revents & POLLIN) != 0) return false;
  }
  return true;
}

void SerialTransport::Answer(std::span<const uint8_t> frame) {
  frames_received_.fetch_add(1);
  std::vector<std::vector<uint8_t>> answers;
  if (handler_) answers = handler_(frame);
  SerialFaults faults;
  {
    std::lock_guard<std::mutex> lock(faults_mutex_);
    faults = faults_;
  }
  for (std::vector<uint8_t>& answer : answers) {
    if (answer.empty()) continue;
    for (const AnswerPiece& piece : ShapeAnswer(std::move(answer), faults)) {
      if (!WriteAll(piece.bytes) || !Pause(piece.pause_after)) return;
    }
    answers_sent_.fetch_add(1);
  }
}

void SerialTransport::Run() {
  if (master_fd_ < 0) return;
  std::array<uint8_t, kReadChunkSize> chunk{};
  for (;;) {
    std::array<pollfd, 2> entries{{{master_fd_, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}}};
    const int rc = poll(entries.data(), entries.size(), -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((entries[1].revents & POLLIN) != 0) return;
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = read(master_fd_, chunk.data(), chunk.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;  // the pair is gone
    for (const std::vector<uint8_t>& frame :
         assembler_.Feed(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)))) {
      Answer(frame);
      if (StopRequested()) return;
    }
  }
}

bool SerialTransport::Start() {
  if (master_fd_ < 0 || thread_.joinable()) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SerialTransport::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zentor::sim
