#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "base/clock.h"
#include "sim/cpm_faults.h"
#include "sim/module_handler.h"
#include "sim/sim_module.h"

namespace zentor::sim {

inline constexpr uint8_t kFdlStatusService = 0xFF;
inline constexpr size_t kEthHeaderSize = 6;
inline constexpr size_t kIdentBlockSize = 68;
inline constexpr size_t kDirectoryEntries = 7;
inline constexpr size_t kConfigBlockSize = 42;
inline constexpr size_t kSizeBlockSize = 58;
inline constexpr size_t kAreaBlockSize = 98;
inline constexpr size_t kSegmentBlockSize = 30;

struct CpmDirectoryEntry {
  uint32_t address = 0;
  uint16_t size = 0;
};

enum class FdlStatusAnswer { kShortFrame, kAcknowledge };
enum class ConfigBlockState { kValid, kBadLength, kBadCrc };
// What the CPM answers to a tunnel message for a slot where no module sits
// (also one whose address byte has the wrong parity bit, which names no slot):
// an answer frame without data, or no answer at all.
enum class EmptySlotAnswer { kEmptyAnswer, kSilent };

// The simulated CPM: its station address, identification block, parameter
// blocks and faults.
struct CpmConfig {
  uint8_t station = 0;
  char cpu_type = 'B';
  // Entries 0..3 are the configuration, size, area and segment blocks.
  std::array<CpmDirectoryEntry, kDirectoryEntries> directory{{
      {0x00001000, kConfigBlockSize},
      {0x00001100, kSizeBlockSize},
      {0x00001200, kAreaBlockSize},
      {0x00001300, kSegmentBlockSize},
      {0x00002000, 0x0400},
      {0x00003000, 0x0200},
      {0x00004000, 0x0100},
  }};
  uint32_t extra_address = 0x00010000;
  uint16_t extra_size = 0x0800;
  // Byte 0 of the identification block (its length).
  uint8_t ident_length = kIdentBlockSize;
  bool ident_crc_valid = true;
  ConfigBlockState config_block = ConfigBlockState::kValid;
  FdlStatusAnswer status_answer = FdlStatusAnswer::kShortFrame;
  // FC of the short status answer (0x00 or 0x08 are what a station sends).
  uint8_t status_fc = 0x00;
  EmptySlotAnswer empty_slot = EmptySlotAnswer::kEmptyAnswer;
  uint32_t seed = 1;
  std::vector<FaultRule> faults;
};

// One request as it arrived, whether or not it was understood.
struct ReceivedRequest {
  uint32_t sequence = 0;  // 1 for the first request this CPM received
  uint32_t tick = 0;
  std::vector<uint8_t> bytes;  // the whole datagram, or the bare frame
  bool from_datagram = false;
  uint16_t request_number = 0;  // datagram header bytes 0..1, low byte first
  bool valid = false;           // a well-formed frame addressed to this station
  uint8_t service = 0;          // 0xFF for the FDL status request
  uint8_t source = 0;           // SA
  uint8_t destination = 0;      // DA
  uint8_t frame_control = 0;
  std::vector<uint8_t> data;  // the bytes after the service code
  // Tunnel requests carrying a module message: the slot (rack * 16 +
  // position) its address byte names.
  std::optional<uint8_t> slot;
  bool answered = false;  // at least one answer went back
};

// Request frame as read from the wire.
struct ParsedFrame {
  bool ok = false;
  uint8_t destination = 0;
  uint8_t source = 0;
  uint8_t frame_control = 0;
  uint8_t service = 0;
  std::span<const uint8_t> data;
};

// Reads one request frame (long SD2 or short SD1), checking LE/LEr, FCS and ED;
// never reads past the given bytes.
ParsedFrame ParseRequestFrame(std::span<const uint8_t> frame);

// For byte streams (serial links): how the bytes at the front look.
struct FrameScan {
  enum Kind { kIncomplete, kFrame, kGarbage } kind = kIncomplete;
  size_t length = 0;  // frame length, or bytes to skip for garbage
};
FrameScan ScanRequestFrame(std::span<const uint8_t> bytes);

using Packet = std::vector<uint8_t>;

// A CPM with no I/O of its own: one request in, zero or more answers out.
// Not thread-safe; UdpSimServer serialises access.
class CpmSimulator {
 public:
  CpmSimulator(CpmConfig config, Clock& clock);

  // A UDP payload (6-byte header and frame); returns answer datagrams.
  std::vector<Packet> HandleDatagram(std::span<const uint8_t> datagram);
  // A bare frame (serial and USB links); returns answer frames.
  std::vector<Packet> HandleFrame(std::span<const uint8_t> frame);

  // Adds a module loader at its rack and position (replacing one there).
  SimModule& AddModule(SimModuleConfig config);
  // Puts any module stand-in at a slot (rack * 16 + position).
  void SetHandler(uint8_t slot, std::unique_ptr<ModuleHandler> handler);
  SimModule* Module(uint8_t rack, uint8_t position);
  std::vector<SimModule*> Modules();

  // The CPM restarts: it forgets request numbers and the modules their state.
  void Restart();

  const std::vector<ReceivedRequest>& requests() const { return requests_; }
  const std::vector<uint16_t>& control_words() const { return control_words_; }
  uint32_t restarts() const { return restarts_; }
  const std::vector<uint8_t>& ident_block() const { return ident_block_; }
  std::vector<uint8_t> ReadMemory(uint32_t address, size_t count) const;
  void WriteMemory(uint32_t address, std::span<const uint8_t> bytes);
  const CpmConfig& config() const { return config_; }
  // Later requests see the new rules; their counters start again.
  void SetFaults(std::vector<FaultRule> faults);

  // Called with every request once it is recorded (its answers decided), for
  // a record that is written as the requests arrive.
  std::function<void(const ReceivedRequest&)> on_request;

 private:
  std::vector<Packet> Handle(std::span<const uint8_t> received, std::span<const uint8_t> frame,
                             bool datagram, uint16_t number);
  std::vector<Packet> Answer(std::span<const uint8_t> frame, bool datagram, uint16_t number,
                             ReceivedRequest& record);
  void Record(ReceivedRequest record);
  bool RuleHits(size_t index, uint8_t service);
  std::vector<uint8_t> Serve(const ParsedFrame& request, bool* answer);
  Packet LongAnswer(uint8_t destination, std::span<const uint8_t> data) const;
  Packet ShortAnswer(uint8_t destination) const;
  void BuildBlocks();

  CpmConfig config_;
  Clock& clock_;
  std::mt19937 rng_;
  std::vector<uint32_t> rule_matches_;
  std::map<uint8_t, std::unique_ptr<ModuleHandler>> handlers_;
  std::map<uint8_t, SimModule*> modules_;
  std::map<uint32_t, uint8_t> memory_;
  std::vector<uint8_t> ident_block_;
  std::vector<ReceivedRequest> requests_;
  std::vector<uint16_t> control_words_;
  bool have_previous_ = false;
  uint16_t previous_number_ = 0;
  Packet previous_answer_;
  uint32_t restarts_ = 0;
};

}  // namespace zentor::sim
