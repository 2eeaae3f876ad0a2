#include "shell/terminal_progress.h"

#include <algorithm>

namespace zentor {

std::string FormatProgressLine(int64_t position, int64_t maximum, int64_t start,
                               uint32_t elapsed_ms) {
  const int64_t shown = std::clamp<int64_t>(position, 0, std::max<int64_t>(maximum, 0));
  const int64_t percent = maximum > 0 ? shown * 100 / maximum : 100;
  char text[128];
  const int64_t done = shown - start;
  if (done > 0 && shown < maximum) {
    const int64_t left_ms = static_cast<int64_t>(elapsed_ms) * (maximum - shown) / done;
    const int64_t left_s = (left_ms + 999) / 1000;
    std::snprintf(text, sizeof text, "block %lld of %lld  %3lld%%  time left %lld:%02lld",
                  static_cast<long long>(shown), static_cast<long long>(maximum),
                  static_cast<long long>(percent), static_cast<long long>(left_s / 60),
                  static_cast<long long>(left_s % 60));
  } else if (shown >= maximum) {
    std::snprintf(text, sizeof text, "block %lld of %lld  %3lld%%  time left 0:00",
                  static_cast<long long>(shown), static_cast<long long>(maximum),
                  static_cast<long long>(percent));
  } else {
    std::snprintf(text, sizeof text, "block %lld of %lld  %3lld%%  time left --:--",
                  static_cast<long long>(shown), static_cast<long long>(maximum),
                  static_cast<long long>(percent));
  }
  return text;
}

void TerminalProgress::SetMaximum(int64_t maximum) {
  maximum_ = maximum;
  Draw();
}

void TerminalProgress::SetPosition(int64_t position) {
  if (!drawing_ || position < position_) {
    // The first position, or a bar set back: timing starts here.
    start_ = position;
    start_tick_ = clock_.TickCount();
  }
  position_ = position;
  drawing_ = true;
  Draw();
}

void TerminalProgress::Draw() {
  if (out_ == nullptr || !drawing_) return;
  const std::string line =
      FormatProgressLine(position_, maximum_, start_, clock_.TickCount() - start_tick_);
  // Blanks wipe what a longer earlier line left behind.
  const size_t pad = last_width_ > line.size() ? last_width_ - line.size() : 0;
  std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(out_);
  last_width_ = line.size();
}

void TerminalProgress::Finish() {
  if (out_ != nullptr && drawing_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  drawing_ = false;
  last_width_ = 0;
}

}  // namespace zentor
