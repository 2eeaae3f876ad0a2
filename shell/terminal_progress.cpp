#include "shell/terminal_progress.h"

#include <algorithm>

namespace zentor {
namespace {

constexpr int kTenth = 10;

}  // namespace

// A stream whose reader went away (a pipe into `head`) fails every write:
// the progress stops there, and the run goes on to its end.
void ProgressPrinter::Flush() {
  if (std::fflush(out_) != 0 || std::ferror(out_) != 0) out_ = nullptr;
}

void ProgressPrinter::Show(const ProgressView& view) {
  if (out_ == nullptr) return;
  const std::string line = ProgressLineText(view);
  switch (style_) {
    case ProgressStyle::kNone:
      return;
    case ProgressStyle::kTerminalLine: {
      // Blanks wipe what a longer earlier line left behind.
      const size_t pad = last_width_ > line.size() ? last_width_ - line.size() : 0;
      std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
      Flush();
      last_width_ = line.size();
      drawing_ = true;
      return;
    }
    case ProgressStyle::kPlainLines: {
      const int tenth = view.percent / kTenth;
      const bool new_phase = !printed_ || view.phase != last_phase_ || view.done != last_done_;
      // A request sent again, and a module found busy, get a line each; the
      // count of a busy module's reads goes on only in the text.
      const bool news = view.repeats != last_repeats_ || (view.busy && !last_busy_);
      last_busy_ = view.busy;
      if (tenth <= last_tenth_ && !new_phase && !news) return;
      last_tenth_ = std::max(last_tenth_, tenth);
      last_phase_ = view.phase;
      last_done_ = view.done;
      last_repeats_ = view.repeats;
      printed_ = true;
      std::fprintf(out_, "zentor: %s\n", line.c_str());
      Flush();
      return;
    }
  }
}

void ProgressPrinter::Finish() {
  if (out_ != nullptr && drawing_) {
    std::fputc('\n', out_);
    Flush();
  }
  drawing_ = false;
  last_width_ = 0;
}

}  // namespace zentor
