// How many channels a command works at once: --jobs from 1 to 1024, every
// channel by default, and fewer, said in one line, when the open-file limit
// has no room for them all.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/tools/fleet_rig.h"
#include "tools/channel_jobs.h"

namespace zentor::tool {
namespace {

using testing::FixedFileLimit;

TEST(ChannelJobs, JobsFromOneTo1024) {
  const struct {
    const char* text;
    std::optional<size_t> jobs;
  } cases[] = {
      {"1", 1},           {"64", 64},         {"65", 65},          {"1024", 1024},
      {"1025", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt}, {"+2", std::nullopt},
      {"8 ", std::nullopt},   {"", std::nullopt},  {"4k", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseJobs(c.text), c.jobs) << "'" << c.text << "'";
  EXPECT_EQ(JobsError(), "--jobs needs a number from 1 to 1024");
  EXPECT_EQ(kMaxJobs, 1024u);
}

TEST(ChannelJobs, EveryChannelUnlessTheFileLimitHasNoRoom) {
  constexpr size_t kWriting = kFilesPerWritingChannel;
  // Room for exactly two writing channels beside the program's own files.
  constexpr size_t kTwoChannels = kReservedFiles + 2 * kWriting;
  const struct {
    size_t channels;
    size_t jobs;
    size_t per_channel;
    std::optional<size_t> limit;  // none: no limit object at all
    bool unlimited;               // the object says the system sets none
    size_t workers;
    bool note;
  } cases[] = {
      {300, kMaxJobs, kWriting, std::nullopt, false, 300, false},
      {300, kMaxJobs, kWriting, 1024, true, 300, false},
      {1024, kMaxJobs, kWriting, 20000, false, 1024, false},
      {300, kMaxJobs, kWriting, 1024, false, (1024 - kReservedFiles) / kWriting, true},
      {3, 8, kWriting, 1024, false, 3, false},
      {5, 2, kWriting, kTwoChannels, false, 2, false},
      {5, 3, kWriting, kTwoChannels, false, 2, true},
      {5, kMaxJobs, kWriting, kTwoChannels - 1, false, 1, true},
      // No room even for one: one at a time, still said.
      {5, kMaxJobs, kWriting, 16, false, 1, true},
      {1000, kMaxJobs, kFilesPerReadingChannel, 1024, false, 1024 - kReservedFiles, true},
      {0, kMaxJobs, kWriting, 16, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, jobs " + std::to_string(c.jobs) +
                 ", limit " + (c.limit ? std::to_string(*c.limit) : "none"));
    std::optional<FixedFileLimit> limit;
    if (c.limit) limit.emplace(c.unlimited ? std::nullopt : c.limit);
    const ChannelsAtOnce decided =
        DecideChannelsAtOnce(c.channels, c.jobs, c.per_channel, limit ? &*limit : nullptr);
    EXPECT_EQ(decided.workers, c.workers);
    EXPECT_EQ(!decided.note.empty(), c.note) << decided.note;
    // The limit is raised before it is looked at, whenever channels are worked.
    if (limit) {
      EXPECT_EQ(limit->raised, c.channels > 0 ? 1 : 0);
    }
  }
}

TEST(ChannelJobs, TheNoteSaysHowManyAtOnceAndWhy) {
  FixedFileLimit limit(1024);
  const ChannelsAtOnce decided = DecideChannelsAtOnce(300, kMaxJobs, kFilesPerWritingChannel, &limit);
  EXPECT_EQ(decided.note,
            "137 of 300 channels at once, the others in waves: this system lets the program "
            "open 1024 files, and each channel needs up to 7 beside 64 kept for the program");
}

}  // namespace
}  // namespace zentor::tool
