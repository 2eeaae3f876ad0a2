#pragma once

// What one FLASH run needs, and where it comes from: the settings file's last
// used values, then the command line's switches, then (in the window) what
// the user typed. Also the window caption and the address history rule.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "update/flash_run.h"

namespace zentor {

// Designed caption of the window before the version is added.
inline constexpr char kDesignedCaption[] = "Zentor";


// The values the program starts with.
struct StartValues {
  SettingsValues values;
  bool unattended = false;
};

// The settings file (beside the program in a portable folder, the user's
// when installed), then the command line over it. show_help is called once
// for every help switch, in the order of the switches.
StartValues ReadStartValues(const std::string& settings_path,
                            const std::vector<std::string>& arguments,
                            const std::function<void()>& show_help);

// Applies the command line's switches to values, holding rack and position
// within their ranges as the window's spin boxes do; each "/AUTOMAT" decides
// unattended anew.
void ApplyCommandLine(const std::vector<std::string>& arguments, SettingsValues& values,
                      bool& unattended, const std::function<void()>& show_help);

FlashJob MakeFlashJob(const SettingsValues& values, bool unattended, const std::string& caption);

// The address history grows by an address once its link opened: appended
// unless an item equal to it is there. True when it was appended.
bool AddReachedAddress(std::vector<std::string>& history, const std::string& address);

// "Zentor {ver. 1.0.3.16}" from the program file's version record; the
// braces stay empty without one.
std::string WindowCaption(const std::string& program_path);

}  // namespace zentor
