#include "tools/tool_args.h"

#include "base/exit_codes.h"
#include "base/path_text.h"

namespace zentor::tool {

const char* const kExitStatusHelp =
    "Exit status: 0 success; 1 firmware file not found; 2 CPM answers but is not\n"
    "ready; 3 CPM not reachable; 4 firmware not written (also a file that cannot be\n"
    "converted); 5 no display for an interactive start (zentor only); 6 module\n"
    "identification not read; 64 usage error or value out of range; 130 interrupted.\n";

int UsageError(const ToolContext& context, const std::string& command, const std::string& error) {
  // The error and where to read more; the whole help would bury the error.
  const std::string prefix = command.empty() ? "zentor-tool" : "zentor-tool " + command;
  std::fprintf(context.err, "%s: %s\nsee %s --help\n", prefix.c_str(), error.c_str(),
               prefix.c_str());
  return exit_code::kUsage;
}

std::optional<int> ParseCommand(CLI::App& app, const std::string& command,
                                std::span<const std::string> args, const char* help,
                                const ToolContext& context) {
  bool help_asked = false;
  // Options are written --name on every system: on Windows CLI11 would also
  // take "/name" for one, and so refuse a path such as "/fw/io.zpk".
  app.allow_windows_style_options(false);
  app.set_help_flag();
  app.add_flag("-h,--help", help_asked);
  // CLI11 takes the arguments last one first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    if (help_asked) {
      std::fputs(help, context.out);
      return exit_code::kSuccess;
    }
    return UsageError(context, command, error.what());
  }
  if (help_asked) {
    std::fputs(help, context.out);
    return exit_code::kSuccess;
  }
  return std::nullopt;
}

namespace {

std::string Shown(std::string_view text, bool keep_separators) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte < 0x7F && c != '\\') || (keep_separators && IsPathSeparator(c))) {
      out += c;
    } else {
      char piece[8];
      std::snprintf(piece, sizeof piece, "\\x%02X", static_cast<unsigned>(byte));
      out += piece;
    }
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Shown(text, false); }

std::string PrintablePath(std::string_view path) { return Shown(path, true); }

}  // namespace zentor::tool
