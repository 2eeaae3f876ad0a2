#pragma once

// The system's limit of open files, raised as far as it allows: on POSIX the
// soft RLIMIT_NOFILE up to the hard one; on Windows the C library's limit of
// open streams up to the most it accepts (sockets, lock files and journals
// are system handles there, which have no such limit).

#include "base/open_file_limit.h"

namespace zentor {

class SystemOpenFileLimit final : public OpenFileLimit {
 public:
  std::optional<size_t> RaiseToMost() override;
};

}  // namespace zentor
