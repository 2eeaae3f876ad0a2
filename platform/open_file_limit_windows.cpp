#include "platform/open_file_limit.h"

#include <cstdio>

namespace zentor {
namespace {

// What a run of the most channels at once needs of the C library's streams:
// a channel opens one at a time (its firmware file while it is read), the
// program a few of its own (the log, a report). The links' sockets, the
// lock files and the log journals are system handles, which count nowhere.
constexpr int kEnoughStreams = 2048;
// The most each C library accepts, tried from the highest down: the
// universal C runtime takes 8192, the older msvcrt 2048.
constexpr int kStreamLimits[] = {8192, 4096, kEnoughStreams};

}  // namespace

std::optional<size_t> SystemOpenFileLimit::RaiseToMost() {
  for (const int streams : kStreamLimits) {
    if (_getmaxstdio() >= streams || _setmaxstdio(streams) != -1) break;
  }
  const int now = _getmaxstdio();
  // Enough for every channel's one stream: no limit a run's files reach.
  if (now >= kEnoughStreams) return std::nullopt;
  return now > 0 ? std::optional<size_t>(static_cast<size_t>(now)) : std::nullopt;
}

}  // namespace zentor
