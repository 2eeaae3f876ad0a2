#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/module_handler.h"
#include "sim/module_wire.h"

namespace zentor::sim {

// What a module's identification becomes once a closing write was accepted.
enum class IdentAfterWrite {
  // The firmware's own, as a real module reports the firmware it now runs:
  // ident_after when set; else, when the memory holds a whole .zpk file from
  // address 0 (a file that is its own image), that file's identification
  // text; else unchanged.
  kFirmware,
  kKept,  // unchanged, whatever was written
  kGone,  // no answer to an identification read any more
};

// How one simulated module loader behaves, and the faults it shows on demand.
struct SimModuleConfig {
  uint8_t rack = 0;
  uint8_t position = 0;
  // Identification record byte 0: 0x01 puts the text at record byte 4, 0x10 at
  // byte 6; any other code is a record without readable text.
  uint8_t layout_code = 0x01;
  std::string ident_text = "ZSIM-IO16 V1.00";
  // The identification text from the first accepted closing write on, as a
  // module reports the version of the firmware it now runs (none: unchanged).
  std::optional<std::string> ident_after;
  IdentAfterWrite after_write = IdentAfterWrite::kFirmware;
  // Status reads answered busy after each accepted block / after the closing write.
  uint32_t busy_polls_after_block = 0;
  uint32_t busy_polls_after_close = 0;
  // Further status bits reported with every status answer (busy is added on top).
  uint8_t status_bits = 0x00;
  // An identification read is answered only after an identification prepare.
  bool require_prepare = true;
  // A write block that arrives while the module is busy is refused with a NAK
  // unless this is set (then it is stored like any other).
  bool accept_writes_while_busy = false;

  // Faults. nak_on_block counts accepted image blocks from 1 (0: never).
  uint32_t nak_on_block = 0;
  bool nak_on_close = false;
  uint8_t nak_byte = kModuleNak;
  bool busy_forever_blocks = false;
  bool busy_forever_after_close = false;
  // The module answers nothing from message n + 1 on.
  std::optional<uint32_t> silent_after_messages;
  // Cut identification answers (normally 48 bytes) / status answers (3 bytes).
  std::optional<size_t> ident_answer_length;
  std::optional<size_t> status_answer_length;
};

// One write block message as the module received it.
struct ModuleWrite {
  uint32_t tick = 0;
  uint32_t target = 0;
  size_t data_count = 0;
  bool accepted = false;
};

// A module loader: identification, write blocks into a 64 KiB memory at
// targets 0x80000000 onward, the closing write and the busy status.
class SimModule final : public ModuleHandler {
 public:
  explicit SimModule(SimModuleConfig config);

  std::vector<uint8_t> HandleMessage(std::span<const uint8_t> message, uint32_t tick) override;
  // Forgets busy counts, the identification prepare and the closing state;
  // the memory (flash) keeps its contents.
  void Restart() override;

  uint8_t slot() const;
  uint8_t address_byte() const;
  // Module memory; target 0x80000000 + k is byte k. Erased bytes are 0xFF.
  std::span<const uint8_t> memory() const { return memory_; }
  // Image blocks accepted and stored.
  uint32_t blocks_written() const { return blocks_written_; }
  // Whether a closing write was accepted since the last image block.
  bool closing_write_received() const { return closed_; }
  uint32_t closing_writes() const { return closing_writes_; }
  uint32_t status_reads() const { return status_reads_; }
  uint32_t messages_received() const { return messages_; }
  const std::vector<ModuleWrite>& writes() const { return writes_; }
  // The 46-byte identification record this module answers with.
  std::vector<uint8_t> IdentRecord() const;
  SimModuleConfig& config() { return config_; }
  const SimModuleConfig& config() const { return config_; }

  // Called after an accepted closing write.
  std::function<void(const SimModule&)> on_closing_write;

 private:
  std::vector<uint8_t> HandleWrite(std::span<const uint8_t> message, uint32_t tick);
  std::vector<uint8_t> StatusAnswer();
  std::vector<uint8_t> Nak() const { return {config_.nak_byte}; }
  // The identification from an accepted closing write on.
  void TakeFirmwareIdent();

  SimModuleConfig config_;
  std::vector<uint8_t> memory_;
  std::vector<ModuleWrite> writes_;
  uint32_t messages_ = 0;
  uint32_t blocks_written_ = 0;
  uint32_t blocks_seen_ = 0;
  uint32_t closing_writes_ = 0;
  uint32_t status_reads_ = 0;
  uint32_t busy_left_ = 0;
  bool prepared_ = false;
  bool closed_ = false;
  bool in_close_ = false;
  bool ident_gone_ = false;
};

}  // namespace zentor::sim
