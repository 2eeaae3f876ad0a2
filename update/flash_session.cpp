#include "update/flash_session.h"

#include <cstdio>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "fwfile/firmware_identity.h"
#include "update/module_messages.h"
#include "update/tunnel.h"

namespace zentor {
namespace {

constexpr uint16_t kCpmControlWord = 0x0041;
constexpr uint32_t kImageBaseAddress = 0x80000000;
constexpr uint32_t kClosingAddress = 0x80010000;
constexpr uint8_t kBusyBit = 0x20;
constexpr size_t kStatusByteIndex = 2;
constexpr char kInterruptedText[] = "interrupted";

std::string SlotText(FlashSlot slot) {
  return std::to_string(slot.rack) + ":" + std::to_string(slot.position);
}

std::string BlockText(const FlashResult& result) {
  return "block " + std::to_string(result.block) + " of " + std::to_string(result.block_count);
}

// Where a failure in the module's part happened: "(block 2 of 5)", "(after the
// closing write)".
std::string WhereText(const FlashResult& result) {
  switch (result.step) {
    case FlashStep::kBlockWrite:
    case FlashStep::kBlockPoll:
      return " (" + BlockText(result) + ")";
    case FlashStep::kClosingWrite:
      return " (at the closing write)";
    case FlashStep::kClosingPoll:
      return " (after the closing write)";
    default:
      return "";
  }
}

// "(answer 0x15)", "(answer of 2 bytes)", "(no answer)".
std::string AnswerText(const FlashResult& result) {
  if (result.answer_length == 0) return "(no answer)";
  if (result.answer_length == 1) {
    char text[24];
    std::snprintf(text, sizeof text, "(answer 0x%02X)", static_cast<unsigned>(result.answer_byte));
    return text;
  }
  return "(answer of " + std::to_string(result.answer_length) + " bytes)";
}

// What to check when the CPM does not answer, by the link that was used.
const char* CheckWhenSilent(LinkKind kind) {
  switch (kind) {
    case LinkKind::kEthernet:
      return "check the address, the port and that the CPM is on";
    case LinkKind::kSerial:
      return "check the port, the cable, the baud rate, the station and that the CPM is on";
    case LinkKind::kUsb:
      return "check the adapter, its cable and that the CPM is on";
  }
  return "check the link and that the CPM is on";
}

// The parenthesis of a status: " (connection refused)", or "" without a
// detail.
std::string DetailInBrackets(const Status& status) {
  const std::string detail = StatusDetailText(status);
  return detail.empty() ? std::string() : " (" + detail + ")";
}

}  // namespace

bool SilentOnOpenlessLink(const Status& status, const CpmPlace& cpm) {
  return (cpm.kind == LinkKind::kSerial || cpm.kind == LinkKind::kUsb) && !cpm.text.empty() &&
         (status.kind == StatusKind::kNoAnswer || status.kind == StatusKind::kReceiveFailed);
}

namespace {

// Why the link to the CPM did not open, with what to do about it.
std::string UnreachableText(const Status& status, const CpmPlace& cpm) {
  const bool named = !cpm.text.empty();
  const std::string at = named ? " at " + cpm.text : "";
  const std::string the_cpm = named ? "the CPM at " + cpm.text : std::string("the CPM");
  switch (status.kind) {
    case StatusKind::kReceiveFailed:
      return "nothing answers" + at + DetailInBrackets(status) + ": " +
             CheckWhenSilent(cpm.kind);
    case StatusKind::kNoAnswer:
      return "nothing answers" + at + " (" + StatusText(StatusKind::kNoAnswer) + "): " +
             CheckWhenSilent(cpm.kind);
    case StatusKind::kSendFailed:
      return "the request to " + the_cpm + " could not be sent" +
             DetailInBrackets(status) + ": check the address and this computer's network";
    case StatusKind::kConnectFailed:
      return the_cpm + " cannot be reached from this computer" +
             DetailInBrackets(status) + ": check the address and this computer's network";
    case StatusKind::kSocketFailed:
      return "no socket could be made for " + the_cpm + DetailInBrackets(status) +
             ": check this computer's network and how many programs use it";
    case StatusKind::kForeignAnswer:
    case StatusKind::kBadAnswer:
      return "something" + at + " answers, but not as a CPM (" + StatusText(status.kind) +
             "): check the address and the port";
    case StatusKind::kDriverUnusable:
      return StatusText(status) + ": install the USB adapter's driver";
    case StatusKind::kNoDevice:
      return StatusText(status) + ": plug the USB adapter in";
    case StatusKind::kNoDeviceAnswered:
    case StatusKind::kDriverFailed:
      return StatusText(status) + ": " + CheckWhenSilent(LinkKind::kUsb);
    default:
      return "CPM not reachable: " + StatusText(status);
  }
}

// The CPM answered the identification read for the slot, with no data: it
// has no module there (a scan shows the slot "(empty)"). Nothing answering
// at all is a failed exchange instead.
bool SlotReportedEmpty(const FlashResult& result) {
  return result.status.kind == StatusKind::kBadAnswer && result.answer_length == 0;
}

constexpr char kSlotEmptyText[] = "(the CPM reports the slot empty)";

FlashResult Failure(FlashOutcome outcome, FlashStep step) {
  FlashResult result;
  result.outcome = outcome;
  result.step = step;
  return result;
}

// "the module reports 2.00 after the write; the file is 2.03", or for
// another family "the module reports AI8 firmware after the write; the file
// is for IO16".
std::string WrongAfterWriteText(const FlashResult& result) {
  const std::string module_text = result.ident_after.value_or(std::string());
  const std::string module_family = IdentFamily(module_text);
  const std::string file_family = IdentFamily(result.file_text);
  if (module_family != file_family) {
    return "the module reports " + module_family + " firmware after the write; the file is for " +
           file_family;
  }
  const std::optional<FirmwareVersion> module_version = IdentVersion(module_text);
  const std::optional<FirmwareVersion> file_version = IdentVersion(result.file_text);
  return "the module reports " + (module_version ? module_version->text : std::string("?")) +
         " after the write; the file is " + (file_version ? file_version->text : std::string("?"));
}

// What a failure that LeftPartlyWritten leaves in the module: a failure at
// or after the closing write comes once every block is in.
std::string PartialWriteText(const FlashResult& result) {
  const bool blocks_all_in =
      result.step == FlashStep::kClosingWrite || result.step == FlashStep::kClosingPoll;
  return blocks_all_in ? "the module now holds the new image without its closing write and must "
                         "be written again before it is used"
                       : "the module now holds part of the new image and must be written again "
                         "before it is used";
}

// How the session ended, without what that leaves in the module.
std::string OutcomeText(const FlashResult& result, FlashSlot slot, const CpmPlace& cpm) {
  const std::string module = "module " + SlotText(slot);
  switch (result.outcome) {
    case FlashOutcome::kSucceeded:
      return "firmware written into " + module;
    case FlashOutcome::kCpmNotReachable:
      if (!result.message.empty()) return "CPM not reachable: " + result.message;
      if (result.open_code != OpenCode::kLinkFailed && result.open_code != OpenCode::kOpen) {
        return std::string("CPM not reachable: ") + OpenCodeText(result.open_code);
      }
      return UnreachableText(result.status, cpm);
    case FlashOutcome::kCpmNotReady:
      // A serial or USB link opens without an exchange, so its first request
      // is the identification read: when nothing came back, nothing is known
      // to have answered at all.
      if (SilentOnOpenlessLink(result.status, cpm)) {
        return "CPM not ready: nothing answers at " + cpm.text + " (" +
               StatusText(result.status) + "): " + CheckWhenSilent(cpm.kind);
      }
      return "CPM not ready: its identification and parameter blocks were not read (" +
             StatusText(result.status) + ")";
    case FlashOutcome::kIdentNotRead:
      if (SlotReportedEmpty(result)) return "no module at " + SlotText(slot) + " " + kSlotEmptyText;
      if (result.status.kind == StatusKind::kBadAnswer) {
        return module + " identification not read " + AnswerText(result);
      }
      if (result.status.kind == StatusKind::kInvalidRequest) {
        return module + " identification not read (the slot has no module address)";
      }
      return module + " identification not read (" + StatusText(result.status) + ")";
    case FlashOutcome::kDeclined:
      return "flash of " + module + " declined at the confirmation";
    case FlashOutcome::kBlockRefused:
      return module + " refused " + BlockText(result) + " " + AnswerText(result);
    case FlashOutcome::kStatusUnreadable:
      return module + " sent a status answer of " + std::to_string(result.answer_length) +
             (result.answer_length == 1 ? " byte" : " bytes") + WhereText(result);
    case FlashOutcome::kModuleBusy:
      return module + " busy after " + std::to_string(result.polls) + " status reads" +
             WhereText(result);
    case FlashOutcome::kClosingRefused:
      return module + " refused the closing write " + AnswerText(result);
    case FlashOutcome::kLinkLost:
      return "link to the CPM lost" + WhereText(result) + ": " + StatusText(result.status);
    case FlashOutcome::kImageRefused:
      return FirmwareErrorText(result.image_error);
    case FlashOutcome::kOtherFamily:
      return OtherFamilyText(result.module_family, result.file_family) +
             " (--allow-other-family writes it anyway)";
    case FlashOutcome::kWrongAfterWrite:
      return WrongAfterWriteText(result);
    case FlashOutcome::kNotIdentifiedAfterWrite:
      if (SlotReportedEmpty(result)) {
        return module + " was written but did not identify itself afterwards " + kSlotEmptyText;
      }
      if (result.status.kind == StatusKind::kBadAnswer || result.status.ok()) {
        return module + " was written but did not identify itself afterwards " +
               (result.status.ok() ? std::string("(no readable identification)")
                                   : AnswerText(result));
      }
      return module + " was written but did not identify itself afterwards (" +
             StatusText(result.status) + ")";
    case FlashOutcome::kCancelled:
      return kInterruptedText;
    case FlashOutcome::kUnexpectedError:
      return "flash of " + module + " stopped by an error: " + result.message;
  }
  return "unknown outcome";
}


}  // namespace

AfterWriteVerdict JudgeAfterWrite(const std::string& module_text, const std::string& file_text) {
  if (IdentFamily(module_text) != IdentFamily(file_text)) {
    return {FlashOutcome::kWrongAfterWrite, FlashCheck::kNotDone};
  }
  const std::optional<FirmwareVersion> module_version = IdentVersion(module_text);
  if (!module_version) return {FlashOutcome::kSucceeded, FlashCheck::kNoVersion};
  const std::optional<FirmwareVersion> file_version = IdentVersion(file_text);
  if (!file_version) return {FlashOutcome::kSucceeded, FlashCheck::kFileNoVersion};
  if (CompareVersions(*module_version, *file_version) != 0) {
    return {FlashOutcome::kWrongAfterWrite, FlashCheck::kNotDone};
  }
  return {FlashOutcome::kSucceeded, FlashCheck::kVerified};
}

bool ModuleIsCurrent(const std::string& module_text, const std::string& file_text) {
  if (IdentFamily(module_text) != IdentFamily(file_text)) return false;
  const std::optional<FirmwareVersion> module_version = IdentVersion(module_text);
  const std::optional<FirmwareVersion> file_version = IdentVersion(file_text);
  return module_version && file_version && CompareVersions(*module_version, *file_version) == 0;
}

std::string CheckNoteText(FlashCheck check) {
  switch (check) {
    case FlashCheck::kNoVersion:
      return "not verified (the module's identification names no version)";
    case FlashCheck::kFileNoVersion:
      return "not verified (the file's identification names no version)";
    case FlashCheck::kNotDone:
    case FlashCheck::kVerified:
      break;
  }
  return "";
}

bool LeftPartlyWritten(const FlashResult& result) {
  if (result.ok() || result.blocks_written == 0) return false;
  return result.outcome != FlashOutcome::kWrongAfterWrite &&
         result.outcome != FlashOutcome::kNotIdentifiedAfterWrite;
}

std::string FlashResultText(const FlashResult& result, FlashSlot slot, const CpmPlace& cpm) {
  std::string text = OutcomeText(result, slot, cpm);
  if (LeftPartlyWritten(result)) text += "; " + PartialWriteText(result);
  return text;
}


std::string OtherFamilyText(const std::string& module_family, const std::string& file_family) {
  return "the file is for " + file_family + " modules; the module runs " + module_family;
}

bool IdentsDiffer(const std::string& module_text, const std::string& file_text) {
  return IdentFamily(module_text) != IdentFamily(file_text);
}

std::string ConfirmationQuestion(const std::string& module_text, const std::string& file_text,
                                 const std::string& target_text, const std::string& file_name) {
  std::string question = "Ident string actual FW\n " + module_text + "\n\n";
  question += "Ident string flash file\n " + file_text + "\n\n\n";
  // What is to be written where, and a word when the file looks meant for
  // another kind of module, before the question itself.
  if (!target_text.empty()) question += "Target : " + target_text + "\n";
  if (!file_name.empty()) question += "File   : " + file_name + "\n";
  if (IdentsDiffer(module_text, file_text)) {
    question += "Warning: the module is \"" + IdentFamily(module_text) +
                "\", the file is for \"" + IdentFamily(file_text) + "\".\n";
  }
  if (!target_text.empty() || !file_name.empty() || IdentsDiffer(module_text, file_text)) {
    question += "\n";
  }
  question += "Flash new version?";
  return question;
}

FlashSession::FlashSession(const FirmwareImage& image, FlashSlot slot, Clock& clock,
                           FlashObserver& observer)
    : image_(image), slot_(slot), clock_(clock), observer_(observer) {}

void FlashSession::SetTarget(std::string target_text, std::string file_name) {
  target_text_ = std::move(target_text);
  file_name_ = std::move(file_name);
}

FlashResult FlashSession::CheckImage() const {
  FlashResult result;
  result.image_error = CheckImageForModule(image_.bytes.size(), image_.start_offset);
  if (result.image_error.kind != FirmwareErrorKind::kNone) {
    result.outcome = FlashOutcome::kImageRefused;
  }
  return result;
}

FlashResult FlashSession::StoppedOrFailed(FlashOutcome outcome, FlashStep step,
                                          const Status& status) const {
  FlashResult result =
      Failure(status.kind == StatusKind::kCancelled ? FlashOutcome::kCancelled : outcome, step);
  result.status = status;
  result.block = block_;
  result.block_count = block_count_;
  result.module_text = module_text_;
  return result;
}

void FlashSession::Enter(FlashPhase phase) { observer_.PhaseChanged(phase); }

// The long pauses of a session (1 s before the first status read, 5 s after
// the closing write, 1 s between closing polls) end at once when the run is
// to stop; the caller's next safe point then stops it.
void FlashSession::Wait(uint32_t milliseconds) {
  observer_.Waiting(milliseconds);
  clock_.SleepReporting(
      std::chrono::milliseconds(milliseconds), [this] { return observer_.CancelRequested(); },
      std::chrono::milliseconds(kWaitSliceMs),
      [this, milliseconds](std::chrono::milliseconds waited) {
        observer_.WaitGoesOn(static_cast<uint32_t>(waited.count()), milliseconds);
      });
}

bool FlashSession::Cancelled(FlashResult& failure) {
  if (!observer_.CancelRequested()) return false;
  failure = Failure(FlashOutcome::kCancelled, step_);
  failure.block = block_;
  failure.block_count = block_count_;
  return true;
}

FlashResult FlashSession::Run(const LinkOpener& open_link) {
  FlashResult result = CheckImage();
  if (!result.ok()) return result;
  try {
    step_ = FlashStep::kOpen;
    Enter(FlashPhase::kOpening);
    if (Cancelled(result)) return result;
    OpenedLink opened = open_link();
    if (opened.code != OpenCode::kOpen || !opened.link) {
      result = StoppedOrFailed(FlashOutcome::kCpmNotReachable, FlashStep::kOpen, opened.status);
      result.open_code = opened.code == OpenCode::kOpen ? OpenCode::kLinkFailed : opened.code;
      result.message = opened.detail;
      return result;
    }
    // The client closes the link on every way out.
    CpmClient plc(std::move(opened.link), clock_);
    step_ = FlashStep::kConnect;
    Enter(FlashPhase::kConnecting);
    if (Cancelled(result)) return result;
    const Status connected = plc.ConnectPlc();
    if (!connected.ok())
      return StoppedOrFailed(FlashOutcome::kCpmNotReady, FlashStep::kConnect, connected);
    result = WriteModule(plc);
    plc.Close();
  } catch (const std::exception& error) {
    result = Failure(FlashOutcome::kUnexpectedError, step_);
    result.message = error.what();
  } catch (...) {
    result = Failure(FlashOutcome::kUnexpectedError, step_);
  }
  return result;
}

FlashResult FlashSession::WriteModule(CpmClient& plc) {
  FlashResult result = CheckImage();
  if (!result.ok()) return result;
  block_ = 0;
  block_count_ = 0;
  blocks_written_ = 0;
  try {
    result = WriteImage(plc);
  } catch (const std::exception& error) {
    result = Failure(FlashOutcome::kUnexpectedError, step_);
    result.message = error.what();
  } catch (...) {
    result = Failure(FlashOutcome::kUnexpectedError, step_);
  }

  // Every way out after the first control word passes through here.
  observer_.ProgressEnds();
  Enter(FlashPhase::kFinishing);
  try {
    plc.SendControlWord(kCpmControlWord);
  } catch (const std::exception& error) {
    if (result.ok()) {
      result = Failure(FlashOutcome::kUnexpectedError, FlashStep::kNone);
      result.message = error.what();
    }
  } catch (...) {
    if (result.ok()) result = Failure(FlashOutcome::kUnexpectedError, FlashStep::kNone);
  }
  if (result.ok() && verify_) {
    try {
      VerifyAfterWrite(plc, result);
    } catch (const std::exception& error) {
      result = Failure(FlashOutcome::kUnexpectedError, FlashStep::kVerification);
      result.message = error.what();
    } catch (...) {
      result = Failure(FlashOutcome::kUnexpectedError, FlashStep::kVerification);
    }
  }
  result.block_count = block_count_;
  result.blocks_written = blocks_written_;
  result.module_text = module_text_;
  return result;
}

void FlashSession::VerifyAfterWrite(CpmClient& plc, FlashResult& result) {
  step_ = FlashStep::kVerification;
  result.file_text = image_.ident_text;
  ModuleIdent ident{};
  size_t ident_length = 0;
  const Status identified =
      ReadModuleIdent(plc, clock_, slot_.rack, slot_.position, ident, &ident_length);
  if (!identified.ok()) {
    // The firmware went in; only the module's word about it is missing. A
    // read stopped on request is no answer of the module's either.
    result.outcome = FlashOutcome::kNotIdentifiedAfterWrite;
    result.step = FlashStep::kVerification;
    result.status = identified;
    result.answer_length = ident_length;
    return;
  }
  const std::string text = ModuleIdentText(ident);
  if (text == kUnreadableIdentText) {
    result.outcome = FlashOutcome::kNotIdentifiedAfterWrite;
    result.step = FlashStep::kVerification;
    result.answer_length = ident_length;
    return;
  }
  // Kept without the blank a readable text ends with.
  const size_t end = text.find_last_not_of(' ');
  result.ident_after = end == std::string::npos ? std::string() : text.substr(0, end + 1);
  observer_.ModuleNowReads(*result.ident_after);
  const AfterWriteVerdict verdict = JudgeAfterWrite(*result.ident_after, image_.ident_text);
  result.outcome = verdict.outcome;
  result.check = verdict.check;
  if (!result.ok()) result.step = FlashStep::kVerification;
}

FlashResult FlashSession::WriteImage(CpmClient& plc) {
  FlashResult failure;
  step_ = FlashStep::kIdentification;
  Enter(FlashPhase::kIdentifying);
  plc.SendControlWord(kCpmControlWord);
  const uint64_t size = image_.bytes.size();
  observer_.ProgressBegins(static_cast<int64_t>((size + kBlockSize) / kBlockSize));
  const uint64_t start = image_.start_offset;
  block_count_ =
      start < size ? static_cast<uint32_t>((size - start + kBlockSize - 1) / kBlockSize) : 0;

  if (Cancelled(failure)) return failure;
  ModuleIdent ident{};
  size_t ident_length = 0;
  const Status identified =
      ReadModuleIdent(plc, clock_, slot_.rack, slot_.position, ident, &ident_length);
  if (!identified.ok()) {
    failure = StoppedOrFailed(FlashOutcome::kIdentNotRead, FlashStep::kIdentification, identified);
    failure.answer_length = ident_length;
    return failure;
  }
  const std::string module_text = ModuleIdentText(ident);
  module_text_ = module_text;

  // Before the question, so that a refusal writes nothing and asks nothing.
  const std::string module_family = IdentFamily(module_text);
  const std::string file_family = FileFamily(image_.header);
  if (module_family != file_family) {
    if (other_family_ == OtherFamilyRule::kRefuse) {
      failure = Failure(FlashOutcome::kOtherFamily, FlashStep::kConfirmation);
      failure.module_family = module_family;
      failure.file_family = file_family;
      return failure;
    }
    observer_.OtherFamily(module_family, file_family);
  }

  step_ = FlashStep::kConfirmation;
  Enter(FlashPhase::kConfirming);
  FlashConfirmation confirmation;
  confirmation.module_text = module_text;
  confirmation.file_text = image_.ident_text;
  confirmation.question =
      ConfirmationQuestion(module_text, image_.ident_text, target_text_, file_name_);
  confirmation.idents_differ = IdentsDiffer(module_text, image_.ident_text);
  if (!observer_.ConfirmWrite(confirmation)) {
    // A question closed by an interruption is no answer of the user's.
    if (Cancelled(failure)) return failure;
    return Failure(FlashOutcome::kDeclined, FlashStep::kConfirmation);
  }
  observer_.WritingBegins(module_text, image_.ident_text);
  return WriteBlocks(plc);
}

FlashResult FlashSession::WriteBlocks(CpmClient& plc) {
  FlashResult failure;
  Enter(FlashPhase::kWriting);
  const std::vector<uint8_t>& image = image_.bytes;
  const uint64_t size = image.size();
  uint64_t offset = image_.start_offset;
  int64_t position = static_cast<int64_t>(offset / kBlockSize);
  observer_.ProgressAt(position);
  uint32_t poll_wait_ms = kFirstPollWaitMs;
  while (offset < size) {
    ++block_;
    step_ = FlashStep::kBlockWrite;
    if (Cancelled(failure)) return failure;
    observer_.BlockBegins(block_, block_count_);
    const uint64_t length = offset + kBlockSize < size ? kBlockSize : size - offset;
    const std::span<const uint8_t> data(image.data() + offset, static_cast<size_t>(length));
    const uint32_t target = kImageBaseAddress + static_cast<uint32_t>(offset);
    const AckReply reply =
        SendExpectingAck(plc, clock_, BuildWriteBlock(slot_.rack, slot_.position, data, target));
    // The block counts on the bar whether or not it was acknowledged.
    observer_.ProgressAt(++position);
    if (!reply.acknowledged()) {
      failure =
          StoppedOrFailed(reply.status.ok() ? FlashOutcome::kBlockRefused : FlashOutcome::kLinkLost,
                          FlashStep::kBlockWrite, reply.status);
      failure.answer_length = reply.answer_length;
      failure.answer_byte = reply.first_byte;
      return failure;
    }
    ++blocks_written_;
    step_ = FlashStep::kBlockPoll;
    if (!PollWhileBusy(plc, kBlockPollLimit, poll_wait_ms, kPollWaitMs, failure)) return failure;
    offset += length;
  }

  block_ = 0;
  step_ = FlashStep::kClosingWrite;
  Enter(FlashPhase::kClosing);
  const std::vector<uint8_t> closing =
      BuildWriteBlock(slot_.rack, slot_.position, {}, kClosingAddress);
  if (Cancelled(failure)) return failure;
  Wait(poll_wait_ms);
  if (Cancelled(failure)) return failure;
  const AckReply reply = SendExpectingAck(plc, clock_, closing);
  if (!reply.acknowledged()) {
    failure =
        StoppedOrFailed(reply.status.ok() ? FlashOutcome::kClosingRefused : FlashOutcome::kLinkLost,
                        FlashStep::kClosingWrite, reply.status);
    failure.answer_length = reply.answer_length;
    failure.answer_byte = reply.first_byte;
    return failure;
  }
  step_ = FlashStep::kClosingPoll;
  uint32_t closing_wait_ms = kClosingFirstWaitMs;
  if (!PollWhileBusy(plc, kClosingPollLimit, closing_wait_ms, kClosingPollWaitMs, failure)) {
    return failure;
  }
  step_ = FlashStep::kNone;
  return FlashResult{};
}

bool FlashSession::PollWhileBusy(CpmClient& plc, uint32_t limit, uint32_t& wait_ms,
                                 uint32_t later_wait_ms, FlashResult& failure) {
  const std::vector<uint8_t> request = BuildStatusRead(slot_.rack, slot_.position);
  uint8_t status = kBusyBit;
  uint32_t polls = 0;
  std::vector<uint8_t> answer;
  const auto fail = [&](FlashOutcome outcome) {
    failure = Failure(outcome, step_);
    failure.block = block_;
    failure.block_count = block_count_;
    failure.polls = polls;
    return false;
  };
  while ((status & kBusyBit) != 0) {
    if (polls == limit) return fail(FlashOutcome::kModuleBusy);
    if (Cancelled(failure)) return false;
    observer_.PollBegins(polls + 1, limit);
    Wait(wait_ms);
    wait_ms = later_wait_ms;
    if (Cancelled(failure)) return false;
    ++polls;
    answer.clear();
    const Status exchanged = SendThroughTunnel(plc, clock_, request, answer);
    if (!exchanged.ok()) {
      failure = StoppedOrFailed(FlashOutcome::kLinkLost, step_, exchanged);
      failure.polls = polls;
      return false;
    }
    // No answer bytes: still busy. One or two bytes carry no status byte.
    if (answer.empty()) continue;
    if (answer.size() <= kStatusByteIndex) {
      fail(FlashOutcome::kStatusUnreadable);
      failure.answer_length = answer.size();
      failure.answer_byte = answer[0];
      return false;
    }
    status = answer[kStatusByteIndex];
  }
  return true;
}

}  // namespace zentor
