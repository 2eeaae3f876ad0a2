#include "sim/sim_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/number_text.h"

namespace zentor::sim {

namespace {

// Options of one CPM while they are read, with the module settings that
// every later module of it starts from.
struct CpmBlock {
  CpmOptions cpm;
  // Module settings given before the CPM's first --module.
  SimModuleConfig module_defaults;
  bool have_module = false;
  bool port_given = false;
};

struct ParseState {
  SimOptions* options;
  // The options before the first --cpm: the only CPM without --cpm, else what
  // every CPM starts from.
  CpmBlock common;
  std::vector<CpmBlock> blocks;
  uint32_t alike_cpms = 0;  // --cpms N
  CpmBlock& block() { return blocks.empty() ? common : blocks.back(); }
  CpmOptions& cpm() { return block().cpm; }
  SimModuleConfig& module() {
    CpmBlock& b = block();
    return b.have_module ? b.cpm.modules.back() : b.module_defaults;
  }
};

// A handler returns an empty text on success, else the reason.
using Handler = std::function<std::string(ParseState&, std::string_view)>;

struct OptionSpec {
  std::string_view name;
  std::string_view value_name;  // empty: the option takes no value
  std::string_view help;
  Handler handler;
};

std::optional<uint32_t> Number(std::string_view text, uint32_t max) {
  const std::optional<uint64_t> value = ParseUnsigned(text, max);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// "RACK:POS" with rack * 16 + position a slot 0..127.
bool Slot(std::string_view text, uint8_t* rack, uint8_t* position) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto r = Number(text.substr(0, colon), 7);
  const auto p = Number(text.substr(colon + 1), 127);
  if (!r || !p || *r * 16 + *p > 127) return false;
  *rack = static_cast<uint8_t>(*r);
  *position = static_cast<uint8_t>(*p);
  return true;
}

std::string NeedNumber(std::string_view option, uint32_t max) {
  return "option --" + std::string(option) + " needs a number from 0 to " + std::to_string(max);
}

// Handler for an unsigned setting with an upper bound.
template <typename Setter>
Handler NumberOption(std::string_view name, uint32_t max, Setter setter) {
  return [name, max, setter](ParseState& state, std::string_view value) -> std::string {
    const auto number = Number(value, max);
    if (!number) return NeedNumber(name, max);
    setter(state, *number);
    return {};
  };
}

std::string SlotPathOption(std::string_view name, std::string_view value, uint8_t* rack,
                           uint8_t* position, std::string* path) {
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos || !Slot(value.substr(0, equals), rack, position) ||
      equals + 1 == value.size()) {
    return "option --" + std::string(name) + " needs RACK:POS=FILE";
  }
  *path = std::string(value.substr(equals + 1));
  return {};
}

// The options in the groups of the help text.
struct OptionGroup {
  std::string_view heading;
  std::vector<OptionSpec> options;
};

// Options of the whole process; they apply wherever they stand.
std::vector<OptionSpec> ProcessOptions() {
  return {
      {"cpm", "",
       "begin one more CPM: the options after it, up to the next --cpm, are this CPM's; those "
       "before the first --cpm apply to every CPM (their modules too)",
       [](ParseState& s, std::string_view) -> std::string {
         if (s.alike_cpms != 0) return "options --cpm and --cpms do not go together";
         if (s.blocks.size() == kMaxSimCpms) {
           return "at most " + std::to_string(kMaxSimCpms) + " CPMs";
         }
         CpmBlock block = s.common;
         block.have_module = false;
         block.port_given = false;
         s.blocks.push_back(std::move(block));
         return {};
       }},
      {"cpms", "N", "serve N CPMs alike, each made of all the other options (no --cpm with it)",
       [](ParseState& s, std::string_view v) -> std::string {
         const auto n = Number(v, kMaxSimCpms);
         if (!n || *n == 0) {
           return "option --cpms needs a number from 1 to " + std::to_string(kMaxSimCpms);
         }
         if (!s.blocks.empty()) return "options --cpm and --cpms do not go together";
         s.alike_cpms = *n;
         return {};
       }},
      {"record", "FILE",
       "write one JSON line per request of every CPM to FILE as it arrives (flushed): cpm, "
       "link, "
       "seq, tick, valid, service, slot, rack, pos, command, target, count, answered",
       [](ParseState& s, std::string_view v) -> std::string {
         if (v.empty()) return "option --record needs a file";
         s.options->record_path = std::string(v);
         return {};
       }},
      {"verbose", "", "print every request and answer in hex to standard error",
       [](ParseState& s, std::string_view) -> std::string {
         s.options->verbose = true;
         return {};
       }},
      {"help", "", "show this text", nullptr},
      {"version", "", "show the version", nullptr},
  };
}

// Options of a CPM; before the first --cpm, of every CPM.
std::vector<OptionSpec> CpmOptionSpecs() {
  return {
      {"address", "ADDR", "IPv4 address to listen on (default 127.0.0.1)",
       [](ParseState& s, std::string_view v) -> std::string {
         if (v.empty()) return "option --address needs an address";
         s.cpm().address = std::string(v);
         return {};
       }},
      {"port", "PORT", "UDP port (default 61682; 0 picks a free port)",
       NumberOption("port", 65535,
                    [](ParseState& s, uint32_t n) {
                      s.cpm().port = static_cast<uint16_t>(n);
                      s.block().port_given = true;
                    })},
      {"station", "N", "station address of the CPM (default 0)",
       NumberOption(
           "station", 126,
           [](ParseState& s, uint32_t n) { s.cpm().cpm.station = static_cast<uint8_t>(n); })},
      {"cpu", "LETTER", "CPU type letter in the identification block (default B)",
       [](ParseState& s, std::string_view v) -> std::string {
         if (v.size() != 1 || v[0] < 'A' || v[0] > 'Z') {
           return "option --cpu needs one letter A to Z";
         }
         s.cpm().cpm.cpu_type = v[0];
         return {};
       }},
      {"ident-length", "N", "length byte of the identification block (default 68)",
       NumberOption(
           "ident-length", 255,
           [](ParseState& s, uint32_t n) { s.cpm().cpm.ident_length = static_cast<uint8_t>(n); })},
      {"bad-ident-crc", "", "send the identification block with a wrong CRC",
       [](ParseState& s, std::string_view) -> std::string {
         s.cpm().cpm.ident_crc_valid = false;
         return {};
       }},
      {"config-block", "KIND", "configuration block: valid, bad-length or bad-crc",
       [](ParseState& s, std::string_view v) -> std::string {
         if (v == "valid") {
           s.cpm().cpm.config_block = ConfigBlockState::kValid;
         } else if (v == "bad-length") {
           s.cpm().cpm.config_block = ConfigBlockState::kBadLength;
         } else if (v == "bad-crc") {
           s.cpm().cpm.config_block = ConfigBlockState::kBadCrc;
         } else {
           return "option --config-block needs valid, bad-length or bad-crc";
         }
         return {};
       }},
      {"status-answer", "KIND",
       "answer to the FDL status request: short (FC 0x00, default), short08 (FC 0x08) or ack "
       "(0xE5)",
       [](ParseState& s, std::string_view v) -> std::string {
         if (v == "short" || v == "short08") {
           s.cpm().cpm.status_answer = FdlStatusAnswer::kShortFrame;
           s.cpm().cpm.status_fc = v == "short" ? 0x00 : 0x08;
         } else if (v == "ack") {
           s.cpm().cpm.status_answer = FdlStatusAnswer::kAcknowledge;
         } else {
           return "option --status-answer needs short, short08 or ack";
         }
         return {};
       }},
      {"seed", "N", "seed of the fault generator (default 1)",
       NumberOption("seed", 0xFFFFFFFFu, [](ParseState& s, uint32_t n) { s.cpm().cpm.seed = n; })},
      {"fault", "RULE",
       "add a CPM fault, KIND[:key=value,...] with keys service, first, nth, count, prob, "
       "param (kinds below); repeatable",
       [](ParseState& s, std::string_view v) -> std::string {
         const auto rule = ParseFaultRule(v);
         if (!rule.ok()) return "option --fault: " + rule.error().detail;
         s.cpm().cpm.faults.push_back(*rule);
         return {};
       }},
      {"silent-after", "N",
       "answer nothing after N requests (same as --fault drop-request:first=N+1)",
       NumberOption("silent-after", 0xFFFFFFFEu,
                    [](ParseState& s, uint32_t n) {
                      FaultRule rule;
                      rule.kind = FaultKind::kDropRequest;
                      rule.first = n + 1;
                      s.cpm().cpm.faults.push_back(rule);
                    })},
      {"silent-service", "CODE", "never answer one service code (0xFF: FDL status request)",
       NumberOption("silent-service", 255,
                    [](ParseState& s, uint32_t n) {
                      FaultRule rule;
                      rule.kind = FaultKind::kDropRequest;
                      rule.service = static_cast<int>(n);
                      s.cpm().cpm.faults.push_back(rule);
                    })},
      {"restart-after", "N", "restart the CPM on request N + 1 (same as --fault restart:nth=N+1)",
       NumberOption("restart-after", 0xFFFFFFFEu,
                    [](ParseState& s, uint32_t n) {
                      FaultRule rule;
                      rule.kind = FaultKind::kRestart;
                      rule.first = n + 1;
                      rule.count = 1;
                      s.cpm().cpm.faults.push_back(rule);
                    })},
      {"empty-slot", "KIND",
       "answer to a tunnel message for a slot without a module: empty (an answer without "
       "data, "
       "default) or silent (no answer)",
       [](ParseState& s, std::string_view v) -> std::string {
         if (v == "empty") {
           s.cpm().cpm.empty_slot = EmptySlotAnswer::kEmptyAnswer;
         } else if (v == "silent") {
           s.cpm().cpm.empty_slot = EmptySlotAnswer::kSilent;
         } else {
           return "option --empty-slot needs empty or silent";
         }
         return {};
       }},
      {"expect", "RACK:POS=IMAGE[@OFFSET]",
       "on each closing write print whether the module holds the image file (from OFFSET)",
       [](ParseState& s, std::string_view v) -> std::string {
         ExpectImage expect;
         const size_t at = v.rfind('@');
         std::string_view slot_path = v;
         // A path may hold '@' itself: only a number after the last one is an offset.
         if (at != std::string_view::npos && at > v.find('=')) {
           if (const auto offset = Number(v.substr(at + 1), kModuleMemorySize)) {
             expect.offset = *offset;
             slot_path = v.substr(0, at);
           }
         }
         std::string error =
             SlotPathOption("expect", slot_path, &expect.rack, &expect.position, &expect.path);
         if (!error.empty()) return error;
         s.cpm().expects.push_back(expect);
         return {};
       }},
      {"dump", "RACK:POS=FILE", "write the module's memory to FILE on closing write and on exit",
       [](ParseState& s, std::string_view v) -> std::string {
         DumpMemory dump;
         std::string error = SlotPathOption("dump", v, &dump.rack, &dump.position, &dump.path);
         if (!error.empty()) return error;
         s.cpm().dumps.push_back(dump);
         return {};
       }},
      {"serial", "",
       "serve bare frames on a pseudo-terminal instead of UDP; prints \"zentor-sim serial on "
       "PATH\" once ready, PATH being the terminal a client opens (e.g. ZENTOR_COM1=PATH)",
       [](ParseState& s, std::string_view) -> std::string {
         s.cpm().transport = SimTransport::kSerial;
         return {};
       }},
      {"serial-split", "MS",
       "serial: deliver each answer in two pieces with a pause of MS milliseconds between "
       "them",
       NumberOption("serial-split", 60000,
                    [](ParseState& s, uint32_t n) {
                      s.cpm().serial.split = true;
                      s.cpm().serial.split_pause = std::chrono::milliseconds(n);
                    })},
      {"serial-split-at", "N",
       "serial: bytes in the first piece of a split answer (default: half the answer)",
       NumberOption("serial-split-at", 1000,
                    [](ParseState& s, uint32_t n) { s.cpm().serial.split_first_bytes = n; })},
      {"serial-slow", "MS",
       "serial: deliver answers one byte at a time, MS milliseconds apart, so the receive "
       "queue "
       "grows slowly",
       NumberOption("serial-slow", 60000,
                    [](ParseState& s, uint32_t n) {
                      s.cpm().serial.slow = true;
                      s.cpm().serial.slow_gap = std::chrono::milliseconds(n);
                    })},
      {"serial-bad-check", "", "serial: answer with frames that fail the check (checksum inverted)",
       [](ParseState& s, std::string_view) -> std::string {
         s.cpm().serial.bad_check = true;
         return {};
       }},
  };
}

// Options of a module; before a CPM's first --module, of every module of it.
std::vector<OptionSpec> ModuleOptionSpecs() {
  return {
      {"module", "RACK:POS",
       "add a module (rack 0..7, slot rack*16+pos up to 127); the module options after it "
       "apply to it; a CPM without --module has one module at 0:0",
       [](ParseState& s, std::string_view v) -> std::string {
         SimModuleConfig config = s.block().module_defaults;
         if (!Slot(v, &config.rack, &config.position)) {
           return "option --module needs RACK:POS with rack*16+pos at most 127";
         }
         s.cpm().modules.push_back(config);
         s.block().have_module = true;
         return {};
       }},
      {"ident", "TEXT", "identification text",
       [](ParseState& s, std::string_view v) -> std::string {
         s.module().ident_text = std::string(v);
         return {};
       }},
      {"ident-after", "TEXT",
       "identification text from the first accepted closing write on (as a module reports the "
       "firmware it then runs)",
       [](ParseState& s, std::string_view v) -> std::string {
         s.module().ident_after = std::string(v);
         return {};
       }},
      {"keep-ident", "",
       "keep the identification text after a write (default: the written firmware's, as "
       "--ident-after or a whole .zpk image names it)",
       [](ParseState& s, std::string_view) -> std::string {
         s.module().after_write = IdentAfterWrite::kKept;
         return {};
       }},
      {"ident-gone-after", "",
       "fault: answer no identification read after the first accepted closing write",
       [](ParseState& s, std::string_view) -> std::string {
         s.module().after_write = IdentAfterWrite::kGone;
         return {};
       }},
      {"layout", "CODE", "layout code of the identification record (0x01, 0x10, other)",
       NumberOption(
           "layout", 255,
           [](ParseState& s, uint32_t n) { s.module().layout_code = static_cast<uint8_t>(n); })},
      {"busy-polls", "N", "status reads answered busy after each block (default 0)",
       NumberOption("busy-polls", 1000000,
                    [](ParseState& s, uint32_t n) { s.module().busy_polls_after_block = n; })},
      {"close-busy-polls", "N", "status reads answered busy after the closing write (default 0)",
       NumberOption("close-busy-polls", 1000000,
                    [](ParseState& s, uint32_t n) { s.module().busy_polls_after_close = n; })},
      {"status-bits", "BITS", "further status bits in every status answer",
       NumberOption("status-bits", 255,
                    [](ParseState& s, uint32_t n) {
                      s.module().status_bits = static_cast<uint8_t>(n & ~0x20u);
                    })},
      {"no-prepare-needed", "", "answer the identification read without a prepare",
       [](ParseState& s, std::string_view) -> std::string {
         s.module().require_prepare = false;
         return {};
       }},
      {"accept-while-busy", "", "store write blocks that arrive while busy (default: NAK)",
       [](ParseState& s, std::string_view) -> std::string {
         s.module().accept_writes_while_busy = true;
         return {};
       }},
      {"nak-block", "I", "fault: refuse the I-th image block (from 1) with a NAK",
       NumberOption("nak-block", 1000000,
                    [](ParseState& s, uint32_t n) { s.module().nak_on_block = n; })},
      {"nak-close", "", "fault: refuse the closing write with a NAK",
       [](ParseState& s, std::string_view) -> std::string {
         s.module().nak_on_close = true;
         return {};
       }},
      {"nak-byte", "BYTE", "the refusal byte (default 0x15; must not be 0xE5)",
       [](ParseState& s, std::string_view v) -> std::string {
         const auto n = Number(v, 255);
         if (!n || *n == kModuleAck) return "option --nak-byte needs a byte other than 0xE5";
         s.module().nak_byte = static_cast<uint8_t>(*n);
         return {};
       }},
      {"busy-forever", "", "fault: busy for ever once a block arrived",
       [](ParseState& s, std::string_view) -> std::string {
         s.module().busy_forever_blocks = true;
         return {};
       }},
      {"busy-forever-close", "", "fault: busy for ever after the closing write",
       [](ParseState& s, std::string_view) -> std::string {
         s.module().busy_forever_after_close = true;
         return {};
       }},
      {"module-silent-after", "N", "fault: answer nothing after N module messages",
       NumberOption("module-silent-after", 0xFFFFFFFFu,
                    [](ParseState& s, uint32_t n) { s.module().silent_after_messages = n; })},
      {"short-ident", "LEN", "fault: cut the identification answer to LEN (< 48) bytes",
       NumberOption("short-ident", kIdentAnswerSize - 1,
                    [](ParseState& s, uint32_t n) { s.module().ident_answer_length = n; })},
      {"short-status", "LEN", "fault: cut status answers to LEN (< 3) bytes",
       NumberOption("short-status", 2,
                    [](ParseState& s, uint32_t n) { s.module().status_answer_length = n; })},
  };
}

const std::vector<OptionGroup>& Groups() {
  static const std::vector<OptionGroup> groups = {
      {"The process:", ProcessOptions()},
      {"A CPM (before the first --cpm: every CPM):", CpmOptionSpecs()},
      {"A module (before the CPM's first --module: every module of it):", ModuleOptionSpecs()},
  };
  return groups;
}

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionGroup& group : Groups()) {
    for (const OptionSpec& candidate : group.options) {
      if (candidate.name == name) return &candidate;
    }
  }
  return nullptr;
}

bool SameSlot(uint8_t rack_a, uint8_t pos_a, uint8_t rack_b, uint8_t pos_b) {
  return rack_a * 16 + pos_a == rack_b * 16 + pos_b;
}

constexpr size_t kHelpIndent = 30;
constexpr size_t kHelpWidth = 100;

// Help text of one option, wrapped at word boundaries below the first line.
std::string Wrapped(std::string_view help) {
  std::string text;
  size_t column = kHelpIndent;
  while (!help.empty()) {
    const size_t blank = help.find(' ');
    const std::string_view word = help.substr(0, blank);
    help = blank == std::string_view::npos ? std::string_view{} : help.substr(blank + 1);
    if (column > kHelpIndent && column + 1 + word.size() > kHelpWidth) {
      text += '\n';
      text.append(kHelpIndent, ' ');
      column = kHelpIndent;
    } else if (column > kHelpIndent) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
  }
  return text + '\n';
}

// What one CPM's options must satisfy; the reason when they do not.
std::string CheckCpm(const CpmOptions& cpm) {
  const SerialFaults& serial = cpm.serial;
  if (cpm.transport != SimTransport::kSerial &&
      (serial.split || serial.slow || serial.bad_check || serial.split_first_bytes != 0)) {
    return "the --serial-... options need --serial";
  }
  for (size_t a = 0; a < cpm.modules.size(); ++a) {
    for (size_t b = a + 1; b < cpm.modules.size(); ++b) {
      const SimModuleConfig& x = cpm.modules[a];
      const SimModuleConfig& y = cpm.modules[b];
      if (SameSlot(x.rack, x.position, y.rack, y.position)) {
        return "two modules at slot " + std::to_string(x.rack * 16 + x.position);
      }
    }
  }
  const auto has_module = [&cpm](uint8_t rack, uint8_t position) {
    for (const SimModuleConfig& m : cpm.modules) {
      if (SameSlot(m.rack, m.position, rack, position)) return true;
    }
    return false;
  };
  for (const ExpectImage& expect : cpm.expects) {
    if (!has_module(expect.rack, expect.position)) {
      return "--expect names " + std::to_string(expect.rack) + ":" +
             std::to_string(expect.position) + ", where no module is";
    }
  }
  for (const DumpMemory& dump : cpm.dumps) {
    if (!has_module(dump.rack, dump.position)) {
      return "--dump names " + std::to_string(dump.rack) + ":" + std::to_string(dump.position) +
             ", where no module is";
    }
  }
  return {};
}

// What the CPMs of one process must satisfy together: no two listen on one
// address and port, and no two dumps (of any CPMs) overwrite one file.
std::string CheckTogether(const SimOptions& options) {
  std::set<std::pair<std::string, uint16_t>> endpoints;
  std::set<std::string> dump_paths;
  for (const CpmOptions& cpm : options.cpms) {
    if (cpm.transport == SimTransport::kUdp && cpm.port != 0 &&
        !endpoints.emplace(cpm.address, cpm.port).second) {
      return "two CPMs on " + cpm.address + ":" + std::to_string(cpm.port);
    }
    for (const DumpMemory& dump : cpm.dumps) {
      if (!dump_paths.insert(dump.path).second) {
        return "two --dump write " + dump.path;
      }
    }
  }
  return {};
}

// The option a command-line word names: "--name" or "--name=value".
std::string_view OptionName(std::string_view word) { return word.substr(0, word.find('=')); }

// What CLI11 refused, in the words of the options' own refusals.
std::string Refusal(const CLI::ParseError& refused, const CLI::App& app,
                    const std::vector<std::string>& words) {
  const std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) {
    const std::string& word = extras.front();
    if (word.substr(0, 2) != "--") return "unexpected argument '" + word + "'";
    return "unknown option " + std::string(OptionName(word));
  }
  // A flag with a value never reaches CLI11 (PrepareWords), and a value is
  // missing only where the words end.
  const std::string_view last = words.empty() ? std::string_view() : std::string_view(words.back());
  if (last.substr(0, 2) == "--") {
    const OptionSpec* option = FindOption(OptionName(last).substr(2));
    if (option != nullptr && !option->value_name.empty()) {
      return "option --" + std::string(option->name) + " needs " + std::string(option->value_name);
    }
  }
  return refused.what();
}

// The command line's words as CLI11 is to read them, up to the first one
// refused where it stands: "--", which CLI11 takes for the end of the
// options, and a flag with "=", which it takes for a flag without a value.
// "--name=" of an option with a value gives it the empty value (CLI11 would
// take the next word instead).
struct Words {
  std::vector<std::string> words;
  std::string refusal;  // of the word after the last one; empty: none
};

Words PrepareWords(int argc, const char* const* argv) {
  Words prepared;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") {
      prepared.refusal = "unknown option --";
      break;
    }
    const OptionSpec* option =
        word.substr(0, 2) == "--" ? FindOption(OptionName(word.substr(2))) : nullptr;
    if (option == nullptr) {
      prepared.words.emplace_back(word);
      continue;
    }
    const bool inline_value = word.find('=') != std::string_view::npos;
    if (option->value_name.empty()) {
      if (inline_value) {
        prepared.refusal = "option --" + std::string(option->name) + " takes no value";
        break;
      }
      prepared.words.emplace_back(word);
    } else if (!inline_value) {
      // The next word is the value, whatever it looks like.
      prepared.words.emplace_back(word);
      if (i + 1 < argc) prepared.words.emplace_back(argv[++i]);
    } else if (word.back() == '=') {
      prepared.words.emplace_back(OptionName(word));
      prepared.words.emplace_back();
    } else {
      prepared.words.emplace_back(word);
    }
  }
  return prepared;
}

// Reads the words into state with CLI11, each option's handler run as its
// word is read, so the --cpm and --module blocks take the options after
// them. The first refusal, --help or --version ends the reading: the outcome
// then, or nothing when the words were read.
std::optional<SimParseResult> ReadOptions(const std::vector<std::string>& words,
                                          ParseState& state) {
  std::optional<SimParseResult> ended;
  CLI::App app;
  app.set_help_flag();
  const auto end_with = [&](ParseOutcome outcome, std::string reason) {
    if (ended) return;
    ended = SimParseResult{outcome, std::move(reason)};
  };
  // A word CLI11 does not know came first when it is among the remaining
  // ones: its refusal stands, so nothing after it is handled.
  const auto settled = [&] { return ended.has_value() || app.remaining_size() != 0; };
  const auto handle = [&](const OptionSpec& option, std::string_view value) {
    if (settled()) return;
    std::string problem = option.handler(state, value);
    if (!problem.empty()) end_with(ParseOutcome::kError, std::move(problem));
  };
  for (const OptionGroup& group : Groups()) {
    for (const OptionSpec& option : group.options) {
      const std::string name = "--" + std::string(option.name);
      if (option.name == "help" || option.name == "version") {
        const ParseOutcome outcome =
            option.name == "help" ? ParseOutcome::kHelp : ParseOutcome::kVersion;
        app.add_flag_callback(option.name == "help" ? "-h," + name : name,
                              [&, outcome] {
                                if (!settled()) end_with(outcome, {});
                              })
            ->disable_flag_override()
            ->trigger_on_parse();
      } else if (option.value_name.empty()) {
        app.add_flag_callback(name, [&handle, &option] { handle(option, {}); })
            ->disable_flag_override()
            ->trigger_on_parse();
      } else {
        app.add_option_function<std::string>(
               name, [&handle, &option](const std::string& value) { handle(option, value); })
            ->type_name(std::string(option.value_name))
            ->trigger_on_parse();
      }
    }
  }
  try {
    // CLI11 takes the words last to first.
    app.parse(std::vector<std::string>(words.rbegin(), words.rend()));
  } catch (const CLI::ParseError& refused) {
    end_with(ParseOutcome::kError, Refusal(refused, app, words));
  }
  return ended;
}

}  // namespace

SimParseResult ParseSimOptions(int argc, const char* const* argv, SimOptions* options) {
  ParseState state{options, {}, {}, 0};
  const Words prepared = PrepareWords(argc, argv);
  if (std::optional<SimParseResult> ended = ReadOptions(prepared.words, state)) return *ended;
  if (!prepared.refusal.empty()) return {ParseOutcome::kError, prepared.refusal};
  std::vector<CpmBlock> blocks = std::move(state.blocks);
  if (blocks.empty()) {
    CpmBlock alike = state.common;
    alike.port_given = false;
    blocks.assign(std::max<uint32_t>(state.alike_cpms, 1), alike);
  }
  const bool several = blocks.size() > 1;
  options->cpms.clear();
  for (size_t index = 0; index < blocks.size(); ++index) {
    CpmBlock& block = blocks[index];
    // Without a port of its own a CPM takes the next port after the common
    // one (0 stays 0: a free port each).
    if (!block.port_given && state.common.cpm.port != 0) {
      const size_t port = size_t{state.common.cpm.port} + index;
      if (port > 65535) {
        return {ParseOutcome::kError, "cpm " + std::to_string(index + 1) + ": port " +
                                          std::to_string(port) + " beyond 65535"};
      }
      block.cpm.port = static_cast<uint16_t>(port);
    }
    if (block.cpm.modules.empty()) block.cpm.modules.push_back(block.module_defaults);
    std::string problem = CheckCpm(block.cpm);
    if (!problem.empty()) {
      return {ParseOutcome::kError,
              several ? "cpm " + std::to_string(index + 1) + ": " + problem : problem};
    }
    options->cpms.push_back(std::move(block.cpm));
  }
  std::string problem = CheckTogether(*options);
  if (!problem.empty()) return {ParseOutcome::kError, std::move(problem)};
  return {};
}

std::string SimHelpText() {
  std::string text =
      "Usage: zentor-sim [OPTION]... [--cpm [OPTION]...]...\n"
      "Simulates a PLC's central processing module (CPM) with I/O modules behind it,\n"
      "answering the frame protocol on UDP. Prints \"zentor-sim ready on ADDR:PORT\"\n"
      "once it listens; stops on SIGINT or SIGTERM. With --serial it answers bare frames\n"
      "on a pseudo-terminal instead, as a CPM on a COM port.\n\n"
      "One process serves several CPMs with --cpm blocks or --cpms N, each with its own\n"
      "modules, faults, seed and empty-slot answer. Once all listen it prints one ready\n"
      "line per CPM in their order (\"zentor-sim serial on PATH\" for a serial one). A CPM\n"
      "without a --port of its own takes the common port plus its place from 0 (with\n"
      "--port 0 a free port each). With several CPMs the --expect lines begin with\n"
      "\"cpm N: \" (N from 1, as in the record). The options of the process apply\n"
      "wherever they stand.\n\n"
      "Options (also --option=value; numbers in decimal or 0x hex):\n";
  for (const OptionGroup& group : Groups()) {
    text += "\n";
    text += group.heading;
    text += "\n";
    for (const OptionSpec& entry : group.options) {
      // Appended: GCC 12 at -O3 reports a false -Wrestrict for "  --" + std::string(...).
      std::string left = "  --";
      left += entry.name;
      if (!entry.value_name.empty()) {
        left += ' ';
        left += entry.value_name;
      }
      text += left;
      if (left.size() + 1 > kHelpIndent) {
        text += '\n';
        left.clear();
      }
      text.append(kHelpIndent - left.size(), ' ');
      text += Wrapped(entry.help);
    }
  }
  text +=
      "\nFault kinds for --fault (a fault hits the matching requests of service (any by\n"
      "default) from the first-th on, count of them (0: all), each with probability prob):\n";
  text += FaultKindsHelp();
  text +=
      "\nExamples:\n"
      "  zentor-sim --port 0 --module 0:2 --ident \"IO16 V2.01\" --busy-polls 2\n"
      "  zentor-sim --fault drop-answer:service=0x30,nth=3 --fault bad-fcs:prob=0.1 --seed 7\n"
      "  zentor-sim --module 1:4 --expect 1:4=image.bin --dump 1:4=module.bin\n"
      "  zentor-sim --serial --station 5 --serial-split 40\n"
      "  zentor-sim --port 0 --record requests.jsonl --ident \"IO16 V1.00\" \\\n"
      "      --ident-after \"IO16 DIGITAL V2.03\" --module 0:1 --module 0:2 \\\n"
      "      --cpm --cpm --empty-slot silent --cpm --module 1:0 --nak-block 3\n"
      "      (three CPMs with modules 0:1 and 0:2; the third also 1:0, which refuses)\n"
      "  zentor-sim --port 40000 --cpms 8 --module 0:0 --module 0:1\n"
      "      (eight CPMs alike on ports 40000 to 40007)\n"
      "\nExit status: 0 after a signal, 1 when it cannot listen or read or write a file,\n"
      "64 for a bad command line.\n";
  return text;
}

}  // namespace zentor::sim
