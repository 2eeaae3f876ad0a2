#include "shell/terminal_progress.h"

namespace zentor {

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
      if (!plain_.Takes(view)) return;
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
