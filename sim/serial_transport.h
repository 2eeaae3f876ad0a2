#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_start.h"

namespace zentor::sim {

// Answers one bare request frame with zero or more answer frames.
using BareFrameHandler =
    std::function<std::vector<std::vector<uint8_t>>(std::span<const uint8_t> frame)>;

// How the serial side delivers answers, for testing the link's receive logic.
struct SerialFaults {
  // Deliver each answer in two pieces with a pause in between; the first
  // piece holds split_first_bytes bytes (half the answer when 0).
  bool split = false;
  size_t split_first_bytes = 0;
  std::chrono::milliseconds split_pause{40};
  // Deliver each answer one byte at a time with a pause after each byte, so
  // the receive queue grows slowly.
  bool slow = false;
  std::chrono::milliseconds slow_gap{3};
  // Answer with a frame that fails the check (its checksum inverted).
  bool bad_check = false;
};

// Cuts a byte stream into request frames: short frames (0x10, 6 bytes) and
// long frames (0x68 LE LE 0x68 ..., LE + 6 bytes). Bytes that cannot start a
// frame are skipped, and so is a 0x68 whose header does not repeat LE and SD2.
class FrameAssembler {
 public:
  // Adds received bytes; returns the frames completed by them.
  std::vector<std::vector<uint8_t>> Feed(std::span<const uint8_t> bytes);
  size_t Pending() const { return pending_.size(); }

 private:
  std::vector<uint8_t> pending_;
};

// The answer as the wire carries it under the given faults: the pieces to
// write, each followed by the pause to keep before the next one.
struct AnswerPiece {
  std::vector<uint8_t> bytes;
  std::chrono::milliseconds pause_after{0};
};
std::vector<AnswerPiece> ShapeAnswer(std::vector<uint8_t> answer, const SerialFaults& faults);

// A CPM on a serial line: a pseudo-terminal pair whose far side a serial
// client opens (TerminalPath()); request frames arriving there are answered
// through the handler, bare, as over a real COM port.
class SerialTransport {
 public:
  explicit SerialTransport(BareFrameHandler handler);
  ~SerialTransport();
  SerialTransport(const SerialTransport&) = delete;
  SerialTransport& operator=(const SerialTransport&) = delete;

  // Creates the pseudo-terminal pair.
  SimStartError Open();
  // Path of the terminal for clients, e.g. "/dev/pts/3".
  const std::string& TerminalPath() const { return terminal_path_; }

  void SetFaults(const SerialFaults& faults);

  // Serves in the calling thread until RequestStop().
  void Run();
  // Serves on a thread of its own until Stop().
  bool Start();
  void Stop();
  // Ends Run() soon; safe to call from a signal handler.
  void RequestStop();

  // Request frames handed to the handler, and answers written in full.
  size_t FramesReceived() const { return frames_received_.load(); }
  size_t AnswersSent() const { return answers_sent_.load(); }

 private:
  void Answer(std::span<const uint8_t> frame);
  bool WriteAll(std::span<const uint8_t> bytes);
  // Waits for the pause or a stop request; false when stopping.
  bool Pause(std::chrono::milliseconds pause);
  bool StopRequested() const;
  void CloseAll();

  BareFrameHandler handler_;
  int master_fd_ = -1;
  // Held open so the terminal stays usable while no client has it open.
  int keeper_fd_ = -1;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  std::string terminal_path_;
  mutable std::mutex faults_mutex_;
  SerialFaults faults_;
  FrameAssembler assembler_;
  std::thread thread_;
  std::atomic<size_t> answers_sent_{0};
  std::atomic<size_t> frames_received_{0};
};

}  // namespace zentor::sim
