#pragma once

// Where the log's blocks go on their way to the log, behind an interface
// that the platform fills (platform/log_store.h): each run writes its block
// to a journal of its own, line by line and on the disk at once, and the
// whole block joins the log in one piece when the run ends, under a lock of
// the log, so blocks of runs that go at the same time (in one program or in
// several) never mix, and a run that is killed loses none of its lines: the
// next start that opens the log adds them there.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zentor {

// One block's journal, held by this process while it lives; removed when
// it is destroyed (its block is in the log by then).
class LogJournal {
 public:
  virtual ~LogJournal() = default;
  // Adds text to the journal; false when it could not be written.
  virtual bool Add(std::string_view text) = 0;
};

class LogStore {
 public:
  virtual ~LogStore() = default;
  // A new journal for a block of the log at log_path; none when it cannot
  // be made (the block then goes to the log line by line).
  virtual std::unique_ptr<LogJournal> StartJournal(const std::string& log_path) = 0;
  // Appends text to the log in one piece, after waiting for every other
  // writer's piece. Empty when written, else why not.
  virtual std::string AppendWhole(const std::string& log_path, std::string_view text) = 0;
  // Adds the journal of every block whose writer ended before the block did
  // (a killed run) to the log, each followed by closing_line, and removes
  // it. The count of blocks added.
  virtual size_t RecoverAbandoned(const std::string& log_path, std::string_view closing_line) = 0;
};

}  // namespace zentor
