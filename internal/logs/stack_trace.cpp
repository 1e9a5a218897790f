#include "internal/logs/stack_trace.h"

#include "lib/stacktrace/stacktrace.h"

namespace quorvel::logs {

std::string CurrentStackTrace() {
  std::vector<std::string> frames = stacktrace::CurrentFrames();
  // Start after the logger's own frames (the sanitizer's and unnamed frames sit between them).
  size_t first = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].starts_with("quorvel::logs::")) first = i + 1;
  }
  return stacktrace::Join(frames, first);
}

}  // namespace quorvel::logs
