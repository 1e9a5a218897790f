#include "lib/errorreport/stack.h"

#include "lib/stacktrace/stacktrace.h"

namespace quorvel::errorreport {

std::string CurrentStack(int skip) {
  // Leave out this function's own frame as well.
  return stacktrace::Join(stacktrace::CurrentFrames(), static_cast<size_t>(1 + skip));
}

}  // namespace quorvel::errorreport
