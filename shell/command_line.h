#pragma once

// The program's command line: the switch table, the counter of the switches
// an unattended run needs, and the help text. Kept free of the window toolkit
// so it can be tested and fuzzed alone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentor {

// The controller's factory default address, shown in the address box and in
// the help example. Nothing in the program sends to it unless a user asks.
inline constexpr char kFactoryDefaultIp[] = "192.168.1.100";

// Counted switches needed before "/AUTOMAT" for an unattended run.
inline constexpr int kUnattendedSwitchCount = 4;

// What the scan does to the window, one call per recognised switch. The
// values come as written; the target decides how to read them (the window
// holds a number within its spin box's range, an unattended run refuses what
// is not a whole number in range).
class CommandLineTarget {
 public:
  virtual ~CommandLineTarget() = default;
  virtual void ShowHelp() = 0;
  virtual void SetFlashFile(const std::string& text) = 0;
  virtual void SetIpAddress(const std::string& text) = 0;
  // Sets the port text and checks "Use port".
  virtual void SetPort(const std::string& text) = 0;
  virtual void SetRack(const std::string& text) = 0;
  virtual void SetPosition(const std::string& text) = 0;
  // "/NOBOX": an unattended run shows no box; its texts go to standard error.
  virtual void SetNoBox() {}
  // "/QUIET": an unattended run prints no progress lines.
  virtual void SetQuiet() {}
};

// The number a rack or position switch gives the window: a whole number held
// within [min, max], 0 for a text that is none.
int32_t SwitchNumber(std::string_view text, int32_t min, int32_t max);

// Scans every argument (arguments[0] is the program path) as a switch, the
// value of a switch being the next argument unchanged. Each "/AUTOMAT" sets
// automat_mode to whether exactly four counted switches came before it;
// without one automat_mode is left as it was. "/NOBOX" and "/QUIET" take no
// value and do not count.
void ScanCommandLine(const std::vector<std::string>& arguments, CommandLineTarget& target,
                     bool& automat_mode);

// True when the argument, upper-cased, is one of the help words.
bool IsHelpSwitch(std::string_view argument);

// The help text as the help box shows it.
std::string HelpText();

// "--help" and "--version": answered on standard output before anything
// else starts, with or without a display. The first of them decides.
enum class InfoSwitch { kNone, kHelp, kVersion };
InfoSwitch FindInfoSwitch(const std::vector<std::string>& arguments);

// The text "--help" prints: the help text, the two switches and then
// places_text (where the program keeps its files).
std::string LongHelpText(const std::string& places_text);

}  // namespace zentor
