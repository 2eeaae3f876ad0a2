#pragma once

// What one FLASH run needs, and where it comes from: the settings file's last
// used values, then the command line's switches, then (in the window) what
// the user typed. Also the window caption and the address history rule.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "update/flash_run.h"

namespace zentor {

// Designed caption of the window before the version is added.
inline constexpr char kDesignedCaption[] = "Zentor";

// The switches' values as they were written (the last of each), for the
// checks of an unattended run, and the switches that take no value.
struct GivenSwitches {
  std::optional<std::string> ip;
  std::optional<std::string> port;
  std::optional<std::string> rack;
  std::optional<std::string> position;
  bool no_box = false;  // "/NOBOX"
  bool quiet = false;   // "/QUIET"
};

// The values the program starts with.
struct StartValues {
  std::string settings_path;
  SettingsValues values;
  bool unattended = false;
  GivenSwitches given;
};

// Why an unattended run of these values must not start, in one line for a
// user, e.g. "/RACK \"9\": not a rack number from 0 to 4": a rack, position or
// port that is not a whole number in its range, an address that is not a
// dotted IPv4 address of one host, or no address named at all. A value the
// command line does not give is the settings file's, held to the same rule
// ("/x/zentor.ini: LastPOS \"99\": not a position number from 0 to 16"; the
// port only with "Use port" set). job is MakeFlashJob's of the values, whose
// address is read there. Nothing when the run may start.
std::optional<std::string> RefusedUnattendedValue(const StartValues& start, const FlashJob& job);

// The settings file (beside the program in a portable folder, the user's
// when installed), then the command line over it. show_help is called once
// for every help switch, in the order of the switches.
StartValues ReadStartValues(const std::string& settings_path,
                            const std::vector<std::string>& arguments,
                            const std::function<void()>& show_help);

// Applies the command line's switches to values, holding rack and position
// within their ranges as the window's spin boxes do (a text that is no
// number gives 0); each "/AUTOMAT" decides unattended anew. given, when
// there, receives the values as written.
void ApplyCommandLine(const std::vector<std::string>& arguments, SettingsValues& values,
                      bool& unattended, const std::function<void()>& show_help,
                      GivenSwitches* given = nullptr);

// The job of the values, with the address read (CpmAddressEntry). A port that
// FlashPort refuses leaves the job's port at 0 and says why in port_problem:
// the run then sends nothing.
FlashJob MakeFlashJob(const SettingsValues& values, bool unattended, const std::string& caption);

// The address history grows by an address once its link opened: appended
// unless an item equal to it is there. True when it was appended.
bool AddReachedAddress(std::vector<std::string>& history, const std::string& address);

// "Zentor {ver. 1.0.3.16}" from the program file's version record; the
// braces stay empty without one.
std::string WindowCaption(const std::string& program_path);

}  // namespace zentor
