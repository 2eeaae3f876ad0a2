#include "shell/window_bar.h"

namespace zentor {

std::string RunBarText(const ProgressView& view, bool close_pending) {
  // Before the run's first report there is no phase to name.
  if (view.text.empty()) return close_pending ? kClosePendingText : "";
  std::string text = ProgressBarText(view);
  if (!close_pending) return text;
  std::string pending = kClosePendingText;
  pending += ": ";
  pending += text;
  return pending;
}

}  // namespace zentor
