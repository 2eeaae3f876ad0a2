#pragma once

#include <functional>
#include <string_view>

namespace zentor {

// Sends one developer trace line (no line end). By default the line goes to
// standard error when ZENTOR_TRACE is "1", is appended to the file it names
// when it holds a path, and is dropped otherwise. Never fails.
void Trace(std::string_view line);

// The formats TraceF takes are the C99 ones (%zu, %lld); MinGW's C library
// has them with __USE_MINGW_ANSI_STDIO, and its compiler checks them as
// gnu_printf (its printf names Microsoft's older formats).
#if defined(__MINGW32__)
#define ZENTOR_PRINTF_FORMAT gnu_printf
#else
#define ZENTOR_PRINTF_FORMAT printf
#endif

// printf-style convenience; lines longer than the internal buffer are cut.
void TraceF(const char* format, ...) __attribute__((format(ZENTOR_PRINTF_FORMAT, 1, 2)));

using TraceSink = std::function<void(std::string_view)>;

// Replaces where trace lines go (tests capture them); an empty sink restores
// the default. Returns the previous sink.
TraceSink SetTraceSink(TraceSink sink);

// Captures trace lines for the lifetime of the object and restores the
// previous sink afterwards.
class ScopedTraceCapture {
 public:
  explicit ScopedTraceCapture(TraceSink sink) : previous_(SetTraceSink(std::move(sink))) {}
  ~ScopedTraceCapture() { SetTraceSink(std::move(previous_)); }
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

 private:
  TraceSink previous_;
};

}  // namespace zentor
