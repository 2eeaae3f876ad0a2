#pragma once

// The settings file of the last used values: read once when the window is
// built, written back whole when it closes. Kept free of the window toolkit so
// it can be tested and fuzzed alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_replace.h"
#include "update/cpm_link.h"

namespace zentor {

// The highest rack and position are cpm_link's kRackMax and kPositionMax.
inline constexpr int32_t kRackMin = 0;
inline constexpr int32_t kPositionMin = 0;
inline constexpr char kDefaultPortText[] = "61682";
// A settings file larger than this is not read (nor written over): the
// window's values take a few hundred bytes.
inline constexpr uint64_t kSettingsMaxBytes = 1024 * 1024;

inline constexpr char kSetupSection[] = "SETUP";
inline constexpr char kIpHistorySection[] = "LastIP";
// The setup keys an unattended run's refusals name.
inline constexpr char kKeyRack[] = "LastRACK";
inline constexpr char kKeyPosition[] = "LastPOS";
inline constexpr char kKeyPort[] = "LastPort";
inline constexpr char kKeyIp[] = "LastIP";

// The values the window keeps between runs of the program.
struct SettingsValues {
  std::vector<std::string> ip_history;  // items of the address box
  int32_t rack = 0;
  int32_t position = 0;
  std::string port_text = kDefaultPortText;
  bool use_port = false;
  std::string flash_file;
  std::string ip_address;  // text of the address box
  // LastRACK and LastPOS as the file holds them, when it has them: rack and
  // position above are held within range for the window, while an
  // unattended run refuses a value that is not in range as written.
  std::optional<std::string> rack_in_file;
  std::optional<std::string> position_in_file;
  bool ip_in_file = false;  // ip_address is LastIP's, not the designed address
};

// The UDP port of a FLASH run: 61682, or with use_port the port text read as
// a whole decimal number from 1 to 65535. Nothing when use_port is set and
// the text is anything else: a port that is no port is refused rather than
// cut to 16 bits (70000 would reach port 4464) or replaced by the default.
std::optional<uint16_t> FlashPort(bool use_port, std::string_view port_text);

// Reads the values from the text of a settings file; designed_ip is the
// address used when the file names none. Rack and position come back limited
// to their ranges, beside their texts as written.
SettingsValues ParseSettingsText(std::string_view text, const std::string& designed_ip);

// Reads the settings file; a missing or unreadable file, one that is no
// regular file (a pipe is never opened) or is larger than kSettingsMaxBytes
// gives the defaults, with a trace line. Never throws.
SettingsValues LoadSettings(const std::string& path, const std::string& designed_ip);

// Returns existing_text with the history section's entries replaced by the
// items and the setup keys set from values. Everything else keeps its bytes
// and its place: other sections and keys, comments, blank lines and lines
// that are no entries. Saving the result again with the same values gives
// the same text. Values are written byte for byte up to a line end.
std::string MergeSettingsText(std::string_view existing_text, const SettingsValues& values);

// Writes the values into the settings file: the present content is read and
// merged, and the platform puts the new text in place (ReplaceSettingsFile),
// so a failed write never leaves a cut or empty file. A file that cannot be
// read is not written over (kNotRead). The detail names the file and the
// reason for a user.
SettingsWriteResult SaveSettings(const std::string& path, const SettingsValues& values);

}  // namespace zentor
