#pragma once

// One flash of one module: open the link to the CPM, read the CPM's blocks,
// read the module's identification, ask whether to go on, write the image in
// blocks polling the module's busy bit after each, send the closing write and
// poll again. The session reports to an observer while it works and returns a
// result that says how it ended and why. It keeps no state outside itself, so
// sessions for several modules run side by side, each on a thread of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "fwfile/firmware_error.h"
#include "fwfile/firmware_image.h"
#include "plccom/cpm_client.h"
#include "plccom/link.h"
#include "plccom/link_description.h"

namespace zentor {

// Where the module sits behind the CPM.
struct FlashSlot {
  uint8_t rack = 0;
  uint8_t position = 0;
};

// The waits the session keeps, in the order of a run: before the first
// status read of the run, before every later one of the block loop (and
// before the closing write), before the first status read after the closing
// write, and before each later one. Each module message is preceded by the
// tunnel's own pause (kTunnelPauseMs, update/tunnel.h).
inline constexpr uint32_t kFirstPollWaitMs = 1000;
inline constexpr uint32_t kPollWaitMs = 60;
inline constexpr uint32_t kClosingFirstWaitMs = 5000;
inline constexpr uint32_t kClosingPollWaitMs = 1000;
// A wait of the session's tells its observer how far it got after each
// slice of this length, so that a front-end shows it moving on.
inline constexpr uint32_t kWaitSliceMs = 100;
inline constexpr uint32_t kBlockPollLimit = 50;
inline constexpr uint32_t kClosingPollLimit = 10;
// Image bytes per write block.
inline constexpr uint64_t kBlockSize = 200;

// The phases of a session, in their order. A session that ends early skips
// the rest; every session that got past kConnecting passes kFinishing.
enum class FlashPhase {
  kOpening,      // opening the link to the CPM
  kConnecting,   // the link is open; reading the CPM's identification and parameter blocks
  kIdentifying,  // sending the CPM's control word, then reading the module's identification
  kConfirming,   // asking whether to write
  kWriting,      // writing the image blocks
  kClosing,      // the closing write and its status reads
  kFinishing,    // the control word again
};

// How a session ended.
enum class FlashOutcome {
  kSucceeded,
  kCpmNotReachable,   // the link did not open, or the CPM did not answer its status request
  kCpmNotReady,       // the CPM's identification and parameter blocks were not read
  kIdentNotRead,      // the module's identification was not read
  kDeclined,          // the confirmation was answered No
  kBlockRefused,      // the module did not acknowledge a block
  kStatusUnreadable,  // a status answer too short to carry the status byte
  kModuleBusy,        // still busy after the poll limit
  kClosingRefused,    // the module did not acknowledge the closing write
  kLinkLost,          // an exchange with the module failed
  kImageRefused,      // the image has nothing to write or reaches the closing address
  kOtherFamily,       // the module's family differs from the file's (OtherFamilyRule::kRefuse)
  // Written, but the module's identification afterwards names another family
  // or version than the file's.
  kWrongAfterWrite,
  // Written, but the module's identification could not be read afterwards.
  kNotIdentifiedAfterWrite,
  kCancelled,         // the observer (or the link's stop request) asked to stop
  kUnexpectedError,   // the platform or a toolkit raised an error
};

// Where in the session it ended.
enum class FlashStep {
  kNone,
  kOpen,
  kConnect,
  kIdentification,
  kConfirmation,
  kBlockWrite,
  kBlockPoll,
  kClosingWrite,
  kClosingPoll,
  kVerification,  // the identification read after the last control word
};

// What the read after the write made of the module's identification.
enum class FlashCheck {
  kNotDone,    // no read after the write (not asked for, or the write did not end)
  kVerified,   // family and version as the file's
  kNoVersion,  // written; the module's identification names no version
  kFileNoVersion,  // written; the file's identification names no version
};

struct FlashResult {
  FlashOutcome outcome = FlashOutcome::kSucceeded;
  FlashStep step = FlashStep::kNone;
  // Why the link did not open (kCpmNotReachable).
  OpenCode open_code = OpenCode::kOpen;
  // The failed exchange's status: opening, connecting, identification, a
  // lost link.
  Status status;
  // The block (1-based) the failure belongs to, and the blocks of the image
  // from its start offset; block is 0 outside the block loop.
  uint32_t block = 0;
  uint32_t block_count = 0;
  // Blocks the module acknowledged before the session ended: from the first
  // one on, a failure leaves part of the new image in the module.
  uint32_t blocks_written = 0;
  // The module's answer: its length, and its first byte when it has one.
  size_t answer_length = 0;
  uint8_t answer_byte = 0;
  // Status reads made before giving up (kModuleBusy).
  uint32_t polls = 0;
  // Why the image was refused (kImageRefused).
  FirmwareError image_error;
  // The module's identification text as read before the write; empty when
  // the session did not get that far.
  std::string module_text;
  // The families of the module and the file (kOtherFamily).
  std::string module_family;
  std::string file_family;
  // The text of an unexpected error; why the link description was refused
  // (kCpmNotReachable with an open code other than kLinkFailed).
  std::string message;
  // The read after the write: its verdict, the module's identification text
  // then (when read), and for kWrongAfterWrite the file's text.
  FlashCheck check = FlashCheck::kNotDone;
  std::optional<std::string> ident_after;
  std::string file_text;

  bool ok() const { return outcome == FlashOutcome::kSucceeded; }
};

// Whether the session ended after the module took its first block and
// before the write was whole: the module then holds part of the new image (or
// all of it without the closing write) and must be written again before it is
// used. A write that ended but was not confirmed afterwards is not one.
bool LeftPartlyWritten(const FlashResult& result);

// The CPM as a failure's text names it: "127.0.0.1:61682" for the Ethernet
// link, "COM1" or "U" for the others; an empty text names "the CPM".
struct CpmPlace {
  std::string text;
  LinkKind kind = LinkKind::kEthernet;
};

// A one-line reason for a user or a log, e.g. "module 0:3 refused block 17 of
// 328 (answer 0x15)" or "module 0:3 busy after 50 status reads (block 2 of
// 5)", "interrupted"; "firmware written into module 0:3" for a success. A
// failure that LeftPartlyWritten says so after the reason: "...; the module
// now holds part of the new image and must be written again before it is
// used". A
// CPM that cannot be reached is named with what to check: "nothing answers
// at 127.0.0.2:61682 (connection refused): check the address, the port and
// that the CPM is on".
std::string FlashResultText(const FlashResult& result, FlashSlot slot, const CpmPlace& cpm = {});

// Whether a CPM behind a serial or USB link, which opens without an
// exchange, gave no answer at all to its first request.
bool SilentOnOpenlessLink(const Status& status, const CpmPlace& cpm);

// What a session does when the module's family (IdentFamily of its
// identification) differs from the file's (FileFamily of its header).
enum class OtherFamilyRule {
  kAsk,     // the question warns; a caller that answers without asking writes
  kRefuse,  // ends the session before the question, nothing written (kOtherFamily)
  kAllow,   // goes on as told; the observer hears of it
};

// "the file is for AI8 modules; the module runs IO16".
std::string OtherFamilyText(const std::string& module_family, const std::string& file_family);

// True when the families of the two identification texts differ
// (IdentFamily): the file is for another kind of module.
bool IdentsDiffer(const std::string& module_text, const std::string& file_text);

// The confirmation question: the module's and the file's identification
// texts; then, when given, the target ("127.0.0.1:61682 rack 0 pos 3") and
// the file's name, and a warning line when IdentsDiffer; then "Flash new
// version?".
std::string ConfirmationQuestion(const std::string& module_text, const std::string& file_text,
                                 const std::string& target_text = {},
                                 const std::string& file_name = {});

// The verdict of the identification read after a write, by the family and
// version rule (fwfile/firmware_identity.h): kSucceeded with kVerified,
// kNoVersion or kFileNoVersion, or kWrongAfterWrite. For a module's text and
// the file's.
struct AfterWriteVerdict {
  FlashOutcome outcome = FlashOutcome::kSucceeded;
  FlashCheck check = FlashCheck::kVerified;
};
AfterWriteVerdict JudgeAfterWrite(const std::string& module_text, const std::string& file_text);

// Whether a module already runs the file's firmware: the same family and
// the same version, both readable.
bool ModuleIsCurrent(const std::string& module_text, const std::string& file_text);

// The note of a write that could not be verified, "not verified (the module's
// identification names no version)"; "" for the other checks.
std::string CheckNoteText(FlashCheck check);

// What the session asks before anything is written.
struct FlashConfirmation {
  std::string question;  // ConfirmationQuestion
  std::string module_text;
  std::string file_text;
  bool idents_differ = false;  // a front-end shows the warning icon
};

// What a session tells while it works. Every call comes from the thread that
// runs the session. The defaults do nothing and never cancel.
class FlashObserver {
 public:
  virtual ~FlashObserver() = default;

  virtual void PhaseChanged(FlashPhase /*phase*/) {}
  // The progress bar: shown at position 0 of maximum; then moved (the
  // position may pass the maximum when the start offset lies beyond the
  // image); then hidden where it stands.
  virtual void ProgressBegins(int64_t /*maximum*/) {}
  virtual void ProgressAt(int64_t /*position*/) {}
  virtual void ProgressEnds() {}
  // The question before anything is written; false ends the session as
  // declined. An unattended caller answers true without asking.
  virtual bool ConfirmFlash(const std::string& question) = 0;
  // The question with what it is made of; the session asks this one. By
  // default it asks ConfirmFlash with the question.
  virtual bool ConfirmWrite(const FlashConfirmation& confirmation) {
    return ConfirmFlash(confirmation.question);
  }
  // The module's family differs from the file's, and the rule is not
  // kRefuse: called before the question.
  virtual void OtherFamily(const std::string& /*module_family*/,
                           const std::string& /*file_family*/) {}
  // The identification texts, once the answer was yes: the run logs them now.
  virtual void WritingBegins(const std::string& /*module_text*/, const std::string& /*file_text*/) {
  }
  // The module's identification text as read after the write.
  virtual void ModuleNowReads(const std::string& /*module_text*/) {}
  // Block `block` (from 1) of block_count is about to be sent.
  virtual void BlockBegins(uint32_t /*block*/, uint32_t /*block_count*/) {}
  // A wait of the session's own (before a status read or the closing write)
  // is about to begin; the session waits it on its clock.
  virtual void Waiting(uint32_t /*milliseconds*/) {}
  // The wait goes on: waited_ms of its milliseconds have passed. Told after
  // every slice of at most kWaitSliceMs, the last at its end; not told for
  // the part of a wait that a stop cut off.
  virtual void WaitGoesOn(uint32_t /*waited_ms*/, uint32_t /*milliseconds*/) {}
  // Status read `read` (from 1) of at most `limit` after a block or after the
  // closing write is about to be waited for and sent; from 2 on, the module
  // answered busy (or nothing) to the read before.
  virtual void PollBegins(uint32_t /*read*/, uint32_t /*limit*/) {}
  // Asked at every safe point between two exchanges; true ends the session
  // as cancelled. Nothing more is sent to the module after that, in
  // particular no closing write; only the CPM's control word follows, and
  // not even that when the link itself was stopped (an exchange that reports
  // kCancelled also ends the session as cancelled).
  virtual bool CancelRequested() { return false; }
};

// Opens the link to the CPM when the session asks for it.
using LinkOpener = std::function<OpenedLink()>;

class FlashSession {
 public:
  // image, clock and observer must outlive the session.
  FlashSession(const FirmwareImage& image, FlashSlot slot, Clock& clock, FlashObserver& observer);

  // What the confirmation question names besides the identification texts.
  void SetTarget(std::string target_text, std::string file_name);
  // What to do with a module of another family; kAsk unless set.
  void SetOtherFamilyRule(OtherFamilyRule rule) { other_family_ = rule; }
  // Whether the module's identification is read once more after the last
  // control word of a write that went through, and checked against the
  // file's (on by default).
  void SetVerify(bool verify) { verify_ = verify; }

  // The whole run: opens the link, reads the CPM's blocks, writes the module
  // and closes the link again. An image that CheckImageForModule refuses
  // ends it before the link is opened.
  FlashResult Run(const LinkOpener& open_link);

  // The module's part, over a client whose CPM has been read already: the
  // control word, identification, confirmation, blocks, closing write and
  // the control word again. The caller keeps and closes the link. An image
  // that CheckImageForModule refuses ends it before any request.
  FlashResult WriteModule(CpmClient& plc);

 private:
  FlashResult WriteImage(CpmClient& plc);
  FlashResult WriteBlocks(CpmClient& plc);
  // Polls the module's status until its busy bit clears; wait_ms is waited
  // before each read and becomes later_wait_ms after its first use.
  bool PollWhileBusy(CpmClient& plc, uint32_t limit, uint32_t& wait_ms, uint32_t later_wait_ms,
                     FlashResult& failure);
  void Wait(uint32_t milliseconds);
  // True when the observer asks to stop; failure then says where.
  bool Cancelled(FlashResult& failure);
  void Enter(FlashPhase phase);

  // kImageRefused when the image cannot go into a module, else success.
  FlashResult CheckImage() const;
  // The identification read after the last control word, and its verdict.
  void VerifyAfterWrite(CpmClient& plc, FlashResult& result);
  // A failure whose exchange was stopped on request becomes a cancellation.
  FlashResult StoppedOrFailed(FlashOutcome outcome, FlashStep step, const Status& status) const;

  const FirmwareImage& image_;
  FlashSlot slot_;
  std::string target_text_;
  std::string file_name_;
  OtherFamilyRule other_family_ = OtherFamilyRule::kAsk;
  Clock& clock_;
  FlashObserver& observer_;
  FlashStep step_ = FlashStep::kNone;
  uint32_t block_ = 0;
  uint32_t block_count_ = 0;
  uint32_t blocks_written_ = 0;
  std::string module_text_;
  bool verify_ = true;
};

}  // namespace zentor
