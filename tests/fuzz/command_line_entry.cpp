// The command-line scan: arguments are the input split at zero bytes. The
// scan must take every switch's value from the next argument and decide the
// unattended mode by the count of counted switches before "/AUTOMAT".

#include <string>
#include <vector>

#include <cstdint>

#include "base/number_text.h"
#include "shell/command_line.h"
#include "tests/fuzz/fuzz_entries.h"

namespace zentor::fuzz {
namespace {

std::string Upper(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

class CountingTarget final : public CommandLineTarget {
 public:
  void ShowHelp() override { ++help; }
  void SetFlashFile(const std::string& text) override { texts.push_back(text); }
  void SetIpAddress(const std::string& text) override { texts.push_back(text); }
  void SetPort(const std::string& text) override { texts.push_back(text); }
  void SetRack(const std::string& text) override {
    ++numbers;
    texts.push_back(text);
  }
  void SetPosition(const std::string& text) override {
    ++numbers;
    texts.push_back(text);
  }
  void SetNoBox() override { ++flags; }
  void SetQuiet() override { ++flags; }

  int help = 0;
  int numbers = 0;
  int flags = 0;
  std::vector<std::string> texts;
};

}  // namespace

void FuzzCommandLine(Input input) {
  std::vector<std::string> arguments(1);
  for (uint8_t b : input) {
    if (b == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(b));
    }
  }

  // The expected effects, counted the plain way.
  int help = 0;
  int numbers = 0;
  int flags = 0;
  std::vector<std::string> texts;
  bool expected_automat = false;
  int counted = 0;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string upper = Upper(arguments[i]);
    const std::string value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    if (upper == "/?" || upper == "-?" || upper == "/H" || upper == "-H" || upper == "HELP") ++help;
    if (upper == "/ZPK" || upper == "/IP") {
      texts.push_back(value);
      ++counted;
    } else if (upper == "/PORT") {
      texts.push_back(value);
    } else if (upper == "/RACK" || upper == "/POS") {
      texts.push_back(value);
      ++numbers;
      ++counted;
    } else if (upper == "/AUTOMAT") {
      expected_automat = counted == kUnattendedSwitchCount;
    } else if (upper == "/NOBOX" || upper == "/QUIET") {
      ++flags;
    }
  }

  CountingTarget target;
  bool automat = false;
  ScanCommandLine(arguments, target, automat);
  FuzzCheck(target.help == help, "help shown a wrong number of times");
  FuzzCheck(target.numbers == numbers && target.texts == texts, "switch values misread");
  FuzzCheck(target.flags == flags, "a switch without value missed or invented");
  FuzzCheck(automat == expected_automat, "unattended mode decided wrongly");
  for (const std::string& argument : arguments) {
    // A rack or position the window shows always lies within its range.
    const int32_t rack = SwitchNumber(argument, 0, 4);
    FuzzCheck(rack >= 0 && rack <= 4, "a switch number outside its range");
  }
}

}  // namespace zentor::fuzz
