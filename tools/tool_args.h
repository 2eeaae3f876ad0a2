#pragma once

// Command-line handling shared by the zentor-tool commands: exit codes,
// option parsing that rejects what it does not know, number parsing.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentor::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFile = 2;
inline constexpr int kExitUnreachable = 3;
inline constexpr int kExitNotReady = 4;
inline constexpr int kExitModule = 5;

struct OptionSpec {
  std::string_view long_name;  // without the leading "--"
  char short_name = 0;         // 0 when there is none
  bool takes_value = false;
};

struct ParsedArgs {
  bool help = false;
  std::map<std::string, std::string> options;  // by long name; "" for flags
  std::vector<std::string> positionals;
};

// Parses "--name VALUE", "--name=VALUE", "-x VALUE", flags, "--help"/"-h"
// and positionals; "--" ends the options. Unknown or repeated options and
// missing values give nothing and a message in error.
std::optional<ParsedArgs> ParseArgs(std::span<const std::string_view> args,
                                    std::span<const OptionSpec> specs, std::string& error);

// The text with every byte outside printable ASCII shown as \xNN.
std::string Printable(std::string_view text);

}  // namespace zentor::tool
