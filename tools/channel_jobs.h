#pragma once

// How many channels (a CPM over Ethernet, a serial port, the USB adapter) a
// command works at the same time: every channel of the run by default, up
// to kMaxJobs, fewer when --jobs asks for fewer, and fewer again when the
// system's limit of open files leaves no room for them all: then the
// channels are worked in waves, a new one starting as one ends.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/open_file_limit.h"

namespace zentor::tool {

// The most channels at once, and what a command works without --jobs.
inline constexpr size_t kMaxJobs = 1024;

// The option's lines in a help text, the same for every command: "  --jobs N"
// and its description from the column on (the column of the help's other
// options).
std::string JobsHelp(size_t column);

// The value of --jobs: a number from 1 to kMaxJobs; none for any other text
// (the usage error is JobsError()).
std::optional<size_t> ParseJobs(std::string_view text);
std::string JobsError();

// What a channel holds open at most at one time. One that writes: its link
// (a UDP socket, the serial device), the lock folder while it takes the
// module's lock and the lock file, its log journal, and for a moment the
// firmware file, a history line's file and the log as its block is added.
inline constexpr size_t kFilesPerWritingChannel = 7;
// One that only reads identifications: its link.
inline constexpr size_t kFilesPerReadingChannel = 1;
// Kept for the program itself: the standard streams, the log, a report, the
// interruption pipe, the system's libraries and resolver, and room to spare.
inline constexpr size_t kReservedFiles = 64;

struct ChannelsAtOnce {
  size_t workers = 0;
  // One line for standard error when the open-file limit made it fewer than
  // asked (how many at once and why); "" otherwise.
  std::string note;
};

// How many of `channels` are worked at once with `jobs` asked (ParseJobs, or
// kMaxJobs). limit, when given, is raised as far as the system allows first;
// a channel needs files_per_channel files. Never fewer than one while there
// is a channel.
ChannelsAtOnce DecideChannelsAtOnce(size_t channels, size_t jobs, size_t files_per_channel,
                                    OpenFileLimit* limit);

}  // namespace zentor::tool
