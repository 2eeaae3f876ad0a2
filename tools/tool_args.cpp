#include "tools/tool_args.h"

#include <charconv>
#include <cstdio>

namespace zentor::tool {
namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> specs, std::string_view name) {
  for (const OptionSpec& entry : specs) {
    if (entry.long_name == name) return &entry;
  }
  return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> specs, char name) {
  for (const OptionSpec& entry : specs) {
    if (entry.short_name != 0 && entry.short_name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<ParsedArgs> ParseArgs(std::span<const std::string_view> args,
                                    std::span<const OptionSpec> specs, std::string& error) {
  ParsedArgs parsed;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.positionals.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const OptionSpec* entry = nullptr;
    std::optional<std::string_view> inline_value;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      if (const size_t eq = name.find('='); eq != std::string_view::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      entry = FindLong(specs, name);
    } else if (arg.size() == 2) {
      entry = FindShort(specs, arg[1]);
    }
    if (entry == nullptr) {
      error = "unknown option '" + std::string(arg) + "'";
      return std::nullopt;
    }
    const std::string key(entry->long_name);
    if (parsed.options.count(key) != 0) {
      error = "option --" + key + " given twice";
      return std::nullopt;
    }
    if (!entry->takes_value) {
      if (inline_value) {
        error = "option --" + key + " takes no value";
        return std::nullopt;
      }
      parsed.options[key] = "";
      continue;
    }
    if (inline_value) {
      parsed.options[key] = std::string(*inline_value);
    } else if (i + 1 < args.size()) {
      parsed.options[key] = std::string(args[++i]);
    } else {
      error = "option --" + key + " needs a value";
      return std::nullopt;
    }
  }
  return parsed;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      char piece[8];
      std::snprintf(piece, sizeof piece, "\\x%02X", static_cast<unsigned>(byte));
      out += piece;
    }
  }
  return out;
}

}  // namespace zentor::tool
