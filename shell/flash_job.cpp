#include "shell/flash_job.h"

#include <algorithm>

#include "platform/version_info.h"
#include "shell/command_line.h"
#include "update/file_search.h"

namespace zentor {
namespace {

// The command line's switches written into the values.
class ValuesTarget final : public CommandLineTarget {
 public:
  ValuesTarget(SettingsValues& values, const std::function<void()>& show_help)
      : values_(values), show_help_(show_help) {}
  void ShowHelp() override {
    if (show_help_) show_help_();
  }
  void SetFlashFile(const std::string& text) override { values_.flash_file = text; }
  void SetIpAddress(const std::string& text) override { values_.ip_address = text; }
  void SetPort(const std::string& text) override {
    values_.port_text = text;
    values_.use_port = true;
  }
  void SetRack(int32_t value) override { values_.rack = std::clamp(value, kRackMin, kRackMax); }
  void SetPosition(int32_t value) override {
    values_.position = std::clamp(value, kPositionMin, kPositionMax);
  }

 private:
  SettingsValues& values_;
  const std::function<void()>& show_help_;
};

}  // namespace

void ApplyCommandLine(const std::vector<std::string>& arguments, SettingsValues& values,
                      bool& unattended, const std::function<void()>& show_help) {
  ValuesTarget target(values, show_help);
  ScanCommandLine(arguments, target, unattended);
}

StartValues ReadStartValues(const std::string& settings_path,
                            const std::vector<std::string>& arguments,
                            const std::function<void()>& show_help) {
  StartValues start;
  start.values = LoadSettings(settings_path, kFactoryDefaultIp);
  ApplyCommandLine(arguments, start.values, start.unattended, show_help);
  return start;
}

FlashJob MakeFlashJob(const SettingsValues& values, bool unattended, const std::string& caption) {
  FlashJob job;
  job.file_text = values.flash_file;
  job.address = values.ip_address;
  job.port = FlashPort(values.use_port, values.port_text);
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
