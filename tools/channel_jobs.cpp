#include "tools/channel_jobs.h"

#include <algorithm>

#include "base/number_text.h"

namespace zentor::tool {

std::string JobsHelp(size_t column) {
  static const char* const kLines[] = {
      "channels worked at the same time (a CPM over Ethernet,",
      "a serial port, the USB adapter), 1 to 1024 (default:",
      "every channel of the run); a system whose limit of open",
      "files is too low for them makes it fewer, says so, and",
      "works the channels in waves",
  };
  const std::string option = "  --jobs N";
  std::string text = option + std::string(column > option.size() ? column - option.size() : 1, ' ');
  for (const char* line : kLines) {
    if (line != kLines[0]) text += std::string(column, ' ');
    text += line;
    text += '\n';
  }
  return text;
}

std::optional<size_t> ParseJobs(std::string_view text) {
  const auto number = ParseInteger(text, 1, static_cast<int64_t>(kMaxJobs));
  if (!number) return std::nullopt;
  return static_cast<size_t>(*number);
}

std::string JobsError() { return "--jobs needs a number from 1 to " + std::to_string(kMaxJobs); }

ChannelsAtOnce DecideChannelsAtOnce(size_t channels, size_t jobs, size_t files_per_channel,
                                    OpenFileLimit* limit) {
  ChannelsAtOnce decided;
  if (channels == 0) return decided;
  const size_t asked = std::min(std::max<size_t>(jobs, 1), channels);
  decided.workers = asked;
  if (limit == nullptr || files_per_channel == 0) return decided;
  const std::optional<size_t> files = limit->RaiseToMost();
  if (!files) return decided;
  const size_t room = *files > kReservedFiles ? (*files - kReservedFiles) / files_per_channel : 0;
  if (room >= asked) return decided;
  decided.workers = std::max<size_t>(room, 1);
  decided.note = std::to_string(decided.workers) + " of " + std::to_string(asked) +
                 " channels at once, the others in waves: this system lets the program open " +
                 std::to_string(*files) + " files, and each channel needs up to " +
                 std::to_string(files_per_channel) + " beside " + std::to_string(kReservedFiles) +
                 " kept for the program";
  return decided;
}

}  // namespace zentor::tool
