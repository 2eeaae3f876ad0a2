#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>

namespace zentor {
namespace {

std::optional<size_t> Shown(rlim_t limit) {
  if (limit == RLIM_INFINITY) return std::nullopt;
  return static_cast<size_t>(limit);
}

}  // namespace

std::optional<size_t> SystemOpenFileLimit::RaiseToMost() {
  rlimit limit{};
  // Unknown: nothing to raise and nothing to go by; the run works as asked.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur == limit.rlim_max) return Shown(limit.rlim_cur);
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return Shown(raised.rlim_cur);
#ifdef __APPLE__
  // macOS refuses a soft limit above OPEN_MAX even when the hard one is
  // unlimited.
  if (errno == EINVAL) {
    raised.rlim_cur = OPEN_MAX;
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      return Shown(raised.rlim_cur);
    }
  }
#endif
  return Shown(limit.rlim_cur);
}

}  // namespace zentor
