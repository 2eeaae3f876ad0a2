#include "shell/command_line.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/number_text.h"
#include "shell/settings.h"

namespace zentor {
namespace {

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace

int32_t SwitchNumber(std::string_view text, int32_t min, int32_t max) {
  const std::optional<int64_t> value = ParseInteger(text, INT64_MIN, INT64_MAX);
  if (!value) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(*value, min, max));
}

bool IsHelpSwitch(std::string_view argument) {
  const std::string upper = UpperCase(argument);
  return upper == "/?" || upper == "-?" || upper == "/H" || upper == "-H" || upper == "HELP";
}

void ScanCommandLine(const std::vector<std::string>& arguments, CommandLineTarget& target,
                     bool& automat_mode) {
  int counted = 0;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string upper = UpperCase(arguments[i]);
    const std::string value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    if (IsHelpSwitch(upper)) target.ShowHelp();
    if (upper == "/ZPK") {
      target.SetFlashFile(value);
      ++counted;
    } else if (upper == "/IP") {
      target.SetIpAddress(value);
      ++counted;
    } else if (upper == "/PORT") {
      target.SetPort(value);
    } else if (upper == "/RACK") {
      target.SetRack(value);
      ++counted;
    } else if (upper == "/POS") {
      target.SetPosition(value);
      ++counted;
    } else if (upper == "/AUTOMAT") {
      automat_mode = counted == kUnattendedSwitchCount;
    } else if (upper == "/NOBOX") {
      target.SetNoBox();
    } else if (upper == "/QUIET") {
      target.SetQuiet();
    }
  }
}

std::string HelpText() {
  std::string text;
  text += "Parameters:\n";
  text += "ZPK ....... zpk file\n";
  text += "IP  ....... IP adr. of connected PLC\n";
  text += "PORT ...... port of connected PLC\n";
  text += "RACK ...... rack of units\n";
  text += "POS ....... position of units\n";
  text +=
      "AUTOMAT ... use when can use this software as console app. When you can use this "
      "parametr, must be use with parameters ZPK,IP,RACK,POS\n";
  text += "NOBOX ..... unattended run shows no box: texts go to standard error\n";
  text += "QUIET ..... unattended run prints no progress lines on standard error\n";
  text += "\n";
  text += "example:\n";
  text += "zentor.exe /ZPK QM4071.zpk /IP ";
  text += kFactoryDefaultIp;
  text += " /PORT 61682 /RACK 0 /POS 0 /AUTOMAT";
  return text;
}

InfoSwitch FindInfoSwitch(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--help") return InfoSwitch::kHelp;
    if (arguments[i] == "--version") return InfoSwitch::kVersion;
  }
  return InfoSwitch::kNone;
}

std::string LongHelpText(const std::string& places_text) {
  std::string text = HelpText();
  text += "\n\n";
  text += "--help .... this text, on standard output\n";
  text += "--version . the program's version, on standard output\n";
  text += "\n";
  text +=
      "Exit status: 0 success, 1 firmware file not found, 2 CPM answers but is not ready,\n"
      "3 CPM not reachable, 4 firmware not written, 5 no display for an interactive start,\n"
      "64 usage error or value out of range, 130 interrupted.\n";
  text += "\n";
  text += places_text;
  return text;
}

}  // namespace zentor
