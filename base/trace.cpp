#include "base/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zentor {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

TraceSink& CurrentSink() {
  static TraceSink sink;
  return sink;
}

void DefaultSink(std::string_view line) {
  const char* target = std::getenv("ZENTOR_TRACE");
  if (target == nullptr || *target == '\0' || std::string_view(target) == "0") return;
  if (std::string_view(target) == "1") {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    return;
  }
  if (std::FILE* file = std::fopen(target, "a")) {
    std::fprintf(file, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fclose(file);
  }
}

}  // namespace

void Trace(std::string_view line) {
  TraceSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = CurrentSink();
  }
  if (sink) {
    sink(line);
  } else {
    DefaultSink(line);
  }
}

void TraceF(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return;
  const size_t length = static_cast<size_t>(written) < sizeof buffer ? static_cast<size_t>(written)
                                                                      : sizeof buffer - 1;
  Trace(std::string_view(buffer, length));
}

TraceSink SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  TraceSink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

}  // namespace zentor
