#include "shell/flash_job.h"

#include <algorithm>

#include "base/number_text.h"
#include "base/version_info.h"
#include "plccom/ipv4_address.h"
#include "shell/command_line.h"
#include "update/file_search.h"
#include "update/run_log.h"

namespace zentor {
namespace {

// The command line's switches written into the values.
class ValuesTarget final : public CommandLineTarget {
 public:
  ValuesTarget(SettingsValues& values, const std::function<void()>& show_help, GivenSwitches& given)
      : values_(values), show_help_(show_help), given_(given) {}
  void ShowHelp() override {
    if (show_help_) show_help_();
  }
  void SetFlashFile(const std::string& text) override { values_.flash_file = text; }
  void SetIpAddress(const std::string& text) override {
    values_.ip_address = text;
    given_.ip = text;
  }
  void SetPort(const std::string& text) override {
    values_.port_text = text;
    values_.use_port = true;
    given_.port = text;
  }
  void SetRack(const std::string& text) override {
    values_.rack = SwitchNumber(text, kRackMin, kRackMax);
    given_.rack = text;
  }
  void SetPosition(const std::string& text) override {
    values_.position = SwitchNumber(text, kPositionMin, kPositionMax);
    given_.position = text;
  }
  void SetNoBox() override { given_.no_box = true; }
  void SetQuiet() override { given_.quiet = true; }

 private:
  SettingsValues& values_;
  const std::function<void()>& show_help_;
  GivenSwitches& given_;
};

// `"text"` as a value is shown in a message: quoted, and safe for one line.
std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted.append(LogSafeText(text));
  quoted.push_back('"');
  return quoted;
}

std::string PortProblem(const std::string& source, const std::string& text) {
  return source + " " + Quoted(text) + ": not a port number from 1 to 65535";
}

}  // namespace

void ApplyCommandLine(const std::vector<std::string>& arguments, SettingsValues& values,
                      bool& unattended, const std::function<void()>& show_help,
                      GivenSwitches* given) {
  GivenSwitches ignored;
  ValuesTarget target(values, show_help, given != nullptr ? *given : ignored);
  ScanCommandLine(arguments, target, unattended);
}

std::optional<std::string> RefusedUnattendedValue(const StartValues& start, const FlashJob& job) {
  const GivenSwitches& given = start.given;
  const SettingsValues& values = start.values;
  // A value the command line does not give comes from the settings file and
  // is held to the same rule; its refusal names the file and the key.
  const std::string file = LogSafeText(start.settings_path);
  const auto from_file = [&file](const char* key, const std::string& text) {
    return file + ": " + key + " " + Quoted(text);
  };
  constexpr char kNoRack[] = ": not a rack number from 0 to 4";
  constexpr char kNoPosition[] = ": not a position number from 0 to 16";
  if (given.rack) {
    if (!ParseInteger(*given.rack, kRackMin, kRackMax)) return "/RACK " + Quoted(*given.rack) + kNoRack;
  } else if (values.rack_in_file && !ParseInteger(*values.rack_in_file, kRackMin, kRackMax)) {
    return from_file(kKeyRack, *values.rack_in_file) + kNoRack;
  }
  if (given.position) {
    if (!ParseInteger(*given.position, kPositionMin, kPositionMax)) {
      return "/POS " + Quoted(*given.position) + kNoPosition;
    }
  } else if (values.position_in_file &&
             !ParseInteger(*values.position_in_file, kPositionMin, kPositionMax)) {
    return from_file(kKeyPosition, *values.position_in_file) + kNoPosition;
  }
  if (given.port) {
    if (!FlashPort(true, *given.port)) return PortProblem("/PORT", *given.port);
  } else if (!FlashPort(values.use_port, values.port_text)) {
    return PortProblem(file + ": " + kKeyPort, values.port_text);
  }
  if (!given.ip && !values.ip_in_file) {
    // The address box's designed text is no CPM anybody named.
    return "no /IP, and " + file + " has no " + kKeyIp + ": no CPM address to write to";
  }
  if (!job.address.address) {
    const std::string& text = job.address.text;
    const std::string source = given.ip ? "/IP " + Quoted(text) : from_file(kKeyIp, text);
    return source + ": " + Ipv4ProblemText(job.address.problem);
  }
  return std::nullopt;
}

StartValues ReadStartValues(const std::string& settings_path,
                            const std::vector<std::string>& arguments,
                            const std::function<void()>& show_help) {
  StartValues start;
  start.settings_path = settings_path;
  start.values = LoadSettings(settings_path, kFactoryDefaultIp);
  ApplyCommandLine(arguments, start.values, start.unattended, show_help, &start.given);
  return start;
}

FlashJob MakeFlashJob(const SettingsValues& values, bool unattended, const std::string& caption) {
  FlashJob job;
  job.file_text = values.flash_file;
  // The one place where the address text becomes the run's address.
  const std::optional<uint16_t> port = FlashPort(values.use_port, values.port_text);
  job.address = CpmAddressEntry::Read(values.ip_address, port.value_or(0));
  if (!port) job.port_problem = PortProblem("port", values.port_text);
  job.rack = static_cast<uint8_t>(std::clamp(values.rack, kRackMin, kRackMax));
  job.position = static_cast<uint8_t>(std::clamp(values.position, kPositionMin, kPositionMax));
  job.unattended = unattended;
  job.caption = caption;
  return job;
}

bool AddReachedAddress(std::vector<std::string>& history, const std::string& address) {
  if (std::find(history.begin(), history.end(), address) != history.end()) return false;
  history.push_back(address);
  return true;
}

std::string WindowCaption(const std::string& program_path) {
  return std::string(kDesignedCaption) + " {ver. " + GetVersionText(program_path, true, true) + "}";
}

}  // namespace zentor
